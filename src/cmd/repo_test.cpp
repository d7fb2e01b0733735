// Repository commands run through the command tree in a fake world: each case
// gives the stored configuration and the service's replies, and checks every
// request sent, both output streams, the result, the programs run and the
// configuration file afterwards.
#include "cmd/repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/cases.h"
#include "testing/fake_world.h"

namespace kavri::fakes {

// Shows a program run readably in failure messages.
[[maybe_unused]] static void PrintTo(const FakeProcess::Run& run, std::ostream* os) {
  *os << run.program;
  for (const std::string& arg : run.args)
    *os << " [" << arg << "]";
}

}  // namespace kavri::fakes

namespace kavri::cmd {
namespace {

using fakes::ErrorReport;
using fakes::FakeProcess;
using fakes::FakeWorld;
using fakes::kTestHost;
using fakes::Reply;
using fakes::RunCommand;
using fakes::StoredConfig;

// A request as Describe shows it, with the headers sorted by name.
std::string Shown(client::HttpRequest request) {
  std::ranges::sort(request.headers, {}, &client::Header::name);
  return fakes::Describe(request);
}

// A request as the client should send it to `base` + "/api/v1" + `path`.
std::string Sent(std::string_view method, std::string_view path,
                 std::optional<std::string_view> body = std::nullopt,
                 std::string_view base = kTestHost, std::string_view token = "tok") {
  std::string text =
      std::string(method) + " " + std::string(base) + "/api/v1" + std::string(path) + "\n";
  if (!token.empty())
    text += "Authorization: Bearer " + std::string(token) + "\n";
  if (body)
    text += "Content-Type: application/json\n\n" + std::string(*body);
  return text;
}

// A repository as the service sends it; `tail` adds members.
std::string Repo(std::string_view owner = "alice", std::string_view name = "tools",
                 std::string_view visibility = "private", std::string_view tail = "") {
  return R"({"id":"7","owner_id":"1","org_id":null,"owner_username":")" + std::string(owner) +
         R"(","name":")" + std::string(name) + R"(","visibility":")" + std::string(visibility) +
         R"(","default_branch":"main","created_at":"2026-01-02T03:04:05Z","pushed_at":null)" +
         std::string(tail) + "}";
}

constexpr std::string_view kListUsage =
    "Usage:\n  kavri repo list [flags]\n\nFlags:\n  -h, --help   help for list\n";
constexpr std::string_view kCreateUsage =
    "Usage:\n  kavri repo create <name> [flags]\n\nFlags:\n"
    "  -d, --description string   Repository description\n"
    "  -h, --help                 help for create\n"
    "  -o, --org string           Create under organization\n"
    "  -v, --visibility string    Visibility: private, link_only, public (default \"private\")\n";
constexpr std::string_view kViewUsage =
    "Usage:\n  kavri repo view <owner/repo> [flags]\n\nFlags:\n  -h, --help   help for view\n";
constexpr std::string_view kCloneUsage =
    "Usage:\n  kavri repo clone <owner/repo> [flags]\n\nFlags:\n  -h, --help   help for clone\n";
constexpr std::string_view kSetVisibilityUsage =
    "Usage:\n  kavri repo set-visibility <owner/repo> <private|public|link_only> [flags]\n\n"
    "Flags:\n  -h, --help   help for set-visibility\n";
constexpr std::string_view kLinkUsage =
    "Usage:\n  kavri repo link <owner/repo> [flags]\n\nFlags:\n  -h, --help   help for link\n";
constexpr std::string_view kForkUsage =
    "Usage:\n  kavri repo fork <owner/repo> [flags]\n\nFlags:\n"
    "  -h, --help          help for fork\n"
    "  -n, --name string   Name for the forked repository\n"
    "  -o, --org string    Fork to organization\n";
constexpr std::string_view kDeleteUsage =
    "Usage:\n  kavri repo delete <owner/repo> [flags]\n\nFlags:\n"
    "  -h, --help   help for delete\n"
    "      --yes    Skip confirmation\n";

struct Case {
  std::string name{};
  std::vector<std::string> args{};
  std::vector<Reply> replies{};
  std::vector<std::string> sent{};  ///< as Sent() writes them
  std::string out{};
  std::string err{};
  bool ok = true;
  std::optional<std::string> config =
      StoredConfig();                     ///< the file before and after; none when empty
  std::vector<FakeProcess::Run> runs{};   ///< programs started
  std::optional<std::string> gitFails{};  ///< the process runner's error
};

void RunCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.config)
      w.files.Put(w.ConfigPath(), *c.config);
    fakes::QueueReplies(w, c.replies);
    if (c.gitFails)
      w.process.runFailure = Error{*c.gitFails, ErrorKind::kOther};

    const Status run = RunCommand(w, c.args);

    EXPECT_EQ(run.has_value(), c.ok) << (run ? "" : run.error().message);
    EXPECT_EQ(w.out.text, c.out);
    EXPECT_EQ(w.err.text, c.err);
    std::vector<std::string> sent;
    for (const client::HttpRequest& request : w.transport.Requests())
      sent.push_back(Shown(request));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(w.process.runs, c.runs);
    EXPECT_EQ(w.files.Content(w.ConfigPath()), c.config);
    EXPECT_EQ(w.files.log, std::vector<std::string>{});
  }
}

TEST(RepoList, Cases) {
  const std::string rows = "[" + Repo("alice", "zeta", "private", R"(,"description":"Made last")") +
                           "," + Repo("acme", "x", "link_only", R"(,"link_token":"t")") + "," +
                           Repo("zoë", "çava", "public", R"(,"description":"Ünïcode")") + "]";
  const Case cases[] = {
      {.name = "null is an empty list",
       .args = {"repo", "list"},
       .replies = {{200, "null"}},
       .sent = {Sent("GET", "/repos")},
       .out = "No repositories.\n"},
      {.name = "an empty array, extra arguments ignored",
       .args = {"repo", "list", "extra", "words"},
       .replies = {{200, "[]"}},
       .sent = {Sent("GET", "/repos")},
       .out = "No repositories.\n"},
      // Order as received, widths in code points, an empty last cell keeps
      // the padding of the column before it.
      {.name = "table",
       .args = {"repo", "list"},
       .replies = {{200, rows}},
       .sent = {Sent("GET", "/repos")},
       .out = "NAME        VISIBILITY  DESCRIPTION\n"
              "alice/zeta  private     Made last\n"
              "acme/x      link_only   \n"
              "zoë/çava    public      Ünïcode\n"},
      {.name = "no configuration: default host, no credentials",
       .args = {"repo", "list"},
       .replies = {{200, "[]"}},
       .sent = {Sent("GET", "/repos", std::nullopt, config::DefaultHost, "")},
       .out = "No repositories.\n",
       .config = std::nullopt},
      {.name = "service error with a message",
       .args = {"repo", "list"},
       .replies = {{401, R"({"error":"invalid token"})"}},
       .sent = {Sent("GET", "/repos")},
       .err = ErrorReport("invalid token (HTTP 401)", kListUsage),
       .ok = false},
      {.name = "an object where a list belongs",
       .args = {"repo", "list"},
       .replies = {{200, Repo()}},
       .sent = {Sent("GET", "/repos")},
       .err = ErrorReport("json: cannot read object into list", kListUsage),
       .ok = false},
      // Rows are made while the list is read, and the line break lays out the
      // rows before it at once; still no row is printed when the read fails.
      {.name = "a wrong type in the last element prints nothing",
       .args = {"repo", "list"},
       .replies = {{200, "[" + Repo("alice", "a", "public", R"(,"description":"two\nlines")") +
                             "," + Repo() + "," + R"({"name":"z","pushed_at":1})" + "]"}},
       .sent = {Sent("GET", "/repos")},
       .err = ErrorReport(R"(json: cannot read number into text field "pushed_at")", kListUsage),
       .ok = false},
      {.name = "a syntax error after the last element prints nothing",
       .args = {"repo", "list"},
       .replies = {{200, "[" + Repo() + "," + Repo() + "]]"}},
       .sent = {Sent("GET", "/repos")},
       .err = ErrorReport("invalid character ']' after top-level value", kListUsage),
       .ok = false},
  };
  RunCases(cases);
}

