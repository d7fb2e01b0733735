// Help text, usage text and flag blocks built from the command records, and
// the default `help` command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmdline/command.h"
#include "cmdline/flags.h"

namespace kavri::cmdline {

/// The flag lines of `flags` in order of long name: "  -c, --name string" or
/// "      --name", padded to the longest such part plus three spaces, then the
/// usage text and " (default %q)" for a text flag with a non-empty default.
/// Each line ends with a newline; empty for an empty set.
std::string FlagBlock(const FlagSet& flags);

/// The parent's path, a space and the usage pattern (the root: its pattern),
/// followed by " [flags]" when the command has flags, does not leave the
/// placeholder out and does not already say "[flags]".
std::string UsageLine(const Command& cmd);

/// "Usage:" with the usage line, the command list, the flags and the closing
/// hint, each when it applies; ends with a newline.
std::string UsageText(const Command& cmd);

/// The long description (or the summary) without trailing white space and an
/// empty line when not empty, then the usage text for a runnable command or
/// a command with children.
std::string HelpText(const Command& cmd);

/// What the help command prints for a list of topic words.
struct HelpTopicOutput {
  std::string out;  ///< for standard output
  std::string err;  ///< for standard error
};

/// Finds the command named by `topic` from `root` and renders its help (adding
/// its help flag); for a topic that names nothing, "Unknown help topic %#q"
/// and the root's usage text for standard error.
HelpTopicOutput RenderHelpTopic(Command& root, const std::vector<std::string>& topic);

/// The default `help` command of `root`, marked as such.
std::unique_ptr<Command> NewHelpCommand(const Command& root);

}  // namespace kavri::cmdline
