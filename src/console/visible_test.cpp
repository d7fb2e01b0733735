#include "console/visible.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace kavri::console {
namespace {

TEST(Visible, EscapesWhatWouldDriveTheTerminalOrHideAName) {
  struct Case {
    std::string in;
    std::string piped;     // as any stream gets it
    std::string terminal;  // as a terminal gets it, when different
  };
  const Case cases[] = {
      {"plain text, é ✓ 𝄞", "plain text, é ✓ 𝄞", ""},
      {"tab\tand\nnewline", "tab\tand\nnewline", ""},
      {std::string("nul\0!", 5), "nul^@!", ""},
      {"\x01\x07\x08\x0b\x0c\x1f", "^A^G^H^K^L^_", ""},
      {"over\rwrite", "over^Mwrite", ""},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m", ""},
      {"\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G", ""},  // clipboard write
      {"\x1b]8;;http://x\x1b\\a\x1b]8;;\x1b\\", "^[]8;;http://x^[\\a^[]8;;^[\\", ""},  // link
      {"del\x7f", "del^?", ""},
      {"\xc2\x80\xc2\x9b\xc2\x9d\xc2\x9f", "\\u0080\\u009b\\u009d\\u009f", ""},  // C1 characters
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf", ""},                              // just above C1
      {"raw\x9b[31m\x9d]0;t\x07", "raw\\x9b[31m\\x9d]0;t^G", ""},                // stray C1 bytes
      {"\x80\x9f\xa0\xff", "\\x80\\x9f\xa0\xff", ""},  // other invalid bytes pass
      {"\xc2", "\xc2", ""},                            // cut sequence
      {"\xe2\x80", "\xe2\\x80", ""},                   // a cut sequence leaves a stray byte
      // Bidirectional controls, and the characters that hide in a name.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       "\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202e\\u2066\\u2069"},
      {"a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f"
       "b",
       "a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f"
       "b",
       "a\\u200b\\u200c\\u200d\\u200e\\u200fb"},
      {"\xe2\x81\xa0\xe2\x81\xa4\xef\xbb\xbf\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9",
       "\xe2\x81\xa0\xe2\x81\xa4\xef\xbb\xbf\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9",
       "\\u2060\\u2064\\ufeff\\u061c\\u2028\\u2029"},
      {"us\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", "us\xf3\xa0\x80\x81\xf3\xa0\x81\xbf",
       "us\\U000e0001\\U000e007f"},  // tag characters
      // Their neighbours are shown as they are.
      {"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xef\xbb"
       "\xbe"
       "\xf3\xa0\x82\x80",
       "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xef\xbb"
       "\xbe"
       "\xf3\xa0\x82\x80",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    const std::string& terminal = c.terminal.empty() ? c.piped : c.terminal;
    for (auto [target, want] : {std::pair{Target::kPipe, c.piped}, {Target::kTerminal, terminal}}) {
      const std::string once = Visible(c.in, target);
      EXPECT_EQ(once, want);
      EXPECT_EQ(Visible(once, target), once);
      EXPECT_EQ(VisibleWidth(c.in, target), utf8::CountCodePoints(once));
    }
  }
}

}  // namespace
}  // namespace kavri::console
