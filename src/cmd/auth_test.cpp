// Authentication commands run through the command tree in a fake world.
#include "cmd/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "testing/command_case.h"

namespace kavri::cmd {
namespace {

using fakes::Case;
using fakes::Change;
using fakes::Failure;
using fakes::FakeWorld;
using fakes::Saved;
using fakes::Sent;
using fakes::StoredConfig;

const std::string kDefault(config::DefaultHost);
const std::string kHostPrompt = "Kavri host (e.g. " + kDefault + "): ";
const std::string kTokenPrompt = "Personal access token: ";

// A configuration written by hand, for another host: any byte changed shows.
const std::string kHandEdited =
    "{\"token\":\"old-token\", \"host\" : \"https://elsewhere.example\"}\n";

// The account lookup that checks `token` against the service at `base`.
Sent GetUser(const std::string& base, const std::string& token) {
  return fakes::Request("GET", "/user", std::nullopt, base, token);
}

// What a login leaves behind: the directory made, then the configuration for
// `host` and `token` put in place of any file before.
Saved SavedLogin(const std::string& host, const std::string& token) {
  return Saved{StoredConfig(host, token), {Change::kMkdir, Change::kReplace}};
}

TEST(AuthLogin, PromptsChecksTheTokenAndStoresTheConfiguration) {
  fakes::Check({.name = "on a terminal, the token's echo is hidden",
                .args = {"auth", "login"},
                .input = {"https://kavri.test\n", " s3cret \n"},
                .terminal = true,
                .config = std::nullopt,
                .replies = {{200, R"({"username": "ann"})"}},
                .sent = {GetUser("https://kavri.test", "s3cret")},
                .out = kHostPrompt + kTokenPrompt + "\nLogged in as ann\n",
                .saved = Saved{"{\n  \"host\": \"https://kavri.test\",\n  \"token\": \"s3cret\"\n}",
                               {Change::kMkdir, Change::kReplace}},
                .echo = {"hide", "restore"}});
}

TEST(AuthLogin, StoresTheCredentialsOnlyOnceTheServiceAcceptsThem) {
  const std::string url = "https://kavri.test";
  const std::string ann = R"({"id": "1", "username": "ann", "display_name": "Ann"})";
  const std::string greeting = "Logged in as ann\n";
  const Case cases[] = {
      {.name = "both flags: no prompt, input never read",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .input = {"https://wrong.test\nwrong\n"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(url, "tok")},
       .out = greeting,
       .saved = SavedLogin(url, "tok"),
       .inputUnread = true},
      {.name = "two answers in one read, with carriage returns",
       .args = {"auth", "login"},
       .input = {url + "\r\nsecret\r\n"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(url, "secret")},
       .out = kHostPrompt + kTokenPrompt + greeting,
       .saved = SavedLogin(url, "secret")},
      {.name = "answers trimmed of Unicode white space",
       .args = {"auth", "login"},
       .input = {" \t" + url + " \n\u00a0tok\u3000\n"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(url, "tok")},
       .out = kHostPrompt + kTokenPrompt + greeting,
       .saved = SavedLogin(url, "tok")},
      {.name = "last answer without a line end",
       .args = {"auth", "login"},
       .input = {url + "\n", "to", "k"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(url, "tok")},
       .out = kHostPrompt + kTokenPrompt + greeting,
       .saved = SavedLogin(url, "tok")},
      {.name = "only the host flag",
       .args = {"auth", "login", "--host", url},
       .input = {"tok\n"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(url, "tok")},
       .out = kTokenPrompt + greeting,
       .saved = SavedLogin(url, "tok")},
      {.name = "only the token flag, used untrimmed",
       .args = {"auth", "login", "--token", " spaced tok "},
       .input = {url + "\n"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(url, " spaced tok ")},
       .out = kHostPrompt + greeting,
       .saved = SavedLogin(url, " spaced tok ")},
      {.name = "empty host answer: the default host",
       .args = {"auth", "login", "--token", "tok"},
       .input = {" \r\n"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(kDefault, "tok")},
       .out = kHostPrompt + greeting,
       .saved = SavedLogin(kDefault, "tok")},
      {.name = "end of input at the host prompt: the default host",
       .args = {"auth", "login", "--token", "tok"},
       .config = std::nullopt,
       .replies = {{200, ann}},
       .sent = {GetUser(kDefault, "tok")},
       .out = kHostPrompt + greeting,
       .saved = SavedLogin(kDefault, "tok")},
      {.name = "another host's configuration replaced whole, host used as given",
       .args = {"auth", "login", "--host", url + "/", "--token", "new<&>"},
       .config = kHandEdited,
       .replies = {{200, R"({"username": "bob", "extra": [1, 2]})"}},
       .sent = {GetUser(url + "/", "new<&>")},
       .out = "Logged in as bob\n",
       // The token as the file holds it: escaped by the JSON writer.
       .saved =
           Saved{"{\n  \"host\": \"" + url + "/\",\n  \"token\": \"new\\u003c\\u0026\\u003e\"\n}",
                 {Change::kMkdir, Change::kReplace}}},
      {.name = "a broken configuration is no obstacle; arguments are ignored",
       .args = {"auth", "login", "extra", "--host", url, "--token", "tok", "more"},
       .config = "{not json",
       .replies = {{200, ann}},
       .sent = {GetUser(url, "tok")},
       .out = greeting,
       .saved = SavedLogin(url, "tok")},
  };
  fakes::Check(cases);
}

TEST(AuthLogin, FailuresLeaveTheConfigurationUnchanged) {
  const std::string url = "https://kavri.test";
  const std::string bigAnswer(64 * 1024 + 1, 'x');
  std::vector<Case> cases = {
      {.name = "token refused",
       .args = {"auth", "login", "--host", url, "--token", "bad"},
       .config = kHandEdited,
       .replies = {{401, R"({"error": "invalid token"})"}},
       .sent = {GetUser(url, "bad")},
       .error =
           "authentication failed: " + fakes::ServiceMessage(401, R"({"error": "invalid token"})")},
      {.name = "not a user record",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .config = std::nullopt,
       .replies = {{200, "[]"}},
       .sent = {GetUser(url, "tok")},
       .error = "authentication failed: json: cannot read array into record"},
      {.name = "server unreachable",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .config = kHandEdited,
       .replies = {Failure{"connection refused"}},
       .sent = {GetUser(url, "tok")},
       .error = "authentication failed: Get \"" + url + "/api/v1/user\": connection refused"},
      {.name = "a blank host flag is neither trimmed nor replaced",
       .args = {"auth", "login", "--host", "  ", "--token", "tok"},
       .config = std::nullopt,
       .error = "authentication failed: Get \"  /api/v1/user\": unsupported protocol scheme \"\""},
      {.name = "empty token answer",
       .args = {"auth", "login", "--host", url},
       .input = {"\n"},
       .config = kHandEdited,
       .out = kTokenPrompt,
       .error = "token is required"},
      {.name = "blank token answer",
       .args = {"auth", "login", "--host", url},
       .input = {"  \r\n"},
       .config = std::nullopt,
       .out = kTokenPrompt,
       .error = "token is required"},
      {.name = "end of input at the token prompt",
       .args = {"auth", "login"},
       .input = {url + "\n"},
       .config = kHandEdited,
       .out = kHostPrompt + kTokenPrompt,
       .error = "token is required"},
      {.name = "host answer too long",
       .args = {"auth", "login"},
       .input = {bigAnswer + "\nnot read\n"},
       .config = kHandEdited,
       .out = kHostPrompt,
       .error = "answer longer than 65536 bytes"},
      {.name = "token answer too long",
       .args = {"auth", "login", "--host", url},
       .input = {bigAnswer},
       .config = std::nullopt,
       .out = kTokenPrompt,
       .error = "answer longer than 65536 bytes"},
  };
  for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
           {"http://alice:s3cret@kavri.test", "http://alice:***@kavri.test"},
           {"http://alice@kavri.test", "http://alice@kavri.test"},
           {"alice:s3cret@kavri.test", "alice:***@kavri.test"},
           {"http://alice:s3/cr#et@kavri.test", "http://alice:***@kavri.test"},
           // Mistyped: the password is hidden all the same.
           {"http:/alice:s3cret@kavri.test", "http:/alice:***@kavri.test"},
           {"http:///alice:s3cret@kavri.test", "http:///alice:***@kavri.test"},
           {"http//alice:s3cret@kavri.test", "http//alice:***@kavri.test"},
           {" http://alice:s3cret@kavri.test", " http://alice:***@kavri.test"},
           {"\thttp://alice:s3/cret@kavri.test", "\\thttp://alice:***@kavri.test"},
       }) {
    // The token is the only credential: a password in the host is refused
    // before the token prompt and before any request.
    const std::string error = "invalid host \"" + shown +
                              "\": remove the user name and password, the token is the credential";
    cases.push_back({.name = "user information in the host flag " + given,
                     .args = {"auth", "login", "--host", given},
                     .input = {"tok\n"},
                     .config = kHandEdited,
                     .error = error,
                     .inputUnread = true});
    if (given.front() == ' ' || given.front() == '\t')
      continue;  // an answer is trimmed
    cases.push_back({.name = "user information in the host answer " + given,
                     .args = {"auth", "login", "--token", "tok"},
                     .input = {given + "\n"},
                     .config = std::nullopt,
                     .out = kHostPrompt,
                     .error = error});
  }
  fakes::Check(cases);
}

