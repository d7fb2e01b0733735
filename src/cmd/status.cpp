#include "cmd/status.h"

#include <string>
#include <vector>

namespace kavri::cmd {
namespace {

using cmdline::Command;
using cmdline::CommandSpec;

Status RunStatus(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

constexpr CommandSpec kStatus = {
    .usage = "status", .summary = "Show connection and auth status", .handler = RunStatus};

}  // namespace

std::unique_ptr<Command> NewStatusCommand() {
  return Command::FromSpec(kStatus);
}

}  // namespace kavri::cmd
