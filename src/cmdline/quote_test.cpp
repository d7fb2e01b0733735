/*
 * Compares the quoting functions with exact expected output, table by table. Where an expected
 * text is a raw string, its backslashes are characters of the output. Escapes in ordinary literals
 * instead form single bytes, which is how invalid UTF-8 gets into the inputs.
 */
#include "cmdline/quote.h"

#include <gtest/gtest.h>

namespace kavri::cmdline {
namespace {

TEST(Quote, EscapesLikeMessagesNeed) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The text with the zero byte gives its length, 3, because a view made from the bare literal
  // would end at the zero. Invalid sequences are escaped byte by byte, so the overlong form gives
  // two \x escapes.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"é ü ß 日本 😀", R"("é ü ß 日本 😀")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space is not printable
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space (format)
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD is kept
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag (format)
      {"\xf0\x9f\x98\x80!", "\"\xf0\x9f\x98\x80!\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

TEST(Quote, FirstCharInSingleQuotes) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // A character may take several bytes: from "é!" both bytes of é are kept and the rest is
  // dropped.
  const Case cases[] = {
      {"x", "'x'"},          {"xyz", "'x'"},    {"'", R"('\'')"},      {"\"", "'\"'"},
      {"\\", R"('\\')"},     {"\t", R"('\t')"}, {"\x01", R"('\x01')"}, {"é!", "'é'"},
      {"\xff", R"('\xff')"}, {"=", "'='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(QuoteFirstChar(c.text), c.want);
  }
}

TEST(Quote, ListUsesBackquotesWhenItCan) {
  struct Case {
    std::vector<std::string> words;
    std::string_view want;
  };
  // An empty word can stand between backquotes. The choice is made per word, so a newline in one
  // sends only that word to the double-quoted form and ok keeps its backquotes.
  const Case cases[] = {
      {{}, "[]"},
      {{"frobnicate"}, "[`frobnicate`]"},
      {{"repo", "a b", ""}, "[`repo` `a b` ``]"},
      {{"tab\there", "é"}, "[`tab\there` `é`]"},
      {{"back`quote"}, R"(["back`quote"])"},
      {{"line\nbreak", "ok"}, R"(["line\nbreak" `ok`])"},
      {{"\x7f"}, R"(["\x7f"])"},
      {{"\xc2\x85"}, R"(["\u0085"])"},
      {{"\xff"}, R"(["\xff"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteListBackquoted(c.words), c.want);
  }
}

}  // namespace
}  // namespace kavri::cmdline