// Odd typos of a host with a password: whatever is reported, no piece of the
// password shows, and nothing is stored.
TEST(AuthLogin, NeverShowsAPasswordTypedIntoTheHost) {
  const std::string removeIt = ": remove the user name and password, the token is the credential";
  const std::string typo5 = "http://x/alice:hunter2@127.0.0.1:8080";
  const Case cases[] = {
      {.name = "%40 for @",
       .args = {"auth", "login", "--host", "http://alice:hunter2%40127.0.0.1:8080", "--token",
                "tok"},
       .config = std::nullopt,
       .error = "authentication failed: parse \"http://alice:***%40127.0.0.1:8080/api/v1/user\": "
                "invalid character \":\" in host name"},
      {.name = "user information last",
       .args = {"auth", "login", "--host", "http://127.0.0.1:8080@alice:hunter2", "--token", "tok"},
       .config = std::nullopt,
       .error = "invalid host \"http://127.0.0.1:***@alice:***\"" + removeIt},
      {.name = "%3A for :",
       .args = {"auth", "login", "--host", "http://alice%3Ahunter2@127.0.0.1:8080", "--token",
                "tok"},
       .config = std::nullopt,
       .error = "invalid host \"http://alice%3A***@127.0.0.1:8080\"" + removeIt},
      {.name = "no @ at all",
       .args = {"auth", "login", "--host", "http://alice:hunter2", "--token", "tok"},
       .config = std::nullopt,
       .error = "authentication failed: parse \"http://alice:***/api/v1/user\": invalid port "
                "after host"},
      {.name = "after a slash",
       .args = {"auth", "login", "--host", typo5, "--token", "tok"},
       .config = std::nullopt,
       .replies = {Failure{"lookup x: no such host"}},
       .sent = {GetUser(typo5, "tok")},
       .error = "authentication failed: Get \"http://x/alice:***@127.0.0.1:8080/api/v1/user\": "
                "lookup x: no such host"},
  };
  fakes::Check(cases);
}

