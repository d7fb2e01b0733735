/*
 * Pins the ASCII helpers to fixed results, chiefly at the edges: neighbours of the digit and
 * letter ranges, bytes of 0x80 and above, empty text.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace kavri::ascii {
namespace {

TEST(Ascii, HexDigitsBothWays) {
  std::string out;
  AppendHex(out, 0x1f600, 8);
  AppendHex(out, 0xab, 2, kUpperHexDigits);
  // Shifts run 4, then 0, so 0x1234 gives "34" and the higher digits are dropped.
  AppendHex(out, 0x1234, 2);  // only the lowest digits
  EXPECT_EQ(out, "0001f600AB34");
  // '/' and ':' border '0' to '9'; '\xe0' is negative where char is signed and must still give -1.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},   {'g', -1},
                                        {'G', -1}, {'/', -1}, {':', -1}, {'\xe0', -1}};
  for (const auto& [c, want] : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(HexValue(c), want);
  }
}

TEST(Ascii, LetterCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(Lower("PATCH Ab-Z@[\xc3\x89]"), "patch ab-z@[\xc3\x89]");
  EXPECT_EQ(Upper('z'), 'Z');
  EXPECT_EQ(Upper('{'), '{');
  EXPECT_EQ(Upper("kavri-repo_1 \xc3\xa9"), "KAVRI-REPO_1 \xc3\xa9");
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("Content-Type", "Content-Typ"));
  // É and é differ only in their second byte, which no ASCII folding touches.
  EXPECT_FALSE(EqualFold("\xc3\x89", "\xc3\xa9"));
  EXPECT_EQ(LowerFirst("Permission denied"), "permission denied");
  EXPECT_EQ(LowerFirst("EOF reached"), "EOF reached");
  EXPECT_EQ(LowerFirst("X"), "x");
  EXPECT_EQ(LowerFirst(""), "");
}

TEST(Ascii, Trim) {
  EXPECT_EQ(Trim(" \t\v\fa b\r\n"), "a b");
  EXPECT_EQ(Trim(" \r\n "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // ASCII only
  EXPECT_EQ(TrimRight("  a \n"), "  a");
  EXPECT_EQ(TrimRight("\n\n"), "");
  // A given set replaces the white space, so the outer tabs stop the trim before the dots.
  EXPECT_EQ(Trim("\t.x.\t", "."), "\t.x.\t");
  EXPECT_EQ(Trim("..x..", "."), "x");
}

}  // namespace
}  // namespace kavri::ascii
