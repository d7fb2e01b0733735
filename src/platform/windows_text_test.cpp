/*
 * Checks the text conversions, argument quoting and error texts against the real Windows API.
 * Quoting is tested by a round trip: the quoted argument goes through the system's own parser and
 * must come back unchanged.
 */
#include "platform/windows_text.h"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows_rules.h"

namespace kavri::platform {
namespace {

TEST(Utf8, RoundTripsAndReplacesInvalidBytes) {
  const std::string text = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  // The literals are split because a hex escape takes in as many hex digits as follow, and "b" is
  // one.
  EXPECT_EQ(Utf8ToWide("a\xff"
                       "b"),
            L"a\xfffd"
            L"b");
  // A lone high surrogate becomes the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xd800))), "\xef\xbf\xbd");
}

TEST(QuoteArgument, SurvivesTheCommandLineParser) {
  const std::string args[] = {
      "clone",
      "",
      "two words",
      "say \"hi\"",
      "C:\\dir\\",
      "C:\\dir with space\\",
      "a\\\\\"b",
      "\\\\server\\share",
      "https://example.test/o/r.git",
      "\xc3\xa9t\xc3\xa9",
  };
  for (const std::string& arg : args) {
    SCOPED_TRACE(arg);
    // A program name comes first because the parser treats the first item by different rules.
    std::wstring line = Utf8ToWide("prog.exe " + QuoteArgument(arg));
    int count = 0;
    LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    // Two items show that the argument was neither split at a space nor lost when empty.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(WideToUtf8(parsed[1]), arg);
    ::LocalFree(parsed);
  }
}

TEST(WindowsErrorText, LowerCaseWithoutPeriod) {
  EXPECT_EQ(WindowsErrorText(ERROR_ACCESS_DENIED), "access is denied");
  EXPECT_EQ(WindowsErrorText(ERROR_PATH_NOT_FOUND), "the system cannot find the path specified");
  // This code is not in the fixed table, so the text comes from the system and only its form is
  // checked.
  std::string other = WindowsErrorText(ERROR_NOT_SUPPORTED);
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other.back(), '.');
  EXPECT_NE(other.back(), '\n');
  EXPECT_FALSE(other[0] >= 'A' && other[0] <= 'Z') << other;
  EXPECT_EQ(WindowsErrorText(0x2badc0de), "winapi error #732807390");
}

}  // namespace
}  // namespace kavri::platform