TEST(AuthLogin, SaveFailsAfterTheCheck) {
  const std::string url = "https://kavri.test";
  FakeWorld probe;
  const std::string dir = config::Dir(probe.env);
  const std::string path = probe.ConfigPath();
  const Case cases[] = {
      {.name = "mkdir",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .config = kHandEdited,
       .replies = {{200, R"({"username": "ann"})"}},
       .saveFailsAt = fakes::FakeFileSystem::Step::kMkdir,
       .sent = {GetUser(url, "tok")},
       .error = "saving config: mkdir " + dir + ": permission denied"},
      {.name = "rename",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .config = kHandEdited,
       .replies = {{200, R"({"username": "ann"})"}},
       .saveFailsAt = fakes::FakeFileSystem::Step::kRename,
       .sent = {GetUser(url, "tok")},
       .error = "saving config: rename " + path + ".tmp-fake " + path + ": input/output error",
       .saved = Saved{kHandEdited, {Change::kMkdir}}},
  };
  fakes::Check(cases);
}

TEST(AuthLogout, RemovesTheFileWithoutReadingIt) {
  const std::string out = "Logged out.\n";
  const Case cases[] = {
      {.name = "logged in",
       .args = {"auth", "logout"},
       .config = StoredConfig("https://kavri.test", "tok"),
       .out = out,
       .saved = Saved{std::nullopt, {Change::kRemove, Change::kRemoveTemporaries}},
       .inputUnread = true},
      {.name = "no file: a second logout",
       .args = {"auth", "logout"},
       .config = std::nullopt,
       .out = out,
       .saved = Saved{std::nullopt, {Change::kRemoveTemporaries}}},
      {.name = "broken file, arguments ignored",
       .args = {"auth", "logout", "ignored", "args"},
       .config = "{not json",
       .out = out,
       .saved = Saved{std::nullopt, {Change::kRemove, Change::kRemoveTemporaries}}},
  };
  fakes::Check(cases);
}

