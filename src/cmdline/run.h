// One run of the program over its arguments: default commands, lookup, flag
// parsing, help, the argument check, the handler, and the error reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmdline/command.h"
#include "platform/world.h"

namespace kavri::cmdline {

/// "Error: MESSAGE\n" and "Run 'PATH --help' for usage.\n", PATH being the
/// command at which the lookup stopped.
std::string LookupErrorReport(const Command& stoppedAt, const Error& error);

/// "Error: MESSAGE\n", the usage text of `cmd` and an empty line.
std::string RunErrorReport(const Command& cmd, const Error& error);

/// When the program was started from the Windows desktop shell, writes the
/// guard text to `world.err`, waits 5 seconds and returns true.
bool ExplorerGuard(const platform::World& world);

/// The message for the exception being handled (call it inside a catch
/// block): "out of memory" for std::bad_alloc, what() of another standard
/// exception, else "unexpected failure".
std::string CurrentExceptionMessage();

/// Adds the commands every program has to `root`: the help command, the
/// completion-request command when `args` (the process arguments after the
/// program name) invoke it, and the completion command.
void AddDefaultCommands(Command& root, const std::vector<std::string>& args);

/// Performs one run of `root` over `args` (the process arguments after the
/// program name): adds the default commands (AddDefaultCommands); looks up the command;
/// adds its help flag; parses its flags; shows help for a group or when asked;
/// checks the argument rule; calls the handler with `world`. Help goes to
/// `world.out`; every error is reported on `world.err` (escaped as
/// console::Visible shows it for that stream) before it is returned;
/// an exception that escapes any step is reported as "Error: MESSAGE\n" and
/// returned as an error. Failed writes of help and reports change nothing.
Status Run(Command& root, const std::vector<std::string>& args, const platform::World& world);

}  // namespace kavri::cmdline
