#include "console/visible.h"

#include <gtest/gtest.h>

#include <string>

namespace kavri::console {
namespace {

TEST(Visible, EscapesWhatWouldDriveTheTerminal) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain text, é ✓ 𝄞", "plain text, é ✓ 𝄞"},
      {"tab\tand\nnewline", "tab\tand\nnewline"},
      {std::string("nul\0!", 5), "nul^@!"},
      {"\x01\x07\x08\x0b\x0c\x1f", "^A^G^H^K^L^_"},
      {"over\rwrite", "over^Mwrite"},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
      {"\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G"},  // clipboard write
      {"\x1b]8;;http://x\x1b\\a\x1b]8;;\x1b\\", "^[]8;;http://x^[\\a^[]8;;^[\\"},  // link
      {"del\x7f", "del^?"},
      {"\xc2\x80\xc2\x9b\xc2\x9d\xc2\x9f", "\\u0080\\u009b\\u009d\\u009f"},  // C1 characters
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},                              // just above C1
      {"raw\x9b[31m\x9d]0;t\x07", "raw\\x9b[31m\\x9d]0;t^G"},                // stray C1 bytes
      {"\x80\x9f\xa0\xff", "\\x80\\x9f\xa0\xff"},  // other invalid bytes pass
      {"\xc2", "\xc2"},                            // cut sequence
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       "\\u202a\\u202e\\u2066\\u2069"},  // bidi embeddings, overrides, isolates
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},  // their neighbours
      {"\xe2\x80", "\xe2\\x80"},  // a cut bidi sequence leaves a stray byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    const std::string once = Visible(c.in);
    EXPECT_EQ(once, c.want);
    EXPECT_EQ(Visible(once), once);
  }
}

}  // namespace
}  // namespace kavri::console