TEST(AuthLogout, ReportsAFailedRemovalUnchanged) {
  fakes::Check({.name = "a file that cannot go",
                .args = {"auth", "logout"},
                .removeFails = "directory not empty",
                .error = "remove " + FakeWorld().ConfigPath() + ": directory not empty",
                .saved = Saved{StoredConfig(), {Change::kRemoveTemporaries}}});
}

TEST(AuthStatus, ReportsTheStoredTokenOnItsOwnLine) {
  const std::string url = "https://kavri.test";
  const std::string ann = R"({"username": "ann"})";
  const Case cases[] = {
      {.name = "no file",
       .args = {"auth", "status"},
       .config = std::nullopt,
       .out = "Not logged in.\n"},
      {.name = "empty token",
       .args = {"auth", "status"},
       .config = StoredConfig(url, ""),
       .out = "Not logged in.\n"},
      {.name = "token accepted, arguments ignored",
       .args = {"auth", "status", "extra"},
       .config = StoredConfig(url, "tok"),
       .replies = {{200, ann}},
       .sent = {GetUser(url, "tok")},
       .out = "Logged in to " + url + " as ann\n"},
      {.name = "token revoked",
       .args = {"auth", "status"},
       .config = StoredConfig(url, "old"),
       .replies = {{401, R"({"Error": "revoked"})"}},
       .sent = {GetUser(url, "old")},
       .out = "Token invalid: " + fakes::ServiceMessage(401, R"({"Error": "revoked"})") + "\n"},
      {.name = "server unreachable",
       .args = {"auth", "status"},
       .config = StoredConfig(url, "tok"),
       .replies = {Failure{"connection refused"}},
       .sent = {GetUser(url, "tok")},
       .out = "Token invalid: Get \"" + url + "/api/v1/user\": connection refused\n"},
      {.name = "token without a host",
       .args = {"auth", "status"},
       .config = StoredConfig("", "tok"),
       .out = "Token invalid: Get \"/api/v1/user\": unsupported protocol scheme \"\"\n"},
      {.name = "stored user information is neither sent nor shown",
       .args = {"auth", "status"},
       .config = StoredConfig("https://alice:s3cret@kavri.test", "tok"),
       .replies = {{200, ann}},
       .sent = {GetUser(url, "tok")},
       .out = "Logged in to " + url + " as ann\n"},
      {.name = "stored user information is not shown when the request fails",
       .args = {"auth", "status"},
       .config = StoredConfig("alice:s3/cret@kavri.test", "tok"),
       .out = "Token invalid: Get \"kavri.test/api/v1/user\": unsupported protocol scheme "
              "\"\"\n"},
  };
  fakes::Check(cases);
}

}  // namespace
}  // namespace kavri::cmd