TEST(RepoCreate, Cases) {
  const Case cases[] = {
      {.name = "defaults",
       .args = {"repo", "create", "tools"},
       .replies = {{201, Repo()}},
       .sent = {Sent("POST", "/repos",
                     R"({"description":"","name":"tools","visibility":"private"})")},
       .out =
           "Created alice/tools (private)\nClone: git clone https://kavri.test/alice/tools.git\n"},
      // The organization goes into the path only; the output follows the
      // returned record, not the arguments.
      {.name = "under an organization",
       .args = {"repo", "create", "tools", "--org", "acme", "-d", "<Tools> & co"},
       .replies = {{201, Repo("acme", "Tools", "public")}},
       .sent = {Sent("POST", "/orgs/acme/repos",
                     R"({"description":"\u003cTools\u003e \u0026 co","name":"tools",)"
                     R"("visibility":"private"})")},
       .out = "Created acme/Tools (public)\nClone: git clone https://kavri.test/acme/Tools.git\n"},
      // An empty organization posts to the user's repositories; the
      // visibility is the service's to judge.
      {.name = "empty org, unchecked visibility",
       .args = {"repo", "create", "tools", "--org=", "-v", "Public"},
       .replies = {{422, R"({"error":"bad visibility"})"}},
       .sent = {Sent("POST", "/repos",
                     R"({"description":"","name":"tools","visibility":"Public"})")},
       .err = ErrorReport("bad visibility (HTTP 422)", kCreateUsage),
       .ok = false},
      {.name = "no name",
       .args = {"repo", "create"},
       .err = ErrorReport("accepts 1 arg(s), received 0", kCreateUsage),
       .ok = false},
  };
  RunCases(cases);
}

TEST(RepoView, Cases) {
  const std::string described =
      R"({"owner_username":"alice","name":"tools","description":"Build tools",)"
      R"("visibility":"public","default_branch":"trunk"})";
  const Case cases[] = {
      {.name = "with a description",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{200, described}},
       .sent = {Sent("GET", "/repos/alice/tools")},
       .out = "alice/tools\n  Build tools\n  Visibility: public\n  Branch: trunk\n"
              "  Clone: git clone https://kavri.test/alice/tools.git\n"},
      {.name = "without a description: four lines",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{200, Repo()}},
       .sent = {Sent("GET", "/repos/alice/tools")},
       .out = "alice/tools\n  Visibility: private\n  Branch: main\n"
              "  Clone: git clone https://kavri.test/alice/tools.git\n"},
      {.name = "a reference without a slash, no token stored",
       .args = {"repo", "view", "noslash"},
       .replies = {{404, R"({"error":"repository not found"})"}},
       .sent = {Sent("GET", "/repos/noslash", std::nullopt, kTestHost, "")},
       .err = ErrorReport("repository not found (HTTP 404)", kViewUsage),
       .ok = false,
       .config = StoredConfig(kTestHost, "")},
      {.name = "error status with an empty body",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{404, ""}},
       .sent = {Sent("GET", "/repos/alice/tools")},
       .err = ErrorReport("HTTP 404: ", kViewUsage),
       .ok = false},
      {.name = "error status with an unusable error member",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{500, "{\"error\": \"\"}\n"}},
       .sent = {Sent("GET", "/repos/alice/tools")},
       .err = ErrorReport("HTTP 500: {\"error\": \"\"}\n", kViewUsage),
       .ok = false},
      {.name = "the exchange fails",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{0, "connect: connection refused"}},
       .sent = {Sent("GET", "/repos/alice/tools")},
       .err =
           ErrorReport("Get \"https://kavri.test/api/v1/repos/alice/tools\": connect: connection "
                       "refused",
                       kViewUsage),
       .ok = false},
  };
  RunCases(cases);
}

