#include "cmdline/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kavri::cmdline {
namespace {

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr CodeRange kPrintableRanges[] = {
#include "cmdline/printable_table.inc"
};

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// Appends one decoded character, escaped for a quoted form using `quote`.
void AppendEscaped(std::string& out, const Utf8Char& ch, std::string_view bytes, char quote) {
  if (!ch.valid) {
    out += "\\x";
    AppendHex(out, static_cast<unsigned char>(bytes[0]), 2);
    return;
  }
  const char32_t c = ch.code;
  if (c == static_cast<char32_t>(quote) || c == U'\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (IsPrintable(c)) {
    out.append(bytes.substr(0, ch.width));
    return;
  }
  switch (c) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < U' ' || c == 0x7F) {
    out += "\\x";
    AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    AppendHex(out, c, 4);
  } else {
    out += "\\U";
    AppendHex(out, c, 8);
  }
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  const Utf8Char invalid{b0, 1, false};
  if (b0 < 0x80)
    return {b0, 1, true};
  std::size_t width = 0;
  char32_t code = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    code = b0 & 0x0F;
    if (b0 == 0xE0)
      low = 0xA0;  // no overlong forms
    if (b0 == 0xED)
      high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    code = b0 & 0x07;
    if (b0 == 0xF0)
      low = 0x90;
    if (b0 == 0xF4)
      high = 0x8F;  // nothing above U+10FFFF
  } else {
    return invalid;
  }
  if (text.size() < width || !IsContinuation(byte(1), low, high))
    return invalid;
  code = (code << 6) | (byte(1) & 0x3F);
  for (std::size_t i = 2; i < width; ++i) {
    if (!IsContinuation(byte(i)))
      return invalid;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return {code, width, true};
}

bool IsPrintable(char32_t code) {
  if (code < 0x80)
    return code >= 0x20 && code < 0x7F;
  auto it = std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), code,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(kPrintableRanges) && code <= std::prev(it)->last;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    Utf8Char ch = DecodeUtf8(text);
    AppendEscaped(out, ch, text, '"');
    text.remove_prefix(ch.width);
  }
  out += '"';
  return out;
}

std::string QuoteFirstChar(std::string_view text) {
  std::string out = "'";
  if (!text.empty())
    AppendEscaped(out, DecodeUtf8(text), text, '\'');
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view text) {
  while (!text.empty()) {
    Utf8Char ch = DecodeUtf8(text);
    if (!ch.valid || ch.code == U'`')
      return false;
    const bool control = ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F);
    if (control && ch.code != U'\t')
      return false;
    text.remove_prefix(ch.width);
  }
  return true;
}

std::string QuoteListBackquoted(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0)
      out += ' ';
    if (CanBackquote(words[i])) {
      out += '`';
      out += words[i];
      out += '`';
    } else {
      out += Quote(words[i]);
    }
  }
  out += ']';
  return out;
}

}  // namespace kavri::cmdline
