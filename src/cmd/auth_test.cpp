// Authentication commands run through the command tree in a fake world.
#include "cmd/auth.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/root.h"
#include "cmdline/run.h"
#include "config/config.h"
#include "testing/cases.h"
#include "testing/fake_world.h"

namespace kavri::cmd {
namespace {

using fakes::FakeWorld;
using fakes::GetUser;
using fakes::Reply;
using fakes::RunCommand;
using fakes::Sent;
using fakes::StoredConfig;

const std::string kDefault(config::DefaultHost);
const std::string kHostPrompt = "Kavri host (e.g. " + kDefault + "): ";
const std::string kTokenPrompt = "Personal access token: ";

// A configuration written by hand, for another host: any byte changed shows.
const std::string kHandEdited =
    "{\"token\":\"old-token\", \"host\" : \"https://elsewhere.example\"}\n";

const char* const kLoginUsage =
    "Usage:\n"
    "  kavri auth login [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help           help for login\n"
    "      --host string    Kavri server URL\n"
    "      --token string   Personal access token\n";
const char* const kLogoutUsage =
    "Usage:\n"
    "  kavri auth logout [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for logout\n";
const char* const kStatusUsage =
    "Usage:\n"
    "  kavri auth status [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for status\n";

struct Case {
  std::string name{};
  std::vector<std::string> args{};
  std::vector<std::string> input{};     // standard input, one chunk per read
  std::optional<std::string> before{};  // the configuration file; none: no file
  std::vector<Reply> replies{};
  std::vector<Sent> sent{};
  std::string out{};
  std::string error{};                 // the reported message; empty: success
  std::optional<std::string> after{};  // the configuration file afterwards
  std::vector<std::string> changes{};  // "mkdir", "replace", "remove", "temporaries"
  bool readsInput = true;
};

// Runs each case through the command tree and checks everything it shows.
void Check(const std::vector<Case>& cases, const char* usage) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    w.in.chunks = c.input;
    if (c.before)
      w.files.Put(w.ConfigPath(), *c.before);
    fakes::QueueReplies(w, c.replies);

    const Status run = RunCommand(w, c.args);

    fakes::ExpectRun(w, run, c.sent, c.out, c.error, usage);
    EXPECT_EQ(w.files.Content(w.ConfigPath()), c.after);
    std::vector<std::string> changes;
    for (const std::string& change : c.changes) {
      if (change == "mkdir")
        changes.push_back("mkdir " + config::Dir(w.env) + " 0700");
      else if (change == "replace")
        changes.push_back("replace " + w.ConfigPath() + " 0600");
      else if (change == "remove")
        changes.push_back("remove " + w.ConfigPath());
      else
        changes.push_back("remove temporaries of " + w.ConfigPath());
    }
    EXPECT_EQ(w.files.log, changes);
    if (!c.readsInput) {
      EXPECT_EQ(w.in.reads, 0u);
    }
  }
}

TEST(AuthLogin, PromptsChecksTheTokenAndStoresTheConfiguration) {
  FakeWorld w;
  w.in.chunks = {"https://kavri.test\n", " s3cret \n"};
  w.in.terminal = true;
  w.transport.Reply(200, R"({"username": "ann"})");
  ASSERT_TRUE(RunCommand(w, {"auth", "login"}));
  EXPECT_EQ(w.out.text, "Kavri host (e.g. " + std::string(config::DefaultHost) +
                            "): Personal access token: \nLogged in as ann\n");
  EXPECT_EQ(w.in.events, (std::vector<std::string>{"hide", "restore"}));
  ASSERT_EQ(w.transport.Requests().size(), 1u);
  EXPECT_EQ(w.transport.Requests()[0].url, "https://kavri.test/api/v1/user");
  EXPECT_EQ(w.files.log, (std::vector<std::string>{"mkdir " + config::Dir(w.env) + " 0700",
                                                   "replace " + w.ConfigPath() + " 0600"}));
  EXPECT_EQ(w.files.Content(w.ConfigPath()),
            "{\n  \"host\": \"https://kavri.test\",\n  \"token\": \"s3cret\"\n}");
}

