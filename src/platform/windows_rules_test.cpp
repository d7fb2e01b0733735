/*
 * Table-style checks of the string rules, comparing exact results and needing no files or system
 * calls. Most cases sit on a boundary: a sequence cut short, a path at its volume's root, a
 * separator inside quotes.
 */
#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include <utility>

namespace kavri::platform {
namespace {

TEST(Utf8, CompletePrefixHoldsBackAnUnfinishedSequence) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},         {"abc", 3},          {"a\xc3", 1},         {"a\xc3\xa9", 3},
      {"\xe2\x82", 0}, {"\xe2\x82\xac", 3}, {"x\xf0\x9f\x98", 1}, {"\xf0\x9f\x98\x80", 4},
      {"\x80\x80", 2},  // stray continuation bytes are left to the converter
  };
  for (const auto& [text, want] : cases) {
    // The bytes are printed escaped, so a failing case with broken UTF-8 stays readable in the
    // log.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(CompleteUtf8Prefix(text), want);
  }
}

TEST(PrivateAccessSddl, GrantsTheUserAndSystemAloneWithNothingInherited) {
  EXPECT_EQ(PrivateAccessSddl("S-1-5-21-1-2-3-1001", false),
            "D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)");
  EXPECT_EQ(PrivateAccessSddl("S-1-5-21-1-2-3-1001", true),
            "D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;SY)");
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  // The space forces quotes, and the single trailing backslash becomes two in front of the closing
  // one.
  EXPECT_EQ(QuoteArgument("a b\\"), "\"a b\\\\\"");
}

TEST(SplitList, HonoursQuotes) {
  // Covers an empty entry in the middle, a semicolon kept by quotes, and a trailing semicolon that
  // adds no entry.
  EXPECT_EQ(SplitList("C:\\a;;\"C:\\b;c\";C:\\d;"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "C:\\d"}));
  EXPECT_TRUE(SplitList("").empty());
}

TEST(HasExtension, IgnoresCaseAndLooksAtTheFileNameOnly) {
  const std::vector<std::string> exts = {".com", ".exe"};
  EXPECT_TRUE(HasExtension("C:\\bin\\git.EXE", exts));
  EXPECT_TRUE(HasExtension("git.exe", exts));
  EXPECT_FALSE(HasExtension("git", exts));
  EXPECT_FALSE(HasExtension("C:\\x.exe\\git", exts));
  EXPECT_FALSE(HasExtension("git.exe.bak", exts));
}

TEST(ParentDir, StopsAtTheVolume) {
  // The last case keeps its final separator because the parent is the share's root: the volume is
  // 6 characters long and the cut falls at 7.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\b", "C:\\a"},
      {"C:\\a\\b\\\\", "C:\\a"},
      {"C:\\a", "C:\\"},
      {"C:\\", ""},
      {"C:a", ""},
      {"a\\b", "a"},
      {"a", ""},
      {"\\a", "\\"},
      {"\\\\s\\sh\\d", "\\\\s\\sh\\"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ParentDir(path), want);
  }
}

}  // namespace
}  // namespace kavri::platform
