#include "cmdline/run.h"

#include <exception>
#include <new>
#include <utility>

#include "cmdline/completion.h"
#include "cmdline/help.h"
#include "cmdline/lookup.h"
#include "console/visible.h"
#include "platform/platform.h"

namespace kavri::cmdline {
namespace {

constexpr std::string_view kDesktopShell = "explorer.exe";
constexpr std::string_view kGuardText =
    "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
constexpr int kGuardSeconds = 5;

// The error as the report shows it on `streams.err`.
Error Shown(const Streams& streams, const Error& error) {
  Error shown{error.message, error.kind};
  if (streams.errIsTerminal)
    shown.message = console::Visible(error.message);
  return shown;
}

}  // namespace

Streams ProcessStreams() {
  return {platform::WriteStdout, platform::WriteStderr, platform::StderrIsTerminal()};
}

std::string LookupErrorReport(const Command& stopped_at, const Error& error) {
  return "Error: " + error.message + "\nRun '" + stopped_at.Path() + " --help' for usage.\n";
}

std::string RunErrorReport(const Command& cmd, const Error& error) {
  return "Error: " + error.message + "\n" + UsageText(cmd) + "\n";
}

bool ExplorerGuard() {
  std::optional<std::string> parent = platform::ParentProcessName();
  if (!parent || *parent != kDesktopShell)
    return false;
  (void)platform::WriteStderr(kGuardText);
  platform::SleepSeconds(kGuardSeconds);
  return true;
}

namespace {

Status RunUnguarded(Command& root, const std::vector<std::string>& args, const Streams& streams) {
  root.AddChild(NewHelpCommand(root));

  // The completion-request command exists only in runs that invoke it.
  Command& complete = root.AddChild(NewCompleteCommand());
  Result<Found> probe = Lookup(root, args);
  if (!probe || probe->command != &complete)
    root.RemoveChild(&complete);

  root.AddChild(NewCompletionCommand(root.Name()));

  Result<Found> found = Lookup(root, args);
  if (!found) {
    (void)streams.err(LookupErrorReport(root, Shown(streams, found.error())));
    return std::unexpected(found.error());
  }
  Command& cmd = *found->command;
  auto fail = [&](Error error) -> Status {
    (void)streams.err(RunErrorReport(cmd, Shown(streams, error)));
    return std::unexpected(std::move(error));
  };

  cmd.AddHelpFlag();
  std::vector<std::string> positional;
  if (cmd.FlagParsingDisabled()) {
    positional = std::move(found->args);
  } else {
    Result<std::vector<std::string>> parsed = cmd.Flags().Parse(found->args);
    if (!parsed)
      return fail(std::move(parsed.error()));
    positional = std::move(*parsed);
  }

  if (cmd.GetBool("help").value_or(false) || !cmd.GetHandler()) {
    (void)streams.out(HelpText(cmd));
    return {};
  }
  if (Status checked = cmd.CheckArgs(positional); !checked)
    return fail(std::move(checked.error()));
  if (Status done = cmd.GetHandler()(cmd, positional); !done)
    return fail(std::move(done.error()));
  return {};
}

}  // namespace

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected failure";
  }
}

Status Run(Command& root, const std::vector<std::string>& args, const Streams& streams) {
  // No exception may end the process with an abort: one that escapes (memory
  // exhausted by a hostile response, say) becomes an error like any other.
  // The stack is unwound by now, so reporting it has memory to work with.
  std::string message;
  try {
    return RunUnguarded(root, args, streams);
  } catch (...) {
    message = CurrentExceptionMessage();
  }
  try {
    (void)streams.err("Error: " + message + "\n");
  } catch (...) {
  }
  return Fail(std::move(message));
}

}  // namespace kavri::cmdline
