#include "cmd/ssh_key.h"

#include <string>
#include <vector>

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;

Status RunList(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunAdd(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunDelete(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

constexpr CommandEntry kSshKey = {.usage = "ssh-key", .summary = "Manage SSH keys"};

constexpr CommandEntry kSshKeyCommands[] = {
    {.usage = "list", .summary = "List your SSH keys", .handler = RunList},
    {.usage = "add <name> <public-key-file>",
     .summary = "Add an SSH key from a file",
     .handler = RunAdd,
     .rule = ArgRule::Exactly(2)},
    {.usage = "delete <key-id>",
     .summary = "Delete an SSH key by ID",
     .handler = RunDelete,
     .rule = ArgRule::Exactly(1)},
};

}  // namespace

std::unique_ptr<Command> NewSshKeyCommand() {
  return Command::Group(kSshKey, kSshKeyCommands);
}

}  // namespace kavri::cmd
