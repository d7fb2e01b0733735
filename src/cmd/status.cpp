#include "cmd/status.h"

#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "client/url.h"
#include "config/config.h"
#include "console/output.h"

namespace kavri::cmd {
namespace {

using cmdline::Command;
using cmdline::CommandEntry;
using platform::World;

Status RunStatus(const World& world, Command&, const std::vector<std::string>&) {
  KAVRI_TRY_ASSIGN(const config::Config stored, config::Load(world));
  console::Print(world.out, "Host: " + client::WithoutUserinfo(stored.Host) + "\n");
  if (stored.Token.empty()) {
    console::PrintLine(world.out, "Auth: not logged in");
    return {};
  }
  // The file is read a second time here; a change in between is taken as is.
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  client::User user;
  if (Status got = api.Get(client::paths::kUser, user); !got) {
    console::Print(world.out, "Auth: token invalid (" + got.error().message + ")\n");
    return {};
  }
  console::Print(world.out, "Auth: " + user.Username + "\n");
  return {};
}

constexpr CommandEntry kStatus = {
    .usage = "status", .summary = "Show connection and auth status", .handler = RunStatus};

}  // namespace

std::unique_ptr<Command> NewStatusCommand() {
  return Command::FromEntry(kStatus);
}

}  // namespace kavri::cmd
