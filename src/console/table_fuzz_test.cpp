// Replays the fuzz seeds and every input that once broke the table fuzz target.
#include <gtest/gtest.h>

#include "../../fuzz/replay.h"
#include "../../fuzz/table_check.h"

namespace kavri::console {
namespace {

TEST(TableFuzzRegressions, Replay) {
  EXPECT_GT(fuzz::ReplayInputs("table", [](const std::string& input) { fuzz::CheckTable(input); }),
            0);
}

// A table larger than the pieces its text is kept in, with a cell larger
// than a piece, early layouts and multi-byte text, follows the layout rules.
TEST(TableFuzzRegressions, LongTable) {
  std::string input;
  for (int i = 0; i < 30000; ++i) {
    input += "owner-" + std::to_string(i % 97) + "/r\xc3\xa9po-" + std::to_string(i) + "\t";
    input += (i % 3 == 0 ? "public" : "link_only") + std::string("\tSome description text ");
    input += i % 5000 == 4999 ? "with\na line break\n" : std::to_string(i) + "\n";
    if (i == 20000)
      input += "\t" + std::string(3 << 20, 'x') + "\n";
  }
  fuzz::CheckTable(input);
}

}  // namespace
}  // namespace kavri::console
