/*
 * Turns text into quoted forms for messages, one decoded character at a time. Quote and
 * QuoteFirstChar share AppendEscaped, which picks the escape, and differ in the quote character
 * and in how much of the text they take. QuoteListBackquoted asks CanBackquote about each word and
 * falls back to Quote. A byte that does not decode has length 0, which the loops must handle or
 * they would not move on.
 */
#include "cmdline/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/ascii.h"
#include "base/utf8.h"

namespace kavri::cmdline {
namespace {

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Must be sorted by start and free of overlaps, since IsPrintable does a binary search in it.
constexpr CodeRange kPrintableRanges[] = {
#include "cmdline/printable_table.inc"
};

// Bytes that `ch` takes at the start of the text: an invalid byte takes one.
std::size_t Width(const utf8::CodePoint& ch) {
  return ch.length == 0 ? 1 : ch.length;
}

// Appends one decoded character, escaped for a quoted form using `quote`.
void AppendEscaped(std::string& out, const utf8::CodePoint& ch, std::string_view bytes,
                   char quote) {
  if (ch.length == 0) {
    out += "\\x";
    ascii::AppendHex(out, static_cast<unsigned char>(bytes[0]), 2);
    return;
  }
  const char32_t c = ch.code;
  // Comes before the printable test, which both characters would pass unescaped.
  if (c == static_cast<char32_t>(quote) || c == U'\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (IsPrintable(c)) {
    out.append(bytes.substr(0, ch.length));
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
    ascii::AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    ascii::AppendHex(out, c, 4);
  } else {
    out += "\\U";
    ascii::AppendHex(out, c, 8);
  }
}

}  // namespace

bool IsPrintable(char32_t code) {
  if (code < 0x80)
    return code >= 0x20 && code < 0x7F;
  // Finds the first range that starts after the code; only the range before it can contain the
  // code, and there is none when the search stops at the beginning.
  auto it = std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), code,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(kPrintableRanges) && code <= std::prev(it)->last;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const utf8::CodePoint ch = utf8::Decode(text, 0);
    AppendEscaped(out, ch, text, '"');
    text.remove_prefix(Width(ch));
  }
  out += '"';
  return out;
}

std::string QuoteFirstChar(std::string_view text) {
  std::string out = "'";
  if (!text.empty())
    AppendEscaped(out, utf8::Decode(text, 0), text, '\'');
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view text) {
  while (!text.empty()) {
    const utf8::CodePoint ch = utf8::Decode(text, 0);
    // An invalid byte must end the loop here, since removing zero bytes below would repeat
    // forever.
    if (ch.length == 0 || ch.code == U'`')
      return false;
    const bool control = ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F);
    if (control && ch.code != U'\t')
      return false;
    text.remove_prefix(ch.length);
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
