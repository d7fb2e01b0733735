/*
 * Checks the lexical path rules for Windows and POSIX on whichever platform runs the tests, as the
 * rules are passed in as data. Two tables send their rows through JoinPath, which ends in
 * CleanPath; the last test calls CleanPath directly for results that JoinPath's early return for
 * empty input hides.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include "platform/windows_rules.h"

namespace kavri::platform {
namespace {

// `elements` only refers to an array that lives as long as the table holding the row.
struct JoinCase {
  std::initializer_list<std::string_view> elements;
  const char* want;
};

TEST(JoinPath, FollowsWindowsRules) {
  const JoinCase cases[] = {
      {{"C:\\Users\\u", ".config", "kavri"}, "C:\\Users\\u\\.config\\kavri"},
      {{"C:/Users/u/", "config.json"}, "C:\\Users\\u\\config.json"},
      {{"", ".config", "kavri"}, ".config\\kavri"},
      {{"C:\\dir\\\\", "config.json"}, "C:\\dir\\config.json"},
      {{"rel\\\\a\\.\\b\\..\\c", "x"}, "rel\\a\\c\\x"},
      {{"C:\\..\\a"}, "C:\\a"},
      {{"\\..\\a"}, "\\a"},
      {{"..\\a", ".."}, ".."},
      {{"a", ".."}, "."},
      {{"C:", "x"}, "C:x"},
      {{"c:", "\\x"}, "c:\\x"},
      {{"C:\\"}, "C:\\"},
      {{"\\\\server\\share", "dir", "f"}, "\\\\server\\share\\dir\\f"},
      {{"\\\\server\\share\\..\\.."}, "\\\\server\\share"},
      {{"//server/share/x/"}, "\\\\server\\share\\x"},
      {{"\\", "\\server\\share"}, "\\server\\share"},
      {{"a\\..\\c:x"}, ".\\c:x"},
      {{"", ""}, ""},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JoinPath(c.elements, kWindowsPathRules), c.want);
  }
}

// The bytes that are special on Windows are plain on POSIX.
TEST(JoinPath, FollowsPosixRules) {
  // A backslash is an ordinary byte here, so "\\server\share" is one element and the ".." after it
  // removes it whole, leaving "x".
  const JoinCase cases[] = {
      {{"/home/u", ".config", "kavri"}, "/home/u/.config/kavri"},
      {{"//a//", "/b/"}, "/a/b"},
      {{"C:", "x"}, "C:/x"},
      {{"a\\b", ".."}, "."},
      {{"\\\\server\\share", "..", "x"}, "x"},
      {{"a/../c:x"}, "c:x"},
      {{"/.."}, "/"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JoinPath(c.elements, kPosixPathRules), c.want);
  }
}

TEST(CleanPath, NothingLeftIsTheCurrentDirectory) {
  EXPECT_EQ(CleanPath("", kPosixPathRules), ".");
  EXPECT_EQ(CleanPath("", kWindowsPathRules), ".");
  // The volume takes both bytes and no separator follows, so the path is not rooted and "." is
  // added; "C:/" is rooted and gets none.
  EXPECT_EQ(CleanPath("C:", kWindowsPathRules), "C:.");  // the current directory of C:
  EXPECT_EQ(CleanPath("C:/", kWindowsPathRules), "C:\\");
}

}  // namespace
}  // namespace kavri::platform
