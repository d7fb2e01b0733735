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

Status RunStatus(Command&, const std::vector<std::string>&) {
  Result<config::Config> stored = config::Load();
  if (!stored)
    return std::unexpected(std::move(stored.error()));
  console::Print("Host: " + client::WithoutUserinfo(stored->Host) + "\n");
  if (stored->Token.empty()) {
    console::PrintLine("Auth: not logged in");
    return {};
  }
  // The file is read a second time here; a change in between is taken as is.
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  client::User user;
  if (Status got = api->Get(client::paths::kUser, user); !got) {
    console::Print("Auth: token invalid (" + got.error().message + ")\n");
    return {};
  }
  console::Print("Auth: " + user.Username + "\n");
  return {};
}

constexpr CommandEntry kStatus = {
    .usage = "status", .summary = "Show connection and auth status", .handler = RunStatus};

}  // namespace

std::unique_ptr<Command> NewStatusCommand() {
  return Command::FromEntry(kStatus);
}

}  // namespace kavri::cmd
