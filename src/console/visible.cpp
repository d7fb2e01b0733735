#include "console/visible.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace kavri::console {
namespace {

// Length of the character at text[i] and whether it must be escaped.
struct Unit {
  std::size_t size;
  bool escape;
};

Unit UnitAt(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80)
    return {1, (b < 0x20 && b != '\t' && b != '\n') || b == 0x7f};
  const std::size_t size = utf8::SequenceLength(text, i);
  if (size == 0)
    return {1, b <= 0x9f};  // a stray byte a terminal could take for C1
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  if (size == 2)
    return {2, b == 0xc2 && b1 <= 0x9f};
  if (size == 3 && b == 0xe2) {
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    return {3,
            (b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae) || (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9)};
  }
  return {size, false};
}

void AppendEscaped(std::string& out, std::string_view unit) {
  const auto b = static_cast<unsigned char>(unit[0]);
  if (b < 0x20) {
    out += '^';
    out += static_cast<char>(b + 0x40);
  } else if (b == 0x7f) {
    out += "^?";
  } else if (unit.size() == 1) {
    out += "\\x";
    ascii::AppendHex(out, b, 2);
  } else {
    // A two- or three-byte sequence: its code point as \uNNNN.
    out += "\\u";
    ascii::AppendHex(out, utf8::Decode(unit, 0).code, 4);
  }
}

}  // namespace

std::string Visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Unit unit = UnitAt(text, i);
    if (unit.escape) {
      AppendEscaped(out, text.substr(i, unit.size));
    } else {
      out.append(text, i, unit.size);
    }
    i += unit.size;
  }
  return out;
}

}  // namespace kavri::console
