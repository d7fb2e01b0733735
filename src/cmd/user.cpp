#include "cmd/user.h"

#include <string>
#include <vector>

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;

Status RunRename(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

constexpr CommandEntry kUser = {.usage = "user", .summary = "Manage your account"};

constexpr CommandEntry kUserCommands[] = {
    {.usage = "rename <new-username>",
     .summary = "Change your username",
     .handler = RunRename,
     .rule = ArgRule::Exactly(1)},
};

}  // namespace

std::unique_ptr<Command> NewUserCommand() {
  return Command::Group(kUser, kUserCommands);
}

}  // namespace kavri::cmd
