/*
 * Pins down which byte sequences count as well-formed and what happens to the rest. Sequences on
 * both sides of each limit go through SequenceLength and Decode, and the counting and trimming
 * tests then show the effect on whole strings. Invalid bytes must be reported, counted one by one
 * and left untrimmed.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kavri::utf8 {
namespace {

TEST(Utf8, SequenceLength) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  // Several rows form pairs around a limit: ed 9f bf is the last code point before the surrogates
  // and ed a0 80 the first surrogate, while f4 8f and f4 90 lie on either side of U+10FFFF.
  const Case cases[] = {
      {"a", 1},
      {"\x7f", 1},
      {"\xc3\xa9", 2},          // é
      {"\xe2\x82\xac", 3},      // €
      {"\xf0\x9f\x98\x80", 4},  // U+1F600
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\x80", 0},              // continuation byte alone
      {"\xc0\xaf", 0},          // overlong
      {"\xc1\xbf", 0},
      {"\xe0\x9f\xbf", 0},      // overlong
      {"\xed\xa0\x80", 0},      // surrogate U+D800
      {"\xed\x9f\xbf", 3},      // U+D7FF
      {"\xf0\x8f\xbf\xbf", 0},  // overlong
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xe2\x82", 0},  // cut short
      {"\xe2\x28\xa1", 0},
      {"\xff", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(SequenceLength(c.text, 0), c.want);
  }
}

TEST(Utf8, DecodeGivesTheCodePointOrTheInvalidByte) {
  EXPECT_EQ(Decode("A", 0).code, U'A');
  // Starting at index 1 shows that the offset is honoured and that the length excludes the bytes
  // before it.
  const CodePoint euro = Decode("x\xe2\x82\xac", 1);
  EXPECT_EQ(euro.code, U'\u20ac');
  EXPECT_EQ(euro.length, 3u);
  const CodePoint max = Decode("\xf4\x8f\xbf\xbf", 0);
  EXPECT_EQ(max.code, 0x10FFFFu);
  EXPECT_EQ(max.length, 4u);
  EXPECT_EQ(Decode("\xc3\xa9", 0).code, 0xe9u);
  EXPECT_EQ(Decode("\xf0\x9f\x98\x80", 0).code, 0x1f600u);
  for (std::string_view bad :
       {"\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xe2\x82", "\xf8\x88\x80\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    const CodePoint ch = Decode(bad, 0);
    EXPECT_EQ(ch.length, 0u);
    // The cast matters where char is signed: a byte such as 0x80 would otherwise be negative and
    // not compare equal to the code.
    EXPECT_EQ(ch.code, static_cast<unsigned char>(bad[0]));
  }
}

TEST(Utf8, CountCodePointsCountsEachInvalidByte) {
  EXPECT_EQ(CountCodePoints(""), 0u);
  EXPECT_EQ(CountCodePoints("R&D"), 3u);
  // The c is written as \x63 because a hex escape takes in every hex digit that follows, so a
  // plain c would join \xa9.
  EXPECT_EQ(CountCodePoints("\xc3\xa9\x63ole \xe6\x9d\xb1"), 7u);
  // The cut sequence e2 82 counts as two, which with a and x makes four.
  EXPECT_EQ(CountCodePoints("a\xe2\x82x"), 4u);
  EXPECT_EQ(CountCodePoints("\xed\xa0\x80"), 3u);
}

TEST(Utf8, TrimSpace) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {"token\r\n", "token"},
      {"\v\f a b \v\f", "a b"},
      {"\xc2\xa0x\xc2\xa0", "x"},                                  // U+00A0
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},                          // U+3000
      {"\xc2\x85\xe1\x9a\x80x\xe2\x80\x8a\xe2\x80\xaf", "x"},      // U+0085 U+1680 U+200A U+202F
      {"\xe2\x80\xa8\xe2\x80\xa9x\xe2\x81\x9f", "x"},              // U+2028 U+2029 U+205F
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is no space
      {"x\x85", "x\x85"},                                          // a lone byte is no space
      {"\xc2", "\xc2"},
  };
  // The rows with several different spaces at one end need repeated trimming steps, with lengths
  // that vary between two and three bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(TrimSpace(c.text), c.want);
  }
}

}  // namespace
}  // namespace kavri::utf8
