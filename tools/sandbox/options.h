// The sandbox's command line.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kavri::sandbox {

struct Options {
  int port = 0;                                             ///< 0: any free port
  std::vector<std::pair<std::string, std::string>> tokens;  ///< token, user name
  std::string cert;
  std::string key;
  std::string dataDir;  ///< empty: a temporary directory removed on exit
  std::size_t seedRepos = 0;
  bool git = true;
  bool log = false;
  bool help = false;
};

/// Parses the arguments after the program name ("--name value" or
/// "--name=value"). Fails with a message naming the offending argument.
Result<Options> ParseOptions(const std::vector<std::string>& args);

/// The text shown by --help.
std::string UsageText();

}  // namespace kavri::sandbox