TEST(AuthLogin, StoresTheCredentialsOnlyOnceTheServiceAcceptsThem) {
  const std::string url = "https://kavri.test";
  const std::string ann = R"({"id": "1", "username": "ann", "display_name": "Ann"})";
  const std::string greeting = "Logged in as ann\n";
  Check(
      {
          {.name = "both flags: no prompt, input never read",
           .args = {"auth", "login", "--host", url, "--token", "tok"},
           .input = {"https://wrong.test\nwrong\n"},
           .replies = {{200, ann}},
           .sent = {GetUser(url, "tok")},
           .out = greeting,
           .after = StoredConfig(url, "tok"),
           .changes = {"mkdir", "replace"},
           .readsInput = false},
          {.name = "two answers in one read, with carriage returns",
           .args = {"auth", "login"},
           .input = {url + "\r\nsecret\r\n"},
           .replies = {{200, ann}},
           .sent = {GetUser(url, "secret")},
           .out = kHostPrompt + kTokenPrompt + greeting,
           .after = StoredConfig(url, "secret"),
           .changes = {"mkdir", "replace"}},
          {.name = "answers trimmed of Unicode white space",
           .args = {"auth", "login"},
           .input = {" \t" + url + " \n\u00a0tok\u3000\n"},
           .replies = {{200, ann}},
           .sent = {GetUser(url, "tok")},
           .out = kHostPrompt + kTokenPrompt + greeting,
           .after = StoredConfig(url, "tok"),
           .changes = {"mkdir", "replace"}},
          {.name = "last answer without a line end",
           .args = {"auth", "login"},
           .input = {url + "\n", "to", "k"},
           .replies = {{200, ann}},
           .sent = {GetUser(url, "tok")},
           .out = kHostPrompt + kTokenPrompt + greeting,
           .after = StoredConfig(url, "tok"),
           .changes = {"mkdir", "replace"}},
          {.name = "only the host flag",
           .args = {"auth", "login", "--host", url},
           .input = {"tok\n"},
           .replies = {{200, ann}},
           .sent = {GetUser(url, "tok")},
           .out = kTokenPrompt + greeting,
           .after = StoredConfig(url, "tok"),
           .changes = {"mkdir", "replace"}},
          {.name = "only the token flag, used untrimmed",
           .args = {"auth", "login", "--token", " spaced tok "},
           .input = {url + "\n"},
           .replies = {{200, ann}},
           .sent = {GetUser(url, " spaced tok ")},
           .out = kHostPrompt + greeting,
           .after = StoredConfig(url, " spaced tok "),
           .changes = {"mkdir", "replace"}},
          {.name = "empty host answer: the default host",
           .args = {"auth", "login", "--token", "tok"},
           .input = {" \r\n"},
           .replies = {{200, ann}},
           .sent = {GetUser(kDefault, "tok")},
           .out = kHostPrompt + greeting,
           .after = StoredConfig(kDefault, "tok"),
           .changes = {"mkdir", "replace"}},
          {.name = "end of input at the host prompt: the default host",
           .args = {"auth", "login", "--token", "tok"},
           .replies = {{200, ann}},
           .sent = {GetUser(kDefault, "tok")},
           .out = kHostPrompt + greeting,
           .after = StoredConfig(kDefault, "tok"),
           .changes = {"mkdir", "replace"}},
          {.name = "another host's configuration replaced whole, host used as given",
           .args = {"auth", "login", "--host", url + "/", "--token", "new<&>"},
           .before = kHandEdited,
           .replies = {{200, R"({"username": "bob", "extra": [1, 2]})"}},
           .sent = {GetUser(url + "/", "new<&>")},
           .out = "Logged in as bob\n",
           .after = StoredConfig(url + "/", "new\\u003c\\u0026\\u003e"),
           .changes = {"mkdir", "replace"}},
          {.name = "a broken configuration is no obstacle; arguments are ignored",
           .args = {"auth", "login", "extra", "--host", url, "--token", "tok", "more"},
           .before = "{not json",
           .replies = {{200, ann}},
           .sent = {GetUser(url, "tok")},
           .out = greeting,
           .after = StoredConfig(url, "tok"),
           .changes = {"mkdir", "replace"}},
      },
      kLoginUsage);
}

