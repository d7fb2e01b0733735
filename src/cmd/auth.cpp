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
#include "platform/platform.h"

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;
using cmdline::FlagType;

Status RunLogin(Command& cmd, const std::vector<std::string>&) {
  std::string host = cmd.GetText("host").value_or("");
  std::string token = cmd.GetText("token").value_or("");

  console::PromptReader reader;
  if (host.empty()) {
    Result<std::string> answer =
        reader.Prompt("Kavri host (e.g. " + std::string(config::DefaultHost) + "): ");
    if (!answer)
      return std::unexpected(std::move(answer.error()));
    host = std::move(*answer);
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
    Result<std::string> answer = reader.PromptSecret("Personal access token: ");
    if (!answer)
      return std::unexpected(std::move(answer.error()));
    token = std::move(*answer);
  }
  if (token.empty())
    return Fail("token is required");

  // The service must accept the credentials before anything is stored.
  const client::Client api = client::NewWithCredentials(host, token);
  client::User user;
  if (Status got = api.Get(client::paths::kUser, user); !got)
    return std::unexpected(Wrap("authentication failed: ", std::move(got.error())));

  const config::Config stored{.Host = host, .Token = token};
  if (Status saved = stored.Save(); !saved)
    return std::unexpected(Wrap("saving config: ", std::move(saved.error())));
  console::Print("Logged in as " + user.Username + "\n");
  return {};
}

Status RunLogout(Command&, const std::vector<std::string>&) {
  const std::string path = config::Path();
  Status removed = platform::RemoveFile(path);
  // A save that was interrupted may have left a copy of the token beside it.
  platform::RemoveTempFiles(path);
  if (!removed && removed.error().kind != ErrorKind::kNotExist)
    return removed;
  console::PrintLine("Logged out.");
  return {};
}

Status RunStatus(Command&, const std::vector<std::string>&) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  if (api->Token.empty()) {
    console::PrintLine("Not logged in.");
    return {};
  }
  client::User user;
  if (Status got = api->Get(client::paths::kUser, user); !got) {
    console::Print("Token invalid: " + got.error().message + "\n");
    return {};
  }
  console::Print("Logged in to " + client::WithoutUserinfo(api->BaseURL) + " as " + user.Username +
                 "\n");
  return {};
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
