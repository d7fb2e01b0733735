// Replays the seed inputs and the kept crash inputs of one fuzz target in a
// unit test, each in a child process so a crash fails only its own case.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kavri::fuzz {

/// Runs `check` on every file of fuzz/seeds/TARGET and fuzz/regressions/TARGET
/// (dot files skipped), expecting it to return; returns how many ran.
template <class Check>
int ReplayInputs(const std::string& target, Check check) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(__FILE__).parent_path();
  int replayed = 0;
  for (const char* kind : {"seeds", "regressions"}) {
    for (const auto& entry : fs::directory_iterator(root / kind / target)) {
      if (entry.path().filename().string().starts_with("."))
        continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      const std::string input = content.str();
      EXPECT_EXIT(
          {
            check(input);
            std::exit(0);
          },
          testing::ExitedWithCode(0), "");
      ++replayed;
    }
  }
  return replayed;
}

}  // namespace kavri::fuzz
