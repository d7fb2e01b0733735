// The UTF-8 decoder that every reader of UTF-8 text shares. Byte sequences
// that are not well-formed UTF-8 count one per byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavri::utf8 {

/// A code point decoded from UTF-8 and the length of its sequence.
struct CodePoint {
  char32_t code = 0;
  std::size_t length = 0;  ///< 1 to 4; 0 when the bytes start no valid sequence
};

/// Decodes the well-formed UTF-8 sequence that starts at text[i]. When the
/// byte there starts none (overlong forms, surrogates, code points above
/// U+10FFFF and cut sequences), `length` is 0 and `code` is that byte.
/// Requires i < size.
CodePoint Decode(std::string_view text, std::size_t i);

/// Length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i],
/// or 0 when the byte there starts none. Requires i < size.
inline std::size_t SequenceLength(std::string_view text, std::size_t i) {
  return Decode(text, i).length;
}

/// Number of code points in `text`, each byte outside a well-formed sequence
/// counting as one.
std::size_t CountCodePoints(std::string_view text);

/// `text` without the white space (as Unicode defines it: ASCII blanks and
/// controls \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000 to U+200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000) at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace kavri::utf8
