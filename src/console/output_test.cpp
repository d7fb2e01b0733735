#include "console/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavri::console {
namespace {

TEST(Output, PrintsInOneWriteEach) {
  std::vector<std::string> writes;
  Sink out = [&](std::string_view data) -> Result<std::size_t> {
    writes.emplace_back(data);
    return data.size();
  };
  Print(out, "Prompt: ");
  PrintLine(out, "Logged out.");
  PrintLine(out);
  EXPECT_EQ(writes, (std::vector<std::string>{"Prompt: ", "Logged out.\n", "\n"}));
}

TEST(Output, WriteAllErrors) {
  Sink shortSink = [](std::string_view data) -> Result<std::size_t> { return data.size() - 1; };
  Sink failing = [](std::string_view) -> Result<std::size_t> {
    return Fail("write /dev/stdout: broken pipe");
  };
  EXPECT_TRUE(WriteAll(shortSink, "").has_value());
  Status cut = WriteAll(shortSink, "abc");
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "short write");
  Status failed = WriteAll(failing, "abc");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "write /dev/stdout: broken pipe");
  Print(failing, "ignored");  // the outcome of a print is ignored
}

}  // namespace
}  // namespace kavri::console
