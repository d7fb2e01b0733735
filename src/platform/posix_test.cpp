#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kavri::platform {
namespace {

TEST(PathJoin, JoinsAndCleans) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    const char* want;
  };
  const Case cases[] = {
      {{"/home/u", ".config", "kavri"}, "/home/u/.config/kavri"},
      {{"", ".config", "kavri"}, ".config/kavri"},
      {{"/tmp/dir/", "config.json"}, "/tmp/dir/config.json"},
      {{"rel//a/./b/../c", "x"}, "rel/a/c/x"},
      {{"/../a"}, "/a"},
      {{"../a", ".."}, ".."},
      {{"a", ".."}, "."},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string got = PathJoin(c.elements);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace kavri::platform