TEST(RepoClone, Cases) {
  using Runs = std::vector<FakeProcess::Run>;
  const Case cases[] = {
      {.name = "stored host, token unused",
       .args = {"repo", "clone", "alice/tools"},
       .runs = Runs{{"git", {"clone", "https://kavri.test/alice/tools.git"}}}},
      {.name = "no configuration: default host",
       .args = {"repo", "clone", "alice/tools"},
       .config = std::nullopt,
       .runs = Runs{{"git", {"clone", std::string(config::DefaultHost) + "/alice/tools.git"}}}},
      {.name = "reference as typed, trailing slash kept",
       .args = {"repo", "clone", "a b/c?d#e"},
       .config = StoredConfig("http://h/"),
       .runs = Runs{{"git", {"clone", "http://h//a b/c?d#e.git"}}}},
      // git would keep a password in the clone's configuration.
      {.name = "user information left out",
       .args = {"repo", "clone", "alice/tools"},
       .config = StoredConfig("http://alice:s3/cret@h:8080"),
       .runs = Runs{{"git", {"clone", "http://h:8080/alice/tools.git"}}}},
      {.name = "git fails",
       .args = {"repo", "clone", "alice/tools"},
       .err = ErrorReport("exit status 128", kCloneUsage),
       .ok = false,
       .runs = Runs{{"git", {"clone", "https://kavri.test/alice/tools.git"}}},
       .gitFails = "exit status 128"},
      {.name = "dot segments refused before git runs",
       .args = {"repo", "clone", "a/.."},
       .err = ErrorReport(R"(invalid path "a/..": "." and ".." segments are not allowed)",
                          kCloneUsage),
       .ok = false},
  };
  RunCases(cases);
}

TEST(RepoSetVisibility, Cases) {
  const std::string_view path = "/repos/alice/tools";
  const std::string linkOnly = Sent("PATCH", path, R"({"visibility":"link_only"})");
  std::vector<Case> cases = {
      {.name = "link_only with a token",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .replies = {{200, Repo("alice", "tools", "link_only", R"(,"link_token":"ab12")")}},
       .sent = {linkOnly},
       .out = "alice/tools visibility set to link_only\n"
              "Share URL: https://kavri.test/alice/ab12\n"},
      {.name = "link_only without a token: one line, success",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .replies = {{200, Repo("alice", "tools", "link_only", R"(,"link_token":null)")}},
       .sent = {linkOnly},
       .out = "alice/tools visibility set to link_only\n"},
      {.name = "an empty token is a token",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .replies = {{200, Repo("alice", "tools", "link_only", R"(,"link_token":"")")}},
       .sent = {linkOnly},
       .out = "alice/tools visibility set to link_only\nShare URL: https://kavri.test/alice/\n"},
      {.name = "prints what the service answered",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .replies = {{200, Repo("bob", "kit", "public", R"(,"link_token":"ab12")")}},
       .sent = {linkOnly},
       .out = "bob/kit visibility set to public\n"},
      {.name = "service error",
       .args = {"repo", "set-visibility", "alice/tools", "public"},
       .replies = {{403, R"({"error":"no permission"})"}},
       .sent = {Sent("PATCH", path, R"({"visibility":"public"})")},
       .err = ErrorReport("no permission (HTTP 403)", kSetVisibilityUsage),
       .ok = false},
  };
  for (const char* value : {"Public", "link-only", " private", "public ", ""}) {
    cases.push_back({.name = std::string("invalid value '") + value + "'",
                     .args = {"repo", "set-visibility", "alice/tools", value},
                     .err = ErrorReport("invalid visibility: " + std::string(value) +
                                            " (must be private, public, or "
                                            "link_only)",
                                        kSetVisibilityUsage),
                     .ok = false});
  }
  RunCases(cases);
}

TEST(RepoLink, Cases) {
  const std::string get = Sent("GET", "/repos/alice/tools");
  const Case cases[] = {
      {.name = "share URL",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, Repo("alice", "tools", "link_only", R"(,"link_token":"ab12")")}},
       .sent = {get},
       .out = "https://kavri.test/alice/ab12\n"},
      {.name = "an empty token is a token",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, Repo("alice", "tools", "link_only", R"(,"link_token":"")")}},
       .sent = {get},
       .out = "https://kavri.test/alice/\n"},
      {.name = "not link-only",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, Repo("alice", "tools", "public", R"(,"link_token":"ab12")")}},
       .sent = {get},
       .err = ErrorReport("alice/tools is not a link-only repository (visibility: public)",
                          kLinkUsage),
       .ok = false},
      {.name = "missing token",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, Repo("alice", "tools", "link_only")}},
       .sent = {get},
       .err = ErrorReport("no link token found for alice/tools", kLinkUsage),
       .ok = false},
      {.name = "null token",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, Repo("alice", "tools", "link_only", R"(,"link_token":null)")}},
       .sent = {get},
       .err = ErrorReport("no link token found for alice/tools", kLinkUsage),
       .ok = false},
      {.name = "service error",
       .args = {"repo", "link", "alice/none"},
       .replies = {{404, R"({"error":"repository not found: alice/none"})"}},
       .sent = {Sent("GET", "/repos/alice/none")},
       .err = ErrorReport("repository not found: alice/none (HTTP 404)", kLinkUsage),
       .ok = false},
  };
  RunCases(cases);
}

