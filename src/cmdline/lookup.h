// Lookup of the command named by the leading command words of the arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmdline/command.h"

namespace kavri::cmdline {

/// The command that the words name and the arguments left for it (flags and
/// positional arguments, in the order given).
struct Found {
  Command* command = nullptr;
  std::vector<std::string> args;
};

/// Index in `args` of the first command word, classified against the flags
/// that `cmd` has now: "--" ends the scan; "--name" without "=" and a two-
/// character "-c" whose flag is not a known boolean take the next argument
/// with them; other arguments starting with "-", and empty ones, are passed
/// over. Returns args.size() when there is no command word.
std::size_t FirstCommandWord(const Command& cmd, const std::vector<std::string>& args);

/// Walks down from `root` while the first command word names a child (by
/// exact name or second name), removing each such word and recording it as
/// the child's CalledAs. Fails only when it stops at the root with a command
/// word left: "unknown command %q for %q" + the suggestion block.
Result<Found> Lookup(Command& root, std::vector<std::string> args);

}  // namespace kavri::cmdline
