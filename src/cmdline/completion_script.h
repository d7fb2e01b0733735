// The completion scripts that `completion <shell>` prints: a template per
// shell, filled with the program's names and the directive values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavri::cmdline {

/// The shells that have a completion script.
enum class Shell { kBash, kZsh, kFish, kPowerShell };

/// The shell named `name` ("bash", "zsh", "fish", "powershell"), if any.
std::optional<Shell> ShellByName(std::string_view name);

/// Bits of the directive that ends every completion answer.
enum Directive : unsigned {
  kDirectiveDefault = 0,
  kDirectiveError = 1,
  kDirectiveNoSpace = 2,
  kDirectiveNoFileComp = 4,
  kDirectiveFilterFileExt = 8,
  kDirectiveFilterDirs = 16,
  kDirectiveKeepOrder = 32,
};

/// Lines of a completion answer that start with this text are help for the
/// user, not candidates.
inline constexpr std::string_view kActiveHelpMarker = "_activeHelp_ ";

/// The name of the environment variable `suffix` belongs to for `program`:
/// "kavri" and "ACTIVE_HELP" give "KAVRI_ACTIVE_HELP"; characters other than
/// letters, digits and "_" become "_".
std::string ProgramEnvVar(std::string_view program, std::string_view suffix);

/// The completion script for `shell`, for the program `program` whose scripts
/// ask for candidates with the hidden command `requestCommand`.
std::string CompletionScript(Shell shell, std::string_view program,
                             std::string_view requestCommand);

}  // namespace kavri::cmdline
