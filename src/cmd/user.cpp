/*
 * Builds a command group with one child, whose handler sends the new name as a one-member JSON
 * object in a PATCH request and prints the name decoded from the reply.
 */
#include "cmd/user.h"

#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "config/json.h"
#include "console/output.h"

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using platform::World;

Status RunRename(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  // args[0] exists because the table entry below demands exactly one argument; an empty string
  // counts as one and is sent as it is.
  const config::json::TextMap body = {{"username", args[0]}};
  client::User user;
  KAVRI_TRY(api.Patch(client::paths::kUser, body, user));
  console::Print(world.out, "Username changed to: " + user.Username + "\n");
  return {};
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
