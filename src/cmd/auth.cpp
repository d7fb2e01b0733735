#include "cmd/auth.h"

#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "client/url.h"
#include "config/config.h"
#include "console/output.h"
#include "console/prompt.h"

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;
using cmdline::FlagType;
using platform::World;

constexpr FlagEntry kHostFlag = {
    .name = "host", .type = FlagType::kText, .usage = "Kavri server URL"};
constexpr FlagEntry kTokenFlag = {
    .name = "token", .type = FlagType::kText, .usage = "Personal access token"};

constexpr FlagEntry kLoginFlags[] = {kHostFlag, kTokenFlag};

Status RunLogin(const World& world, Command& cmd, const std::vector<std::string>&) {
  std::string host = cmd.Text(kHostFlag);
  std::string token = cmd.Text(kTokenFlag);

  console::PromptReader reader(world.in, world.out);
  if (host.empty()) {
    KAVRI_TRY_ASSIGN(host,
                     reader.Prompt("Kavri host (e.g. " + std::string(config::DefaultHost) + "): "));
  }
  if (host.empty())
    host = config::DefaultHost;
  // The token is the credential: a password in the host would be stored in
  // plain text, shown and handed to git.
  if (client::HasUserinfo(host)) {
    return Fail("invalid host " + client::QuoteUrl(host) +
                ": remove the user name and password, the token is the credential");
  }
  if (token.empty()) {
    KAVRI_TRY_ASSIGN(token, reader.PromptSecret("Personal access token: "));
  }
  if (token.empty())
    return Fail("token is required");

  // The service must accept the credentials before anything is stored.
  const client::Client api = client::NewWithCredentials(world, host, token);
  client::User user;
  if (Status got = api.Get(client::paths::kUser, user); !got)
    return std::unexpected(Wrap("authentication failed: ", std::move(got.error())));

  const config::Config stored{.Host = host, .Token = token};
  if (Status saved = stored.Save(world); !saved)
    return std::unexpected(Wrap("saving config: ", std::move(saved.error())));
  console::Print(world.out, "Logged in as " + user.Username + "\n");
  return {};
}

Status RunLogout(const World& world, Command&, const std::vector<std::string>&) {
  const std::string path = config::Path(world.env);
  Status removed = world.files.RemoveFile(path);
  // A save that was interrupted may have left a copy of the token beside it.
  world.files.RemoveTempFiles(path);
  if (!removed && removed.error().kind != ErrorKind::kNotExist)
    return removed;
  console::PrintLine(world.out, "Logged out.");
  return {};
}

Status RunStatus(const World& world, Command&, const std::vector<std::string>&) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  if (api.Token.empty()) {
    console::PrintLine(world.out, "Not logged in.");
    return {};
  }
  client::User user;
  if (Status got = api.Get(client::paths::kUser, user); !got) {
    console::Print(world.out, "Token invalid: " + got.error().message + "\n");
    return {};
  }
  console::Print(world.out, "Logged in to " + client::WithoutUserinfo(api.BaseURL) + " as " +
                                user.Username + "\n");
  return {};
}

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