TEST(AuthLogin, FailuresLeaveTheConfigurationUnchanged) {
  const std::string url = "https://kavri.test";
  const std::string bigAnswer(64 * 1024 + 1, 'x');
  std::vector<Case> cases = {
      {.name = "token refused",
       .args = {"auth", "login", "--host", url, "--token", "bad"},
       .before = kHandEdited,
       .replies = {{401, R"({"error": "invalid token"})"}},
       .sent = {GetUser(url, "bad")},
       .error = "authentication failed: invalid token (HTTP 401)",
       .after = kHandEdited},
      {.name = "service error without a message",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .replies = {{404, ""}},
       .sent = {GetUser(url, "tok")},
       .error = "authentication failed: HTTP 404: "},
      {.name = "service error with a body",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .replies = {{500, "<html>\r\n</html>\n"}},
       .sent = {GetUser(url, "tok")},
       .error = "authentication failed: HTTP 500: <html>^M\n</html>\n"},  // as reported
      {.name = "not a user record",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .replies = {{200, "[]"}},
       .sent = {GetUser(url, "tok")},
       .error = "authentication failed: json: cannot read array into record"},
      {.name = "server unreachable",
       .args = {"auth", "login", "--host", url, "--token", "tok"},
       .before = kHandEdited,
       .replies = {{0, "connection refused"}},
       .sent = {GetUser(url, "tok")},
       .error = "authentication failed: Get \"" + url + "/api/v1/user\": connection refused",
       .after = kHandEdited},
      {.name = "a blank host flag is neither trimmed nor replaced",
       .args = {"auth", "login", "--host", "  ", "--token", "tok"},
       .error = "authentication failed: Get \"  /api/v1/user\": unsupported protocol scheme \"\""},
      {.name = "empty token answer",
       .args = {"auth", "login", "--host", url},
       .input = {"\n"},
       .before = kHandEdited,
       .out = kTokenPrompt,
       .error = "token is required",
       .after = kHandEdited},
      {.name = "blank token answer",
       .args = {"auth", "login", "--host", url},
       .input = {"  \r\n"},
       .out = kTokenPrompt,
       .error = "token is required"},
      {.name = "end of input at the token prompt",
       .args = {"auth", "login"},
       .input = {url + "\n"},
       .before = kHandEdited,
       .out = kHostPrompt + kTokenPrompt,
       .error = "token is required",
       .after = kHandEdited},
      {.name = "host answer too long",
       .args = {"auth", "login"},
       .input = {bigAnswer + "\nnot read\n"},
       .before = kHandEdited,
       .out = kHostPrompt,
       .error = "answer longer than 65536 bytes",
       .after = kHandEdited},
      {.name = "token answer too long",
       .args = {"auth", "login", "--host", url},
       .input = {bigAnswer},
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
                     .before = kHandEdited,
                     .error = error,
                     .after = kHandEdited,
                     .readsInput = false});
    if (given.front() == ' ' || given.front() == '\t')
      continue;  // an answer is trimmed
    cases.push_back({.name = "user information in the host answer " + given,
                     .args = {"auth", "login", "--token", "tok"},
                     .input = {given + "\n"},
                     .out = kHostPrompt,
                     .error = error});
  }
  Check(cases, kLoginUsage);
}

TEST(AuthLogin, SaveFailsAfterTheCheck) {
  using Step = fakes::FakeFileSystem::Step;
  const std::string url = "https://kavri.test";
  struct SaveCase {
    Step step;
    std::vector<std::string> log;
    std::string error;
  };
  FakeWorld probe;
  const std::string dir = config::Dir(probe.env);
  const std::string path = probe.ConfigPath();
  for (const SaveCase& c : std::vector<SaveCase>{
           {Step::kMkdir, {}, "saving config: mkdir " + dir + ": permission denied"},
           {Step::kRename,
            {"mkdir " + dir + " 0700"},
            "saving config: rename " + path + ".tmp-fake " + path + ": input/output error"},
       }) {
    SCOPED_TRACE(c.error);
    FakeWorld w;
    w.files.Put(w.ConfigPath(), kHandEdited);
    w.files.failAt = c.step;
    w.transport.Reply(200, R"({"username": "ann"})");
    const Status run = RunCommand(w, {"auth", "login", "--host", url, "--token", "tok"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, c.error);
    EXPECT_EQ(w.err.text, fakes::ErrorReport(c.error, kLoginUsage));
    EXPECT_EQ(w.out.text, "");
    EXPECT_EQ(w.transport.Requests().size(), 1u);
    EXPECT_EQ(w.files.log, c.log);
    EXPECT_EQ(w.files.Content(w.ConfigPath()), kHandEdited);
  }
}

TEST(AuthLogout, RemovesTheFileWithoutReadingIt) {
  const std::string out = "Logged out.\n";
  Check(
      {
          {.name = "logged in",
           .args = {"auth", "logout"},
           .before = StoredConfig("https://kavri.test", "tok"),
           .out = out,
           .changes = {"remove", "temporaries"},
           .readsInput = false},
          {.name = "no file: a second logout",
           .args = {"auth", "logout"},
           .out = out,
           .changes = {"temporaries"}},
          {.name = "broken file, arguments ignored",
           .args = {"auth", "logout", "ignored", "args"},
           .before = "{not json",
           .out = out,
           .changes = {"remove", "temporaries"}},
      },
      kLogoutUsage);
}

// Fails every removal as the platform reports a file that cannot go.
class UnremovableFiles final : public platform::FileSystem {
 public:
  explicit UnremovableFiles(platform::FileSystem& files) : files_(files) {}
  Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) override {
    return files_.ReadFile(path, maxBytes);
  }
  Status MakeDirAll(const std::string& path, unsigned mode) override {
    return files_.MakeDirAll(path, mode);
  }
  Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) override {
    return files_.WriteFileAtomic(path, data, mode);
  }
  Status RemoveFile(const std::string& path) override {
    return Fail("remove " + path + ": directory not empty");
  }
  void RemoveTempFiles(const std::string& path) override { files_.RemoveTempFiles(path); }

 private:
  platform::FileSystem& files_;
};

