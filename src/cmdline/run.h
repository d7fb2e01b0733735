// One run of the program over its arguments: default commands, lookup, flag
// parsing, help, the argument check, the handler, and the error reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmdline/command.h"

namespace kavri::cmdline {

/// Where a run writes its help text and reports. The results of the writes are
/// ignored: a stream that cannot be written changes nothing else.
struct Streams {
  Status (*out)(std::string_view data);
  Status (*err)(std::string_view data);
  /// When the error stream is a terminal, error messages, which may carry
  /// text from the service, are reported as console::Visible shows them.
  bool errIsTerminal = false;
};

/// Standard output and standard error of the process.
Streams ProcessStreams();

/// "Error: MESSAGE\n" and "Run 'PATH --help' for usage.\n", PATH being the
/// command at which the lookup stopped.
std::string LookupErrorReport(const Command& stopped_at, const Error& error);

/// "Error: MESSAGE\n", the usage text of `cmd` and an empty line.
std::string RunErrorReport(const Command& cmd, const Error& error);

/// When the program was started from the Windows desktop shell, writes the
/// guard text to standard error, waits 5 seconds and returns true.
bool ExplorerGuard();

/// The message for the exception being handled (call it inside a catch
/// block): "out of memory" for std::bad_alloc, what() of another standard
/// exception, else "unexpected failure".
std::string CurrentExceptionMessage();

/// Performs one run of `root` over `args` (the process arguments after the
/// program name): adds the help command, the completion-request command when
/// the arguments invoke it, and the completion command; looks up the command;
/// adds its help flag; parses its flags; shows help for a group or when asked;
/// checks the argument rule; calls the handler. Every error is reported on
/// `streams.err` before it is returned; an exception that escapes any step is
/// reported as "Error: MESSAGE\n" and returned as an error.
Status Run(Command& root, const std::vector<std::string>& args,
           const Streams& streams = ProcessStreams());

}  // namespace kavri::cmdline
