// Replays the fuzz seeds and every input that once broke the URL fuzz target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fuzz/url_check_check.h"

namespace kavri::client {
namespace {

namespace fs = std::filesystem;

TEST(UrlFuzzRegressions, Replay) {
  const fs::path fuzz = fs::path(__FILE__).parent_path() / "../../fuzz";
  int replayed = 0;
  for (const char* kind : {"seeds", "regressions"}) {
    for (const auto& entry : fs::directory_iterator(fuzz / kind / "url_check")) {
      if (entry.path().filename().string().starts_with("."))
        continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      const std::string input = content.str();
      EXPECT_EXIT(
          {
            fuzz::CheckUrl(input);
            std::exit(0);
          },
          testing::ExitedWithCode(0), "");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace kavri::client
