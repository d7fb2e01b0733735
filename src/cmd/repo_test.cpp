// Repository commands run through the command tree in a fake world.
#include "cmd/repo.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/command_case.h"

namespace kavri::cmd {
namespace {

using fakes::Case;
using fakes::Failure;
using fakes::FakeProcess;
using fakes::kTestHost;
using fakes::Request;
using fakes::StoredConfig;

// A repository as the service sends it; `tail` adds members.
std::string Repo(std::string_view owner = "alice", std::string_view name = "tools",
                 std::string_view visibility = "private", std::string_view tail = "") {
  return R"({"id":"7","owner_id":"1","org_id":null,"owner_username":")" + std::string(owner) +
         R"(","name":")" + std::string(name) + R"(","visibility":")" + std::string(visibility) +
         R"(","default_branch":"main","created_at":"2026-01-02T03:04:05Z","pushed_at":null)" +
         std::string(tail) + "}";
}

TEST(RepoList, Cases) {
  const std::string rows = "[" + Repo("alice", "zeta", "private", R"(,"description":"Made last")") +
                           "," + Repo("acme", "x", "link_only", R"(,"link_token":"t")") + "," +
                           Repo("zoë", "çava", "public", R"(,"description":"Ünïcode")") + "]";
  const Case cases[] = {
      {.name = "an empty array, extra arguments ignored",
       .args = {"repo", "list", "extra", "words"},
       .replies = {{200, "[]"}},
       .sent = {Request("GET", "/repos")},
       .out = "No repositories.\n"},
      // Order as received, widths in code points, an empty last cell keeps
      // the padding of the column before it.
      {.name = "table",
       .args = {"repo", "list"},
       .replies = {{200, rows}},
       .sent = {Request("GET", "/repos")},
       .out = "NAME        VISIBILITY  DESCRIPTION\n"
              "alice/zeta  private     Made last\n"
              "acme/x      link_only   \n"
              "zoë/çava    public      Ünïcode\n"},
      {.name = "no configuration: default host, no credentials",
       .args = {"repo", "list"},
       .config = std::nullopt,
       .replies = {{200, "[]"}},
       .sent = {Request("GET", "/repos", std::nullopt, config::DefaultHost, "")},
       .out = "No repositories.\n"},
  };
  fakes::Check(cases);
}

TEST(RepoCreate, Cases) {
  const Case cases[] = {
      {.name = "defaults",
       .args = {"repo", "create", "tools"},
       .replies = {{201, Repo()}},
       .sent = {Request("POST", "/repos",
                        R"({"description":"","name":"tools","visibility":"private"})")},
       .out =
           "Created alice/tools (private)\nClone: git clone https://kavri.test/alice/tools.git\n"},
      // The organization goes into the path only; the output follows the
      // returned record, not the arguments.
      {.name = "under an organization",
       .args = {"repo", "create", "tools", "--org", "acme", "-d", "<Tools> & co"},
       .replies = {{201, Repo("acme", "Tools", "public")}},
       .sent = {Request("POST", "/orgs/acme/repos",
                        R"({"description":"\u003cTools\u003e \u0026 co","name":"tools",)"
                        R"("visibility":"private"})")},
       .out = "Created acme/Tools (public)\nClone: git clone https://kavri.test/acme/Tools.git\n"},
      // An empty organization posts to the user's repositories; the
      // visibility is the service's to judge.
      {.name = "empty org, unchecked visibility",
       .args = {"repo", "create", "tools", "--org=", "-v", "Public"},
       .replies = {{422, R"({"error":"bad visibility"})"}},
       .sent = {Request("POST", "/repos",
                        R"({"description":"","name":"tools","visibility":"Public"})")},
       .error = fakes::ServiceMessage(422, R"({"error":"bad visibility"})")},
  };
  fakes::Check(cases);
}

TEST(RepoView, Cases) {
  const std::string described =
      R"({"owner_username":"alice","name":"tools","description":"Build tools",)"
      R"("visibility":"public","default_branch":"trunk"})";
  const Case cases[] = {
      {.name = "with a description",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{200, described}},
       .sent = {Request("GET", "/repos/alice/tools")},
       .out = "alice/tools\n  Build tools\n  Visibility: public\n  Branch: trunk\n"
              "  Clone: git clone https://kavri.test/alice/tools.git\n"},
      {.name = "without a description: four lines",
       .args = {"repo", "view", "alice/tools"},
       .replies = {{200, Repo()}},
       .sent = {Request("GET", "/repos/alice/tools")},
       .out = "alice/tools\n  Visibility: private\n  Branch: main\n"
              "  Clone: git clone https://kavri.test/alice/tools.git\n"},
      {.name = "a reference without a slash, no token stored",
       .args = {"repo", "view", "noslash"},
       .config = StoredConfig(kTestHost, ""),
       .replies = {{404, R"({"error":"repository not found"})"}},
       .sent = {Request("GET", "/repos/noslash", std::nullopt, kTestHost, "")},
       .error = fakes::ServiceMessage(404, R"({"error":"repository not found"})")},
  };
  fakes::Check(cases);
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
       .programFails = "exit status 128",
       .error = "exit status 128",
       .runs = Runs{{"git", {"clone", "https://kavri.test/alice/tools.git"}}}},
      {.name = "dot segments refused before git runs",
       .args = {"repo", "clone", "a/.."},
       .error = R"(invalid path "a/..": "." and ".." segments are not allowed)"},
  };
  fakes::Check(cases);
}

