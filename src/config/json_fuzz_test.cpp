// Replays the fuzz seeds and every input that once broke the JSON fuzz target.
#include <gtest/gtest.h>

#include "../../fuzz/json_read_check.h"
#include "../../fuzz/replay.h"

namespace kavri::config::json {
namespace {

TEST(JsonFuzzRegressions, Replay) {
  EXPECT_GT(
      fuzz::ReplayInputs("json_read", [](const std::string& input) { fuzz::CheckJsonRead(input); }),
      0);
}

}  // namespace
}  // namespace kavri::config::json
