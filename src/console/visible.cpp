#include "console/visible.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace kavri::console {
namespace {

// An ASCII byte that is shown as it is.
constexpr bool PlainAscii(unsigned char b) {
  return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n';
}

// Whether code point `c`, outside ASCII, is escaped for `target`.
constexpr bool EscapedCode(char32_t c, Target target) {
  if (c <= 0x9f)
    return true;  // C1
  if (target != Target::kTerminal)
    return false;
  return c == 0x061c || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff ||
         (c >= 0xe0000 && c <= 0xe007f);
}

// The character at text[i] and how it is shown: `escape` is the length of
// its escaped form, or 0 when it is kept. A byte outside valid UTF-8 is a
// unit of its own, its value in `code`.
struct Unit {
  char32_t code;
  std::size_t size;
  std::size_t escape;
};

Unit UnitAt(std::string_view text, std::size_t i, Target target) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80)
    return {b, 1, PlainAscii(b) ? 0u : 2u};
  const utf8::CodePoint point = utf8::Decode(text, i);
  if (point.length == 0)
    return {b, 1, b <= 0x9f ? 4u : 0u};  // a stray byte a terminal could take for C1
  if (!EscapedCode(point.code, target))
    return {point.code, point.length, 0};
  return {point.code, point.length, point.code > 0xffff ? 10u : 6u};
}

void AppendEscaped(std::string& out, const Unit& unit) {
  switch (unit.escape) {
    case 2:  // ^@ to ^_, and ^? for DEL
      out += '^';
      out += unit.code == 0x7f ? '?' : static_cast<char>(unit.code + 0x40);
      break;
    case 4:
      out += "\\x";
      ascii::AppendHex(out, unit.code, 2);
      break;
    case 6:
      out += "\\u";
      ascii::AppendHex(out, unit.code, 4);
      break;
    default:
      out += "\\U";
      ascii::AppendHex(out, unit.code, 8);
      break;
  }
}

}  // namespace

void AppendVisible(std::string& out, std::string_view text, Target target) {
  std::size_t kept = 0;  // start of the run of bytes not yet appended
  for (std::size_t i = 0; i < text.size();) {
    if (PlainAscii(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const Unit unit = UnitAt(text, i, target);
    if (unit.escape != 0) {
      out.append(text, kept, i - kept);
      AppendEscaped(out, unit);
      kept = i + unit.size;
    }
    i += unit.size;
  }
  out.append(text, kept);
}

std::string Visible(std::string_view text, Target target) {
  std::string out;
  out.reserve(text.size());
  AppendVisible(out, text, target);
  return out;
}

std::size_t VisibleWidth(std::string_view text, Target target) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (PlainAscii(static_cast<unsigned char>(text[i]))) {
      ++width;
      ++i;
      continue;
    }
    const Unit unit = UnitAt(text, i, target);
    width += unit.escape != 0 ? unit.escape : 1;
    i += unit.size;
  }
  return width;
}

}  // namespace kavri::console
