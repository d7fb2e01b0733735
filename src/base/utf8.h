// UTF-8 decoding shared by the JSON rules, the table printer and the prompt
// reader. Byte sequences that are not well-formed UTF-8 count one per byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavri::utf8 {

/// Length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i],
/// or 0 when the byte there starts none (overlong forms, surrogates, code
/// points above U+10FFFF and cut sequences all give 0). Requires i < size.
std::size_t SequenceLength(std::string_view text, std::size_t i);

/// Number of code points in `text`, each byte outside a well-formed sequence
/// counting as one.
std::size_t CountCodePoints(std::string_view text);

/// `text` without the white space (as Unicode defines it: ASCII blanks and
/// controls \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000 to U+200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000) at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace kavri::utf8
