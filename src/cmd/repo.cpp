#include "cmd/repo.h"

#include <string>
#include <vector>

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;
using cmdline::FlagType;

Status RunList(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunCreate(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunView(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunClone(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunSetVisibility(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunLink(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunFork(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunDelete(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

constexpr FlagEntry kCreateFlags[] = {
    {.name = "description", .shorthand = 'd', .usage = "Repository description"},
    {.name = "visibility",
     .shorthand = 'v',
     .default_text = "private",
     .usage = "Visibility: private, link_only, public"},
    {.name = "org", .shorthand = 'o', .usage = "Create under organization"},
};

constexpr FlagEntry kForkFlags[] = {
    {.name = "name", .shorthand = 'n', .usage = "Name for the forked repository"},
    {.name = "org", .shorthand = 'o', .usage = "Fork to organization"},
};

constexpr FlagEntry kDeleteFlags[] = {
    {.name = "yes", .type = FlagType::kBool, .usage = "Skip confirmation"},
};

constexpr CommandEntry kRepo = {.usage = "repo", .summary = "Manage repositories"};

constexpr CommandEntry kRepoCommands[] = {
    {.usage = "list", .summary = "List your repositories", .handler = RunList},
    {.usage = "create <name>",
     .summary = "Create a new repository",
     .handler = RunCreate,
     .rule = ArgRule::Exactly(1),
     .flags = kCreateFlags},
    {.usage = "view <owner/repo>",
     .summary = "View repository details",
     .handler = RunView,
     .rule = ArgRule::Exactly(1)},
    {.usage = "clone <owner/repo>",
     .summary = "Clone a repository",
     .handler = RunClone,
     .rule = ArgRule::Exactly(1)},
    {.usage = "set-visibility <owner/repo> <private|public|link_only>",
     .summary = "Change repository visibility",
     .handler = RunSetVisibility,
     .rule = ArgRule::Exactly(2)},
    {.usage = "link <owner/repo>",
     .summary = "Show the share URL for a link-only repository",
     .handler = RunLink,
     .rule = ArgRule::Exactly(1)},
    {.usage = "fork <owner/repo>",
     .summary = "Fork a repository",
     .handler = RunFork,
     .rule = ArgRule::Exactly(1),
     .flags = kForkFlags},
    {.usage = "delete <owner/repo>",
     .summary = "Delete a repository",
     .handler = RunDelete,
     .rule = ArgRule::Exactly(1),
     .flags = kDeleteFlags},
};

}  // namespace

std::unique_ptr<Command> NewRepoCommand() {
  return Command::Group(kRepo, kRepoCommands);
}

}  // namespace kavri::cmd
