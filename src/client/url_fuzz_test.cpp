// Replays the fuzz seeds and every input that once broke the URL fuzz target.
#include <gtest/gtest.h>

#include "../../fuzz/replay.h"
#include "../../fuzz/url_check_check.h"

namespace kavri::client {
namespace {

TEST(UrlFuzzRegressions, Replay) {
  EXPECT_GT(
      fuzz::ReplayInputs("url_check", [](const std::string& input) { fuzz::CheckUrl(input); }), 0);
}

}  // namespace
}  // namespace kavri::client
