/*
 * Runs the print functions and WriteAll against fake streams, checking the writes made, the
 * escaped text for a terminal and for a pipe, and the errors that come back.
 */
#include "console/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_world.h"

namespace kavri::console {
namespace {

TEST(Output, PrintsInOneWriteEach) {
  fakes::StringStream out;
  Print(out, "Prompt: ");
  PrintLine(out, "Logged out.");
  PrintLine(out);
  EXPECT_EQ(out.writes, (std::vector<std::string>{"Prompt: ", "Logged out.\n", "\n"}));
}

TEST(Output, EveryStreamGetsServiceTextMadeVisible) {
  // Controls are escaped for any stream; a zero-width space only for a terminal.
  const std::string hostile = "a\x1b[2Jb\tz\xe2\x80\x8b\n";
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    fakes::StringStream out;
    out.terminal = terminal;
    Print(out, hostile);
    PrintLine(out, "c\rd\xc2\x9b");
    EXPECT_EQ(out.text, std::string("a^[[2Jb\tz") + (terminal ? "\\u200b" : "\xe2\x80\x8b") +
                            "\nc^Md\\u009b\n");
  }
}

TEST(Output, WriteAllErrors) {
  // Takes one byte less than offered, so "abc" is cut to 2 bytes. For empty data the subtraction
  // would wrap to a huge count, yet an empty WriteAll must succeed.
  fakes::CallbackStream shortStream(
      [](std::string_view data) -> Result<std::size_t> { return data.size() - 1; });
  fakes::StringStream failing;
  failing.failure = Fail("write /dev/stdout: broken pipe").error();
  EXPECT_TRUE(WriteAll(shortStream, "").has_value());
  Status cut = WriteAll(shortStream, "abc");
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "short write");
  Status failed = WriteAll(failing, "abc");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "write /dev/stdout: broken pipe");
  Print(failing, "ignored");  // the outcome of a print is ignored
}

}  // namespace
}  // namespace kavri::console
