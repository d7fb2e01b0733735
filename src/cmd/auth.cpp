#include "cmd/auth.h"

#include <string>
#include <vector>

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;
using cmdline::FlagType;

Status RunLogin(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunLogout(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

Status RunStatus(Command&, const std::vector<std::string>&) {
  return Fail("not implemented yet");
}

constexpr FlagEntry kLoginFlags[] = {
    {.name = "host", .type = FlagType::kText, .usage = "Kavri server URL"},
    {.name = "token", .type = FlagType::kText, .usage = "Personal access token"},
};

constexpr CommandEntry kAuth = {.usage = "auth", .summary = "Authenticate with Kavri"};

constexpr CommandEntry kAuthCommands[] = {
    {.usage = "login",
     .summary = "Log in with a personal access token",
     .handler = RunLogin,
     .rule = ArgRule::Absent(),
     .flags = kLoginFlags},
    {.usage = "logout", .summary = "Remove stored credentials", .handler = RunLogout},
    {.usage = "status", .summary = "Show current authentication status", .handler = RunStatus},
};

}  // namespace

std::unique_ptr<Command> NewAuthCommand() {
  return Command::Group(kAuth, kAuthCommands);
}

}  // namespace kavri::cmd