TEST(RepoFork, Cases) {
  const std::string_view path = "/repos/alice/tools/forks";
  const Case cases[] = {
      {.name = "no flags: an empty object",
       .args = {"repo", "fork", "alice/tools"},
       .replies = {{201, Repo("bob")}},
       .sent = {Sent("POST", path, "{}")},
       .out = "Forked to bob/tools\nClone: git clone https://kavri.test/bob/tools.git\n"},
      {.name = "name and organization",
       .args = {"repo", "fork", "alice/tools", "-n", "copy", "--org=acme"},
       .replies = {{201, Repo("acme", "copy")}},
       .sent = {Sent("POST", path, R"({"name":"copy","org":"acme"})")},
       .out = "Forked to acme/copy\nClone: git clone https://kavri.test/acme/copy.git\n"},
      {.name = "an empty name is left out",
       .args = {"repo", "fork", "alice/tools", "--name", "", "-o", "acme"},
       .replies = {{404, R"({"error":"organization not found"})"}},
       .sent = {Sent("POST", path, R"({"org":"acme"})")},
       .err = ErrorReport("organization not found (HTTP 404)", kForkUsage),
       .ok = false},
  };
  RunCases(cases);
}

TEST(RepoDelete, Cases) {
  const std::string del = Sent("DELETE", "/repos/alice/tools");
  const std::string hint = "Delete alice/tools? This cannot be undone. Use --yes to confirm.\n";
  const Case cases[] = {
      {.name = "without --yes: the hint only",
       .args = {"repo", "delete", "alice/tools"},
       .out = hint},
      {.name = "--yes=false",
       .args = {"repo", "delete", "alice/tools", "--yes=false"},
       .out = hint},
      {.name = "deleted",
       .args = {"repo", "delete", "alice/tools", "--yes"},
       .replies = {{204, ""}},
       .sent = {del},
       .out = "Deleted alice/tools\n"},
      {.name = "the body of a success is not read",
       .args = {"repo", "delete", "--yes", "alice/tools"},
       .replies = {{200, "not json"}},
       .sent = {del},
       .out = "Deleted alice/tools\n"},
      {.name = "service error",
       .args = {"repo", "delete", "alice/tools", "--yes"},
       .replies = {{403, R"({"error":"no permission"})"}},
       .sent = {del},
       .err = ErrorReport("no permission (HTTP 403)", kDeleteUsage),
       .ok = false},
      // Behind a proxy that resolves dot segments this would delete a key.
      {.name = "dot segments never leave",
       .args = {"repo", "delete", "alice/../../user/ssh-keys/8", "--yes"},
       .err = ErrorReport(R"(invalid path "/repos/alice/../../user/ssh-keys/8": "." )"
                          R"(and ".." segments are not allowed)",
                          kDeleteUsage),
       .ok = false},
  };
  RunCases(cases);
}

// A configuration that cannot be decoded fails every command before any
// request, program or other check.
TEST(RepoCommands, BrokenConfigurationComesFirst) {
  const std::pair<std::vector<std::string>, std::string_view> commands[] = {
      {{"repo", "list"}, kListUsage},
      {{"repo", "create", "x"}, kCreateUsage},
      {{"repo", "view", "a/b"}, kViewUsage},
      {{"repo", "clone", "a/b"}, kCloneUsage},
      {{"repo", "set-visibility", "a/b", "Public"}, kSetVisibilityUsage},
      {{"repo", "link", "a/b"}, kLinkUsage},
      {{"repo", "fork", "a/b"}, kForkUsage},
      {{"repo", "delete", "a/b"}, kDeleteUsage},
  };
  std::vector<Case> cases;
  for (const auto& [args, usage] : commands) {
    cases.push_back({.name = args[1],
                     .args = args,
                     .err = ErrorReport("unexpected end of JSON input", usage),
                     .ok = false,
                     .config = "{"});
  }
  RunCases(cases);
}

