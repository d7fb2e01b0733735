// Quoting of texts inside messages: the double-quoted form of a text, the
// single-quoted form of one character, and the bracketed form of a word list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::cmdline {

/// True for the ASCII space and for letters, marks, numbers, punctuation and
/// symbols; false for controls, other spaces, format and unassigned characters.
bool IsPrintable(char32_t code);

/// `text` in double quotes: printable characters are kept; " and \ are
/// escaped; \a \b \f \n \r \t \v for those controls; \xNN for other ASCII
/// controls and for each byte that is not valid UTF-8; \uNNNN or \UNNNNNNNN
/// (lower-case hex) for other characters that are not printable.
std::string Quote(std::string_view text);

/// The first character of `text` (a UTF-8 character, or one invalid byte) in
/// single quotes, escaped as Quote does, with ' escaped instead of ".
std::string QuoteFirstChar(std::string_view text);

/// True when `text` can be shown between backquotes: valid UTF-8 with no
/// backquote and no control character other than the tab.
bool CanBackquote(std::string_view text);

/// The list in square brackets, words separated by single spaces, each word
/// in backquotes when CanBackquote allows it, otherwise as Quote gives it.
std::string QuoteListBackquoted(const std::vector<std::string>& words);

}  // namespace kavri::cmdline
