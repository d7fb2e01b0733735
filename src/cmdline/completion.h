// Shell completion: the `completion` command with one script command per
// shell, and the hidden completion-request command that the scripts call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmdline/command.h"

namespace kavri::cmdline {

/// Name of the completion-request command, and its second name, which asks
/// for candidates without descriptions.
inline constexpr std::string_view kCompleteName = "__complete";
inline constexpr std::string_view kCompleteNoDescName = "__completeNoDesc";

/// The hidden completion-request command: every word after it is a
/// positional argument (no flag parsing); at least one is required.
std::unique_ptr<Command> NewCompleteCommand();

/// The `completion` group of a root named `root_name`, with its bash, zsh,
/// fish and powershell commands in that order, each with --no-descriptions.
std::unique_ptr<Command> NewCompletionCommand(std::string_view rootName);

/// Handler of the completion-request command.
Status RunComplete(const platform::World& world, Command& cmd,
                   const std::vector<std::string>& args);

/// Handler of the four script commands; the shell is the command's name.
Status RunCompletionScript(const platform::World& world, Command& cmd,
                           const std::vector<std::string>& args);

}  // namespace kavri::cmdline