// URLs are built from the stored host as it is, except that its user
// information is never sent nor shown.
TEST(RepoCommands, StoredHostShapesEveryUrl) {
  const std::string slash = StoredConfig("https://kavri.test/");
  const std::string password = StoredConfig("https://alice:s3%2Fcret@kavri.test");
  const std::string linkOnly = Repo("alice", "tools", "link_only", R"(,"link_token":"t")");
  const Case cases[] = {
      {.name = "view, trailing slash",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{200, Repo()}},
       .sent = {Sent("GET", "/repos/alice/tools", std::nullopt, "https://kavri.test/")},
       .out = "alice/tools\n  Visibility: private\n  Branch: main\n"
              "  Clone: git clone https://kavri.test//alice/tools.git\n",
       .config = slash},
      {.name = "create, trailing slash",
       .args = {"repo", "create", "tools"},
       .replies = {{201, Repo()}},
       .sent = {Sent("POST", "/repos",
                     R"({"description":"","name":"tools","visibility":"private"})",
                     "https://kavri.test/")},
       .out =
           "Created alice/tools (private)\nClone: git clone https://kavri.test//alice/tools.git\n",
       .config = slash},
      {.name = "set-visibility, trailing slash",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .replies = {{200, linkOnly}},
       .sent = {Sent("PATCH", "/repos/alice/tools", R"({"visibility":"link_only"})",
                     "https://kavri.test/")},
       .out = "alice/tools visibility set to link_only\nShare URL: https://kavri.test//alice/t\n",
       .config = slash},
      {.name = "link, trailing slash",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, linkOnly}},
       .sent = {Sent("GET", "/repos/alice/tools", std::nullopt, "https://kavri.test/")},
       .out = "https://kavri.test//alice/t\n",
       .config = slash},
      {.name = "fork, user information",
       .args = {"repo", "fork", "alice/tools"},
       .replies = {{201, Repo("bob")}},
       .sent = {Sent("POST", "/repos/alice/tools/forks", "{}")},
       .out = "Forked to bob/tools\nClone: git clone https://kavri.test/bob/tools.git\n",
       .config = password},
      {.name = "set-visibility, user information",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .replies = {{200, linkOnly}},
       .sent = {Sent("PATCH", "/repos/alice/tools", R"({"visibility":"link_only"})")},
       .out = "alice/tools visibility set to link_only\nShare URL: https://kavri.test/alice/t\n",
       .config = password},
      {.name = "link, user information",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, linkOnly}},
       .sent = {Sent("GET", "/repos/alice/tools")},
       .out = "https://kavri.test/alice/t\n",
       .config = password},
  };
  RunCases(cases);
}

// Only the table of `repo list` reports a failed write; every other command
// ignores the outcome of its writes.
TEST(RepoCommands, UnwritableOutput) {
  const std::string linkOnly = Repo("alice", "tools", "link_only", R"(,"link_token":"t")");
  const struct {
    std::vector<std::string> args;
    std::string reply;  // empty: no request
    bool ok;
  } cases[] = {
      {{"repo", "list"}, "[" + Repo() + "]", false},
      {{"repo", "list"}, "[]", true},
      {{"repo", "create", "tools"}, Repo(), true},
      {{"repo", "view", "alice/tools"}, Repo(), true},
      {{"repo", "set-visibility", "alice/tools", "link_only"}, linkOnly, true},
      {{"repo", "link", "alice/tools"}, linkOnly, true},
      {{"repo", "fork", "alice/tools"}, Repo(), true},
      {{"repo", "delete", "alice/tools"}, "", true},
      {{"repo", "delete", "alice/tools", "--yes"}, "{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 3 ? " " + c.args[3] : "") + " " + c.reply);
    FakeWorld w;
    w.LogIn();
    w.out.failure = Error{"write /dev/stdout: broken pipe", ErrorKind::kOther};
    if (!c.reply.empty())
      w.transport.Reply(200, c.reply);
    const Status run = RunCommand(w, c.args);
    EXPECT_EQ(run.has_value(), c.ok);
    EXPECT_EQ(w.err.text, c.ok ? "" : ErrorReport("write /dev/stdout: broken pipe", kListUsage));
    EXPECT_EQ(w.transport.Requests().size(), c.reply.empty() ? 0u : 1u);
  }
}

}  // namespace
}  // namespace kavri::cmd
