#include "platform/windows_text.h"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows_rules.h"

namespace kavri::platform {
namespace {

// The conversions are written out so that they build everywhere; the
// system's own converters must agree with them.
TEST(Utf8, AgreesWithTheSystem) {
  const std::string texts[] = {
      "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80",
      std::string("nul\0inside", 11),
      "a\xff"
      "b",
      "\xc3",
      "\xe2\x82"
      "a",
      "\xed\xa0\x80",
      "\xc0\xaf",
      "\xf4\x90\x80\x80",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring system(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), system.data(), n);
    EXPECT_EQ(Utf8ToWide(text), system);
  }
  const std::wstring wides[] = {L"h\u00e9llo \U0001f600", std::wstring(1, wchar_t(0xd800)),
                                std::wstring{wchar_t(0xdc00), L'x', wchar_t(0xd83d)}};
  for (const std::wstring& wide : wides) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string system(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), system.data(), n,
                          nullptr, nullptr);
    EXPECT_EQ(WideToUtf8(wide), system);
  }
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
    std::wstring line = Utf8ToWide("prog.exe " + QuoteArgument(arg));
    int count = 0;
    LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(WideToUtf8(parsed[1]), arg);
    ::LocalFree(parsed);
  }
}

TEST(WindowsErrorText, LowerCaseWithoutPeriod) {
  EXPECT_EQ(WindowsErrorText(ERROR_ACCESS_DENIED), "access is denied");
  EXPECT_EQ(WindowsErrorText(ERROR_PATH_NOT_FOUND), "the system cannot find the path specified");
  std::string other = WindowsErrorText(ERROR_NOT_SUPPORTED);
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other.back(), '.');
  EXPECT_NE(other.back(), '\n');
  EXPECT_FALSE(other[0] >= 'A' && other[0] <= 'Z') << other;
  EXPECT_EQ(WindowsErrorText(0x2badc0de), "winapi error #732807390");
}

}  // namespace
}  // namespace kavri::platform
