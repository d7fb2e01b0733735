// Byte-level text helpers for the ASCII range: letter case, hexadecimal digits
// and trimming of ASCII white space. Bytes of 0x80 and above pass unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavri::ascii {

/// The ASCII white space: space, \t, \n, \v, \f and \r.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";

/// `c` with an ASCII upper-case letter turned lower-case.
constexpr char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `c` with an ASCII lower-case letter turned upper-case.
constexpr char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `text` with its ASCII letters lower-case.
inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = Lower(c);
  return out;
}

/// `text` with its ASCII letters upper-case.
inline std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = Upper(c);
  return out;
}

/// `text` with its first letter lower-case unless the second is upper-case
/// too: how a system's message ("Permission denied") reads inside an error
/// of ours ("open x: permission denied"), while a leading acronym ("TLS")
/// keeps its case.
inline std::string LowerFirst(std::string_view text) {
  std::string out(text);
  if (!text.empty() && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    out[0] = Lower(text[0]);
  return out;
}

/// True when `a` and `b` are equal but for the case of ASCII letters.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  }
  return true;
}

/// The hexadecimal digits, lower-case.
inline constexpr char kHexDigits[] = "0123456789abcdef";

/// The hexadecimal digits, upper-case.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

/// Appends the lowest `digits` hexadecimal digits of `value`, most significant
/// first, from `table` (kHexDigits or kUpperHexDigits).
inline void AppendHex(std::string& out, std::uint32_t value, int digits,
                      const char* table = kHexDigits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += table[(value >> shift) & 0xf];
}

/// Value of the hexadecimal digit `c` (either case), or -1 when it is none.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

/// `text` without the bytes of `set` at its end.
constexpr std::string_view TrimRight(std::string_view text, std::string_view set = kSpace) {
  const std::size_t end = text.find_last_not_of(set);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

/// `text` without the bytes of `set` at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view set = kSpace) {
  const std::size_t begin = text.find_first_not_of(set);
  return begin == std::string_view::npos ? std::string_view() : TrimRight(text.substr(begin), set);
}

}  // namespace kavri::ascii
