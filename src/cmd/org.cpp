#include "cmd/org.h"

#include <string>
#include <vector>

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;

Status RunList(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunCreate(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunView(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunRename(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

constexpr FlagEntry kCreateFlags[] = {
    {.name = "display-name", .usage = "Display name"},
    {.name = "description", .shorthand = 'd', .usage = "Description"},
};

constexpr CommandEntry kOrg = {.usage = "org", .summary = "Manage organizations"};

constexpr CommandEntry kOrgCommands[] = {
    {.usage = "list", .summary = "List your organizations", .handler = RunList},
    {.usage = "create <name>",
     .summary = "Create a new organization",
     .handler = RunCreate,
     .rule = ArgRule::Exactly(1),
     .flags = kCreateFlags},
    {.usage = "view <name>",
     .summary = "View organization details and members",
     .handler = RunView,
     .rule = ArgRule::Exactly(1)},
    {.usage = "rename <current-name> <new-name>",
     .summary = "Change an organization's name",
     .handler = RunRename,
     .rule = ArgRule::Exactly(2)},
};

}  // namespace

std::unique_ptr<Command> NewOrgCommand() {
  return Command::Group(kOrg, kOrgCommands);
}

}  // namespace kavri::cmd