TEST(AuthLogout, ReportsAFailedRemovalUnchanged) {
  FakeWorld w;
  w.LogIn();
  UnremovableFiles files(w.files);
  const platform::World fake = w.World();
  const platform::World world{fake.out, fake.err,     fake.in,        files,
                              fake.env, fake.process, fake.transports};
  std::unique_ptr<cmdline::Command> root = NewRootCommand();
  const Status run = cmdline::Run(*root, {"auth", "logout"}, world);
  const std::string error = "remove " + w.ConfigPath() + ": directory not empty";
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message, error);
  EXPECT_EQ(w.out.text, "");
  EXPECT_EQ(w.err.text, fakes::ErrorReport(error, kLogoutUsage));
  EXPECT_TRUE(w.files.Content(w.ConfigPath()).has_value());
}

TEST(AuthStatus, ReportsTheStoredTokenOnItsOwnLine) {
  const std::string url = "https://kavri.test";
  const std::string path = FakeWorld().ConfigPath();
  const std::string ann = R"({"username": "ann"})";
  Check(
      {
          {.name = "no file", .args = {"auth", "status"}, .out = "Not logged in.\n"},
          {.name = "empty token",
           .args = {"auth", "status"},
           .before = StoredConfig(url, ""),
           .out = "Not logged in.\n",
           .after = StoredConfig(url, "")},
          {.name = "token accepted, arguments ignored",
           .args = {"auth", "status", "extra"},
           .before = StoredConfig(url, "tok"),
           .replies = {{200, ann}},
           .sent = {GetUser(url, "tok")},
           .out = "Logged in to " + url + " as ann\n",
           .after = StoredConfig(url, "tok")},
          {.name = "token revoked",
           .args = {"auth", "status"},
           .before = StoredConfig(url, "old"),
           .replies = {{401, R"({"Error": "revoked"})"}},
           .sent = {GetUser(url, "old")},
           .out = "Token invalid: revoked (HTTP 401)\n",
           .after = StoredConfig(url, "old")},
          {.name = "service error without a message",
           .args = {"auth", "status"},
           .before = StoredConfig(url, "tok"),
           .replies = {{502, "bad gateway"}},
           .sent = {GetUser(url, "tok")},
           .out = "Token invalid: HTTP 502: bad gateway\n",
           .after = StoredConfig(url, "tok")},
          {.name = "server unreachable",
           .args = {"auth", "status"},
           .before = StoredConfig(url, "tok"),
           .replies = {{0, "connection refused"}},
           .sent = {GetUser(url, "tok")},
           .out = "Token invalid: Get \"" + url + "/api/v1/user\": connection refused\n",
           .after = StoredConfig(url, "tok")},
          {.name = "token without a host",
           .args = {"auth", "status"},
           .before = StoredConfig("", "tok"),
           .out = "Token invalid: Get \"/api/v1/user\": unsupported protocol scheme \"\"\n",
           .after = StoredConfig("", "tok")},
          {.name = "stored user information is neither sent nor shown",
           .args = {"auth", "status"},
           .before = StoredConfig("https://alice:s3cret@kavri.test", "tok"),
           .replies = {{200, ann}},
           .sent = {GetUser(url, "tok")},
           .out = "Logged in to " + url + " as ann\n",
           .after = StoredConfig("https://alice:s3cret@kavri.test", "tok")},
          {.name = "stored user information is not shown when the request fails",
           .args = {"auth", "status"},
           .before = StoredConfig("alice:s3/cret@kavri.test", "tok"),
           .out = "Token invalid: Get \"kavri.test/api/v1/user\": unsupported protocol scheme "
                  "\"\"\n",
           .after = StoredConfig("alice:s3/cret@kavri.test", "tok")},
          {.name = "configuration not valid JSON",
           .args = {"auth", "status"},
           .before = "{not json",
           .error = "invalid character 'n' looking for beginning of object key string",
           .after = "{not json"},
          {.name = "configuration with a number for the token",
           .args = {"auth", "status"},
           .before = R"({"token": 5})",
           .error = "json: cannot read number into text field \"token\"",
           .after = R"({"token": 5})"},
          {.name = "configuration too large to read",
           .args = {"auth", "status"},
           .before = std::string(2 << 20, ' '),
           .error = "read " + path + ": file too large (over 1 MiB)",
           .after = std::string(2 << 20, ' ')},
      },
      kStatusUsage);
}

}  // namespace
}  // namespace kavri::cmd
