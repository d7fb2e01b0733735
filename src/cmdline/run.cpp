#include "cmdline/run.h"

#include <exception>
#include <new>
#include <utility>

#include "cmdline/completion.h"
#include "cmdline/help.h"
#include "cmdline/lookup.h"
#include "console/output.h"

namespace kavri::cmdline {
namespace {

constexpr std::string_view kDesktopShell = "explorer.exe";
constexpr std::string_view kGuardText =
    "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
constexpr int kGuardSeconds = 5;

// The error as the report shows it on `world.err`: its message may quote
// the service.
Error Shown(const platform::World& world, const Error& error) {
  return Error{console::Visible(error.message, console::TargetOf(world.err)), error.kind};
}

}  // namespace

std::string LookupErrorReport(const Command& stoppedAt, const Error& error) {
  return "Error: " + error.message + "\nRun '" + stoppedAt.Path() + " --help' for usage.\n";
}

std::string RunErrorReport(const Command& cmd, const Error& error) {
  return "Error: " + error.message + "\n" + UsageText(cmd) + "\n";
}

bool ExplorerGuard(const platform::World& world) {
  std::optional<std::string> parent = world.process.ParentProcessName();
  if (!parent || *parent != kDesktopShell)
    return false;
  (void)platform::WriteAll(world.err, kGuardText);
  world.process.Sleep(kGuardSeconds);
  return true;
}

void AddDefaultCommands(Command& root, const std::vector<std::string>& args) {
  root.AddChild(NewHelpCommand(root));

  // The completion-request command exists only in runs that invoke it.
  Command& complete = root.AddChild(NewCompleteCommand());
  Result<Found> probe = Lookup(root, args);
  if (!probe || probe->command != &complete)
    root.RemoveChild(&complete);

  root.AddChild(NewCompletionCommand(root.Name()));
}

namespace {

Status RunUnguarded(Command& root, const std::vector<std::string>& args,
                    const platform::World& world) {
  AddDefaultCommands(root, args);

  Result<Found> found = Lookup(root, args);
  if (!found) {
    (void)platform::WriteAll(world.err, LookupErrorReport(root, Shown(world, found.error())));
    return std::unexpected(found.error());
  }
  Command& cmd = *found->command;
  auto fail = [&](Error error) -> Status {
    (void)platform::WriteAll(world.err, RunErrorReport(cmd, Shown(world, error)));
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

  if (cmd.Bool(kHelpFlag) || !cmd.GetHandler()) {
    (void)platform::WriteAll(world.out, HelpText(cmd));
    return {};
  }
  if (Status checked = cmd.CheckArgs(positional); !checked)
    return fail(std::move(checked.error()));
  if (Status done = cmd.GetHandler()(world, cmd, positional); !done)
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

Status Run(Command& root, const std::vector<std::string>& args, const platform::World& world) {
  // No exception may end the process with an abort: one that escapes (memory
  // exhausted by a hostile response, say) becomes an error like any other.
  // The stack is unwound by now, so reporting it has memory to work with.
  std::string message;
  try {
    return RunUnguarded(root, args, world);
  } catch (...) {
    message = CurrentExceptionMessage();
  }
  try {
    (void)platform::WriteAll(world.err, "Error: " + message + "\n");
  } catch (...) {
  }
  return Fail(std::move(message));
}

}  // namespace kavri::cmdline
