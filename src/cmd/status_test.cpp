// The top-level status command run through the command tree in a fake world.
#include "cmd/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/cases.h"
#include "testing/fake_world.h"

namespace kavri::cmd {
namespace {

using fakes::FakeWorld;
using fakes::GetUser;
using fakes::RunCommand;
using fakes::Sent;
using fakes::StoredConfig;

const char* const kUsage =
    "Usage:\n"
    "  kavri status [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for status\n";

struct Case {
  std::string name{};
  std::vector<std::string> args{};
  std::optional<std::string> before{};  // the configuration file; none: no file
  int status = 0;                       // of the one canned reply; 0: the exchange fails
  std::string body{};                   // of the reply, or the reason it failed
  std::vector<Sent> sent{};
  std::string out{};
  std::string error{};  // the reported message; empty: success
};

TEST(Status, ShowsTheHostAndWhetherTheTokenIsAccepted) {
  const std::string url = "https://kavri.test";
  const std::string path = FakeWorld().ConfigPath();
  const std::string ann = R"({"username": "ann"})";
  const std::vector<Case> cases = {
      {.name = "no file: the default host, no request",
       .args = {"status"},
       .out = "Host: " + std::string(config::DefaultHost) + "\nAuth: not logged in\n"},
      {.name = "empty token",
       .args = {"status"},
       .before = StoredConfig(url, ""),
       .out = "Host: " + url + "\nAuth: not logged in\n"},
      {.name = "token accepted, arguments ignored",
       .args = {"status", "extra", "words"},
       .before = StoredConfig(url, "tok"),
       .status = 200,
       .body = ann,
       .sent = {GetUser(url, "tok")},
       .out = "Host: " + url + "\nAuth: ann\n"},
      {.name = "token revoked",
       .args = {"status"},
       .before = StoredConfig(url, "old"),
       .status = 401,
       .body = R"({"error": "revoked"})",
       .sent = {GetUser(url, "old")},
       .out = "Host: " + url + "\nAuth: token invalid (revoked (HTTP 401))\n"},
      {.name = "service error without a message",
       .args = {"status"},
       .before = StoredConfig(url, "tok"),
       .status = 500,
       .body = "oops\n",
       .sent = {GetUser(url, "tok")},
       .out = "Host: " + url + "\nAuth: token invalid (HTTP 500: oops\n)\n"},
      {.name = "undecodable user",
       .args = {"status"},
       .before = StoredConfig(url, "tok"),
       .status = 200,
       .body = R"({"username": 7})",
       .sent = {GetUser(url, "tok")},
       .out = "Host: " + url +
              "\nAuth: token invalid (json: cannot read number into text field \"username\")\n"},
      {.name = "server unreachable",
       .args = {"status"},
       .before = StoredConfig(url, "tok"),
       .body = "connection refused",
       .sent = {GetUser(url, "tok")},
       .out = "Host: " + url + "\nAuth: token invalid (Get \"" + url +
              "/api/v1/user\": connection refused)\n"},
      {.name = "token without a host: the label alone, then the failed request",
       .args = {"status"},
       .before = StoredConfig("", "tok"),
       .out = "Host: \nAuth: token invalid (Get \"/api/v1/user\": unsupported protocol scheme "
              "\"\")\n"},
      {.name = "stored user information is neither sent nor shown",
       .args = {"status"},
       .before = StoredConfig("https://alice:s3cret@kavri.test", "tok"),
       .status = 200,
       .body = ann,
       .sent = {GetUser(url, "tok")},
       .out = "Host: " + url + "\nAuth: ann\n"},
      {.name = "stored user information is not shown when the request fails",
       .args = {"status"},
       .before = StoredConfig("alice:s3/cret@kavri.test", "tok"),
       .out = "Host: kavri.test\nAuth: token invalid (Get \"kavri.test/api/v1/user\": "
              "unsupported protocol scheme \"\")\n"},
      {.name = "configuration not valid JSON",
       .args = {"status"},
       .before = "{not json",
       .error = "invalid character 'n' looking for beginning of object key string"},
      {.name = "empty configuration file",
       .args = {"status"},
       .before = "",
       .error = "unexpected end of JSON input"},
      {.name = "configuration too large to read",
       .args = {"status"},
       .before = std::string(2 << 20, ' '),
       .error = "read " + path + ": file too large (over 1 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.before)
      w.files.Put(w.ConfigPath(), *c.before);
    const fakes::Reply reply{c.status, c.body};
    fakes::QueueReplies(w, {&reply, 1});

    const Status run = RunCommand(w, c.args);

    fakes::ExpectRun(w, run, c.sent, c.out, c.error, kUsage);
    // Never written, whatever happens.
    EXPECT_EQ(w.files.Content(w.ConfigPath()), c.before);
    EXPECT_EQ(w.files.log, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kavri::cmd