TEST(RepoSetVisibility, Cases) {
  const std::string_view path = "/repos/alice/tools";
  const fakes::Sent linkOnly = Request("PATCH", path, R"({"visibility":"link_only"})");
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
  };
  cases.push_back({.name = "a broken configuration comes before the value check",
                   .args = {"repo", "set-visibility", "a/b", "Public"},
                   .config = "{",
                   .error = "unexpected end of JSON input"});
  for (const char* value : {"Public", "link-only", " private", "public ", ""}) {
    cases.push_back({.name = std::string("invalid value '") + value + "'",
                     .args = {"repo", "set-visibility", "alice/tools", value},
                     .error = "invalid visibility: " + std::string(value) +
                              " (must be private, public, or "
                              "link_only)"});
  }
  fakes::Check(cases);
}

TEST(RepoLink, Cases) {
  const fakes::Sent get = Request("GET", "/repos/alice/tools");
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
       .error = "alice/tools is not a link-only repository (visibility: public)"},
      {.name = "missing token",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, Repo("alice", "tools", "link_only")}},
       .sent = {get},
       .error = "no link token found for alice/tools"},
      {.name = "null token",
       .args = {"repo", "link", "alice/tools"},
       .replies = {{200, Repo("alice", "tools", "link_only", R"(,"link_token":null)")}},
       .sent = {get},
       .error = "no link token found for alice/tools"},
  };
  fakes::Check(cases);
}

TEST(RepoFork, Cases) {
  const std::string_view path = "/repos/alice/tools/forks";
  const Case cases[] = {
      {.name = "no flags: an empty object",
       .args = {"repo", "fork", "alice/tools"},
       .replies = {{201, Repo("bob")}},
       .sent = {Request("POST", path, "{}")},
       .out = "Forked to bob/tools\nClone: git clone https://kavri.test/bob/tools.git\n"},
      {.name = "name and organization",
       .args = {"repo", "fork", "alice/tools", "-n", "copy", "--org=acme"},
       .replies = {{201, Repo("acme", "copy")}},
       .sent = {Request("POST", path, R"({"name":"copy","org":"acme"})")},
       .out = "Forked to acme/copy\nClone: git clone https://kavri.test/acme/copy.git\n"},
      {.name = "an empty name is left out",
       .args = {"repo", "fork", "alice/tools", "--name", "", "-o", "acme"},
       .replies = {{404, R"({"error":"organization not found"})"}},
       .sent = {Request("POST", path, R"({"org":"acme"})")},
       .error = fakes::ServiceMessage(404, R"({"error":"organization not found"})")},
  };
  fakes::Check(cases);
}

TEST(RepoDelete, Cases) {
  const fakes::Sent del = Request("DELETE", "/repos/alice/tools");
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
      // The every-leaf table runs the hint's path; this is the other one.
      {.name = "deleted, standard output rejecting writes",
       .args = {"repo", "delete", "alice/tools", "--yes"},
       .replies = {{200, "{}"}},
       .outputFails = true,
       .sent = {del}},
      // Behind a proxy that resolves dot segments this would delete a key.
      {.name = "dot segments never leave",
       .args = {"repo", "delete", "alice/../../user/ssh-keys/8", "--yes"},
       .error = R"(invalid path "/repos/alice/../../user/ssh-keys/8": "." )"
                R"(and ".." segments are not allowed)"},
  };
  fakes::Check(cases);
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
       .config = slash,
       .replies = {{200, Repo()}},
       .sent = {Request("GET", "/repos/alice/tools", std::nullopt, "https://kavri.test/")},
       .out = "alice/tools\n  Visibility: private\n  Branch: main\n"
              "  Clone: git clone https://kavri.test//alice/tools.git\n"},
      {.name = "create, trailing slash",
       .args = {"repo", "create", "tools"},
       .config = slash,
       .replies = {{201, Repo()}},
       .sent = {Request("POST", "/repos",
                        R"({"description":"","name":"tools","visibility":"private"})",
                        "https://kavri.test/")},
       .out =
           "Created alice/tools (private)\nClone: git clone https://kavri.test//alice/tools.git\n"},
      {.name = "set-visibility, trailing slash",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .config = slash,
       .replies = {{200, linkOnly}},
       .sent = {Request("PATCH", "/repos/alice/tools", R"({"visibility":"link_only"})",
                        "https://kavri.test/")},
       .out = "alice/tools visibility set to link_only\nShare URL: https://kavri.test//alice/t\n"},
      {.name = "link, trailing slash",
       .args = {"repo", "link", "alice/tools"},
       .config = slash,
       .replies = {{200, linkOnly}},
       .sent = {Request("GET", "/repos/alice/tools", std::nullopt, "https://kavri.test/")},
       .out = "https://kavri.test//alice/t\n"},
      {.name = "fork, user information",
       .args = {"repo", "fork", "alice/tools"},
       .config = password,
       .replies = {{201, Repo("bob")}},
       .sent = {Request("POST", "/repos/alice/tools/forks", "{}")},
       .out = "Forked to bob/tools\nClone: git clone https://kavri.test/bob/tools.git\n"},
      {.name = "set-visibility, user information",
       .args = {"repo", "set-visibility", "alice/tools", "link_only"},
       .config = password,
       .replies = {{200, linkOnly}},
       .sent = {Request("PATCH", "/repos/alice/tools", R"({"visibility":"link_only"})")},
       .out = "alice/tools visibility set to link_only\nShare URL: https://kavri.test/alice/t\n"},
      {.name = "link, user information",
       .args = {"repo", "link", "alice/tools"},
       .config = password,
       .replies = {{200, linkOnly}},
       .sent = {Request("GET", "/repos/alice/tools")},
       .out = "https://kavri.test/alice/t\n"},
  };
  fakes::Check(cases);
}

}  // namespace
}  // namespace kavri::cmd
