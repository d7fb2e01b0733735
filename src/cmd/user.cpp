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

Status RunRename(Command&, const std::vector<std::string>& args) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  const json::TextMap body = {{"username", args[0]}};
  client::User user;
  if (Status patched = api->Patch(client::paths::kUser, body, user); !patched)
    return patched;
  console::Print("Username changed to: " + user.Username + "\n");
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
