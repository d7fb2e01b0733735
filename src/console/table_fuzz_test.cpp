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

}  // namespace
}  // namespace kavri::console
