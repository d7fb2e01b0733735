#include "cmd/status.h"

#include <string>
#include <vector>

namespace kavri::cmd {
namespace {

using cmdline::Command;
using cmdline::CommandEntry;

Status RunStatus(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

constexpr CommandEntry kStatus = {
    .usage = "status", .summary = "Show connection and auth status", .handler = RunStatus};

}  // namespace

std::unique_ptr<Command> NewStatusCommand() {
  return Command::FromEntry(kStatus);
}

}  // namespace kavri::cmd
