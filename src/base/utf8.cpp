/*
 * Decodes UTF-8 strictly, counts code points and trims white space. Decode validates a sequence
 * while it assembles the value, and CountCodePoints reaches it through SequenceLength for bytes of
 * 0x80 and above. TrimSpace does not decode: it matches byte patterns with SpaceAt from both ends
 * and returns a part of the caller's view.
 */
#include "base/utf8.h"

namespace kavri::utf8 {
namespace {

// Length of the white-space code point that starts at text[i], or 0.
std::size_t SpaceAt(std::string_view text, std::size_t i) {
  std::string_view rest = text.substr(i);
  if (rest.empty())
    return 0;
  switch (rest[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
  }
  if (rest.starts_with("\xc2\x85") || rest.starts_with("\xc2\xa0"))
    return 2;
  if (rest.size() < 3)
    return 0;
  const auto b1 = static_cast<unsigned char>(rest[1]);
  const auto b2 = static_cast<unsigned char>(rest[2]);
  if (rest.starts_with("\xe1\x9a\x80") || rest.starts_with("\xe3\x80\x80") ||
      rest.starts_with("\xe2\x81\x9f"))
    return 3;
  // U+2000 to U+200A end in 0x80 to 0x8a; the lower bound on b2 keeps out a plain ASCII byte after
  // e2 80, which would also be below 0x8a.
  if (rest[0] == '\xe2' && b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf) &&
      b2 >= 0x80)
    return 3;
  return 0;
}

}  // namespace

CodePoint Decode(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const CodePoint invalid{lead, 0};
  if (lead < 0x80)
    return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
    if (lead == 0xe0)
      low = 0xa0;  // overlong
    if (lead == 0xed)
      high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xf0)
      low = 0x90;  // overlong
    if (lead == 0xf4)
      high = 0x8f;  // above U+10FFFF
  } else {
    return invalid;
  }
  // Must precede the reads of the following bytes; i < size keeps the subtraction from wrapping.
  if (text.size() - i < length)
    return invalid;
  if (byte(i + 1) < low || byte(i + 1) > high)
    return invalid;
  for (std::size_t k = 1; k < length; ++k) {
    // The second byte has already met its narrower range, so only later ones need the continuation
    // test.
    if (k > 1 && (byte(i + k) & 0xc0) != 0x80)
      return invalid;
    // Each byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
    code = (code << 6) | (byte(i + k) & 0x3fu);
  }
  return {code, length};
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = SequenceLength(text, i);
    i += length == 0 ? 1 : length;
  }
  return count;
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t length = SpaceAt(text, begin))
    begin += length;
  std::size_t end = text.size();
  for (bool trimmed = true; trimmed && end > begin;) {
    trimmed = false;
    // A suffix counts only if the space starting there ends exactly at `end`. For "x\xc2\xa0",
    // length 1 finds a lone a0 and fails, length 2 matches, and `end` drops from 3 to 1.
    for (std::size_t length = 1; length <= 3 && length <= end - begin; ++length) {
      if (SpaceAt(text, end - length) == length) {
        end -= length;
        trimmed = true;
        break;
      }
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace kavri::utf8
