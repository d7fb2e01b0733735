// Organization commands run through the command tree in a fake world: the
// requests sent, both streams, the result, and the untouched configuration.
#include "cmd/org.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/cases.h"
#include "testing/fake_world.h"

namespace kavri::cmd {
namespace {

using fakes::ErrorReport;
using fakes::FakeWorld;
using fakes::kTestHost;
using fakes::Reply;
using fakes::RunCommand;
using fakes::StoredConfig;

// The usage texts that follow an error report.
const std::string kListUsage =
    "Usage:\n  kavri org list [flags]\n\nFlags:\n  -h, --help   help for list\n";
// The flags are listed by name, not in the order of kCreateFlags, and one without a shorthand is
// indented to line up with the others.
const std::string kCreateUsage =
    "Usage:\n  kavri org create <name> [flags]\n\nFlags:\n"
    "  -d, --description string    Description\n"
    "      --display-name string   Display name\n"
    "  -h, --help                  help for create\n";
const std::string kViewUsage =
    "Usage:\n  kavri org view <name> [flags]\n\nFlags:\n  -h, --help   help for view\n";
const std::string kRenameUsage =
    "Usage:\n  kavri org rename <current-name> <new-name> [flags]\n\nFlags:\n"
    "  -h, --help   help for rename\n";

// A request as the service sees it. "Content-Type" is expected exactly when
// there is a body.
struct Sent {
  std::string method;
  std::string path;  // after the API root
  // Unset means that the request must carry no body. An empty string is a different expectation: a
  // body that is present but empty, with a content type.
  std::optional<std::string> body = std::nullopt;
};

// One run of `org` and all that it must leave behind. The defaults describe a run with a stored
// token that sends and prints nothing, so a case names just what differs. Designated initializers
// have to follow the order of these members.
struct Case {
  const char* name = "";
  std::vector<std::string> args = {};  // after "org"
  // Handed out in the order of the requests. Status 0 stands for an exchange that fails, with the
  // text as its message.
  std::vector<Reply> replies = {};
  // Exact in number and order; left empty, it demands that no request goes out.
  std::vector<Sent> sent = {};
  std::string out = {};
  std::string err = {};  // empty for a run that succeeds
  // Stored before the run and expected unchanged after it.
  std::string config = StoredConfig();
  // Expected on each request; unset demands that the header is absent. It has no effect in a case
  // that sends nothing.
  std::optional<std::string> authorization = "Bearer tok";
};

// Returns the value of the first header whose name matches exactly, case included. The optional
// keeps a missing header apart from one with an empty value.
std::optional<std::string> HeaderOf(const client::HttpRequest& request, const std::string& name) {
  for (const client::Header& header : request.headers)
    if (header.name == name)
      return header.value;
  return std::nullopt;
}

// Runs one case in a fresh world, so no file, reply or request carries over from the case before.
// The configuration and the replies have to be in place before RunCommand, since the handler loads
// the one and uses up the others while it runs.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  FakeWorld w;
  w.files.Put(w.ConfigPath(), c.config);
  fakes::QueueReplies(w, c.replies);
  std::vector<std::string> args = {"org"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const Status run = RunCommand(w, args);

  // The result and the error text must agree: a case with an empty `err` has to succeed and any
  // other has to fail.
  EXPECT_EQ(run.has_value(), c.err.empty());
  EXPECT_EQ(w.out.text, c.out);
  EXPECT_EQ(w.err.text, c.err);
  const std::vector<client::HttpRequest>& got = w.transport.Requests();
  // This has to be an ASSERT: the loop indexes c.sent by positions in `got`, so unequal sizes must
  // end the check here.
  ASSERT_EQ(got.size(), c.sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(got[i].method, c.sent[i].method);
    // A case gives the path without host and API root: `/orgs/acme` is compared as the test host
    // followed by `/api/v1/orgs/acme`.
    EXPECT_EQ(got[i].url, std::string(kTestHost) + "/api/v1" + c.sent[i].path);
    EXPECT_EQ(got[i].body, c.sent[i].body);
    // Works in both directions: a body requires the JSON type, and no body requires that the
    // header is missing.
    EXPECT_EQ(HeaderOf(got[i], "Content-Type"),
              c.sent[i].body ? std::optional<std::string>("application/json") : std::nullopt);
    EXPECT_EQ(HeaderOf(got[i], "Authorization"), c.authorization);
  }
  // No org command writes the configuration.
  EXPECT_EQ(w.files.Content(w.ConfigPath()), c.config);
  // Equal content alone would not tell an untouched file from one rewritten with the same text, so
  // the log must be empty too.
  EXPECT_EQ(w.files.log, std::vector<std::string>{});
}

// Requests shared by several cases. Their body stays unset, so Check also demands that they have
// no content type.
const Sent kGetOrgs = {"GET", "/user/orgs"};
const Sent kGetAcme = {"GET", "/orgs/acme"};
const Sent kGetAcmeMembers = {"GET", "/orgs/acme/members"};

// A column is as wide as its widest cell plus two spaces: `r-and-d` has 7 characters, so the
// second column starts at offset 9. Width counts characters, not bytes: `Sölo Ünit` is 9 wide,
// though 11 bytes in UTF-8, and gets 5 spaces to fill the 14 that `DISPLAY NAME` sets. In the case
// with a numeric id the first element decodes and the last does not; its empty `out` shows that
// rows already appended are held back until the whole response is read.
TEST(OrgList, Cases) {
  const Case cases[] = {
      {.name = "table in the order received; missing and null fields print as nothing",
       .args = {"list", "ignored"},
       .replies = {{200, R"([
          {"id": "1", "name": "acme", "display_name": "Acme Corp", "description": "Main"},
          {"id": "2", "name": "r-and-d", "display_name": "Sölo Ünit", "description": ""},
          {"name": "ops", "display_name": null, "description": "Operations team", "x": 1}])"}},
       .sent = {kGetOrgs},
       .out = "NAME     DISPLAY NAME  DESCRIPTION\n"
              "acme     Acme Corp     Main\n"
              "r-and-d  Sölo Ünit     \n"
              "ops                    Operations team\n"},
      {.name = "empty array",
       .args = {"list"},
       .replies = {{200, "[]"}},
       .sent = {kGetOrgs},
       .out = "No organizations.\n"},
      {.name = "null",
       .args = {"list"},
       .replies = {{200, "null"}},
       .sent = {kGetOrgs},
       .out = "No organizations.\n"},
      {.name = "service error with an error member",
       .args = {"list"},
       .replies = {{401, R"({"error": "invalid token"})"}},
       .sent = {kGetOrgs},
       .err = ErrorReport("invalid token (HTTP 401)", kListUsage)},
      {.name = "service error without one keeps the body",
       .args = {"list"},
       .replies = {{500, "oops\n"}},
       .sent = {kGetOrgs},
       .err = ErrorReport("HTTP 500: oops\n", kListUsage)},
      {.name = "one object instead of a list",
       .args = {"list"},
       .replies = {{200, R"({"name": "acme"})"}},
       .sent = {kGetOrgs},
       .err = ErrorReport("json: cannot read object into list", kListUsage)},
      {.name = "an id sent as a number, in the last element",
       .args = {"list"},
       .replies = {{200, R"([{"name": "acme", "description": "a\nb"}, {"id": 1, "name": "x"}])"}},
       .sent = {kGetOrgs},
       .err = ErrorReport("json: cannot read number into text field \"id\"", kListUsage)},
      {.name = "empty body",
       .args = {"list"},
       .replies = {{200, ""}},
       .sent = {kGetOrgs},
       .err = ErrorReport("unexpected end of JSON input", kListUsage)},
      {.name = "failed exchange",
       .args = {"list"},
       .replies = {{0, "connection refused"}},
       .sent = {kGetOrgs},
       .err = ErrorReport("Get \"https://kavri.test/api/v1/user/orgs\": connection refused",
                          kListUsage)},
      {.name = "without a stored token no credential is sent",
       .args = {"list"},
       .replies = {{401, R"({"error": "login required"})"}},
       .sent = {kGetOrgs},
       .err = ErrorReport("login required (HTTP 401)", kListUsage),
       .config = R"({"host": "https://kavri.test"})",
       .authorization = std::nullopt},
      {.name = "unknown flag",
       .args = {"list", "--bogus"},
       .err = ErrorReport("unknown flag: --bogus", kListUsage)},
  };
  // A failed ASSERT returns from Check alone, so the remaining cases still run.
  for (const Case& c : cases)
    Check(c);
}

TEST(OrgCreate, Cases) {
  // The body of `create acme` when no flag has a value: the name doubles as the display name, and
  // the description is sent empty, not left out.
  const std::string plain = R"({"description":"","display_name":"acme","name":"acme"})";
  const Case cases[] = {
      {.name = "no flags: the name is the display name; the answer's name is printed",
       .args = {"create", "acme"},
       .replies = {{201, R"({"id": "1", "name": "ACME", "display_name": "whatever"})"}},
       .sent = {{"POST", "/orgs", plain}},
       .out = "Created organization: ACME\n"},
      {.name = "an empty display name counts as none",
       .args = {"create", "acme", "--display-name", ""},
       .replies = {{201, R"({"name": "acme"})"}},
       .sent = {{"POST", "/orgs", plain}},
       .out = "Created organization: acme\n"},
      {.name = "both flags, short description, flags around the name",
       .args = {"create", "-d", "Main", "acme", "--display-name", "Acme Corp"},
       .replies = {{201, R"({"name": "acme"})"}},
       .sent = {{"POST", "/orgs",
                 R"({"description":"Main","display_name":"Acme Corp","name":"acme"})"}},
       .out = "Created organization: acme\n"},
      {.name = "long description with characters that JSON escapes",
       .args = {"create", "--description=a<b & \"c\"\n", "acme"},
       .replies = {{201, R"({"name": "acme"})"}},
       .sent =
           {{"POST", "/orgs",
             R"({"description":"a\u003cb \u0026 \"c\"\n","display_name":"acme","name":"acme"})"}},
       .out = "Created organization: acme\n"},
      {.name = "service error",
       .args = {"create", "acme"},
       .replies = {{409, R"({"error": "name already taken: acme"})"}},
       .sent = {{"POST", "/orgs", plain}},
       .err = ErrorReport("name already taken: acme (HTTP 409)", kCreateUsage)},
      {.name = "service error without an error text",
       .args = {"create", "acme"},
       .replies = {{400, R"(["bad"])"}},
       .sent = {{"POST", "/orgs", plain}},
       .err = ErrorReport(R"(HTTP 400: ["bad"])", kCreateUsage)},
      {.name = "no name",
       .args = {"create"},
       .err = ErrorReport("accepts 1 arg(s), received 0", kCreateUsage)},
  };
  for (const Case& c : cases)
    Check(c);
}

// The two requests fail differently. An error on the first ends the run with a report, nothing on
// standard output and no second request. An error on the second, whether from the exchange, the
// status or the decoding, still gives a successful run that prints the organization alone; those
// cases therefore set no `err`.
TEST(OrgView, Cases) {
  const std::string acme =
      R"({"id": "1", "name": "acme", "display_name": "Acme Corp", "description": "Main"})";
  // The ids are text here; a numeric `user_id` is what makes the list fail to decode in a case
  // below.
  const std::string members = R"([{"user_id": "7", "username": "alice", "role": "owner"},
                                  {"user_id": "8", "username": "bob", "role": "member"}])";
  const std::string head = "acme (Acme Corp)\n  Main\n";
  // Starts with the blank line that sets off the section, so output without members ends right
  // after `head`, with no blank line left over.
  const std::string memberLines = "\nMembers (2):\n  alice (owner)\n  bob (member)\n";
  // The organization must be asked for first, since the replies are handed out in that order. The
  // second request is expected even where its reply is a failure.
  const std::vector<Sent> both = {kGetAcme, kGetAcmeMembers};
  const Case cases[] = {
      {.name = "name, display name, description and members",
       .args = {"view", "acme"},
       .replies = {{200, acme}, {200, members}},
       .sent = both,
       .out = head + memberLines},
      {.name = "display name equal to the name is not repeated",
       .args = {"view", "acme"},
       .replies = {{200, R"({"name": "acme", "display_name": "acme", "description": "Main"})"},
                   {200, members}},
       .sent = both,
       .out = "acme\n  Main\n" + memberLines},
      {.name = "display name differing only in case is shown",
       .args = {"view", "acme"},
       .replies = {{200, R"({"name": "acme", "display_name": "ACME"})"}, {200, "[]"}},
       .sent = both,
       .out = "acme (ACME)\n\nMembers (0):\n"},
      {.name = "no display name, no description, null members",
       .args = {"view", "acme"},
       .replies = {{200, R"({"name": "acme", "display_name": ""})"}, {200, "null"}},
       .sent = both,
       .out = "acme\n\nMembers (0):\n"},
      {.name = "member fields missing",
       .args = {"view", "acme"},
       .replies = {{200, acme}, {200, R"([{"username": "carol"}])"}},
       .sent = both,
       .out = head + "\nMembers (1):\n  carol ()\n"},
      {.name = "members refused by the service are left out",
       .args = {"view", "acme"},
       .replies = {{200, acme}, {500, R"({"error": "boom"})"}},
       .sent = both,
       .out = head},
      {.name = "members that do not decode are left out",
       .args = {"view", "acme"},
       .replies = {{200, acme}, {200, R"([{"user_id": 7}])"}},
       .sent = both,
       .out = head},
      {.name = "members as one object are left out",
       .args = {"view", "acme"},
       .replies = {{200, acme}, {200, "{}"}},
       .sent = both,
       .out = head},
      {.name = "failed members exchange is left out",
       .args = {"view", "acme"},
       .replies = {{200, R"({"name": "acme"})"}, {0, "connection reset by peer"}},
       .sent = both,
       .out = "acme\n"},
      {.name = "missing organization: one request, nothing printed",
       .args = {"view", "nope"},
       .replies = {{404, R"({"error": "organization not found: nope"})"}},
       .sent = {{"GET", "/orgs/nope"}},
       .err = ErrorReport("organization not found: nope (HTTP 404)", kViewUsage)},
      {.name = "organization that does not decode",
       .args = {"view", "acme"},
       .replies = {{200, "[]"}},
       .sent = {kGetAcme},
       .err = ErrorReport("json: cannot read array into record", kViewUsage)},
      {.name = "a slash in the name goes into the path unescaped",
       .args = {"view", "a/b"},
       .replies = {{200, R"({"name": "a/b"})"}, {200, "[]"}},
       .sent = {{"GET", "/orgs/a/b"}, {"GET", "/orgs/a/b/members"}},
       .out = "a/b\n\nMembers (0):\n"},
      {.name = "two names",
       .args = {"view", "a", "b"},
       .err = ErrorReport("accepts 1 arg(s), received 2", kViewUsage)},
  };
  for (const Case& c : cases)
    Check(c);
}

// The current name selects the organization through the path, and the new name travels alone in
// the body, so no other field is sent. A reply with neither an error member nor a body still gives
// a report, `HTTP 404: ` with its trailing space. With one name the argument rule fails first, and
// the empty `sent` confirms that no request was made.
TEST(OrgRename, Cases) {
  const Case cases[] = {
      {.name = "prints the name that the service returns",
       .args = {"rename", "acme", "acme2"},
       .replies = {{200, R"({"id": "1", "name": "Acme2"})"}},
       .sent = {{"PATCH", "/orgs/acme", R"({"name":"acme2"})"}},
       .out = "Organization renamed to: Acme2\n"},
      {.name = "a slash in the current name goes into the path unescaped",
       .args = {"rename", "x/y", "z"},
       .replies = {{200, R"({"name": "z"})"}},
       .sent = {{"PATCH", "/orgs/x/y", R"({"name":"z"})"}},
       .out = "Organization renamed to: z\n"},
      {.name = "service error",
       .args = {"rename", "acme", "acme2"},
       .replies = {{403, R"({"error": "only an owner of acme can change it"})"}},
       .sent = {{"PATCH", "/orgs/acme", R"({"name":"acme2"})"}},
       .err = ErrorReport("only an owner of acme can change it (HTTP 403)", kRenameUsage)},
      {.name = "service error without a body",
       .args = {"rename", "acme", "acme2"},
       .replies = {{404, ""}},
       .sent = {{"PATCH", "/orgs/acme", R"({"name":"acme2"})"}},
       .err = ErrorReport("HTTP 404: ", kRenameUsage)},
      {.name = "one name only",
       .args = {"rename", "acme"},
       .err = ErrorReport("accepts 2 arg(s), received 1", kRenameUsage)},
  };
  for (const Case& c : cases)
    Check(c);
}

// Each handler creates its client first, and that is where a bad configuration shows, so all four
// must fail with the same message but their own usage text. Four commands with two configurations
// make eight runs; `sent` stays empty in each, so Check rejects any request.
TEST(Org, AConfigurationThatDoesNotLoadStopsEveryCommandBeforeAnyRequest) {
  struct Command {
    std::vector<std::string> args;
    // Refers to a usage text at namespace scope, which outlives this table.
    const std::string& usage;
  };
  // The arguments satisfy each command's rule and flags; otherwise the run would fail on them
  // before it reached the configuration.
  const Command commands[] = {{{"list"}, kListUsage},
                              {{"create", "acme", "-d", "x"}, kCreateUsage},
                              {{"view", "acme"}, kViewUsage},
                              {{"rename", "a", "b"}, kRenameUsage}};
  struct Config {
    std::string text;
    std::string message;
  };
  // The first text is complete JSON with a value of the wrong type, the second breaks off before
  // the value, so both decoding and parsing errors are covered.
  const Config configs[] = {{R"({"host": 1})", "json: cannot read number into text field \"host\""},
                            {R"({"host": )", "unexpected end of JSON input"}};
  for (const Command& command : commands) {
    for (const Config& config : configs) {
      // The case name points into config.text, which is valid throughout the call because
      // `configs` outlives the temporary Case. The same text is the expected content afterwards,
      // so a file that does not load must also be left as it was.
      Check({.name = config.text.c_str(),
             .args = command.args,
             .err = ErrorReport(config.message, command.usage),
             .config = config.text});
    }
  }
}

// PrintList returns the result of the table's Flush, while the handlers take no result from Print
// and PrintLine. So `list` with one row fails on a broken output, but `list` with `[]` succeeds,
// as its single line goes through PrintLine.
TEST(Org, OnlyTheTableReportsAStandardOutputThatRejectsWrites) {
  const std::string acme = R"({"name": "acme"})";
  // A smaller case than the one above, because Check has no setting for an output that fails.
  struct Run {
    std::vector<std::string> args;
    std::vector<std::string> replies;
    // Empty for a run that succeeds although its output was rejected.
    std::string err;
  };
  const Run runs[] = {
      {{"list"}, {"[" + acme + "]"}, ErrorReport("write /dev/stdout: broken pipe", kListUsage)},
      {{"list"}, {"[]"}, ""},
      {{"create", "acme"}, {acme}, ""},
      {{"view", "acme"}, {acme, "[]"}, ""},
      {{"rename", "acme", "b"}, {acme}, ""},
  };
  for (const Run& r : runs) {
    // The first reply is part of the trace because two runs share the word `list`.
    SCOPED_TRACE(r.args[0] + " " + r.replies[0]);
    FakeWorld w;
    w.LogIn();
    // Set before the run so that the first write already fails. Standard error is a separate
    // stream and still receives the report.
    w.out.failure = Error{"write /dev/stdout: broken pipe", ErrorKind::kOther};
    for (const std::string& reply : r.replies)
      w.transport.Reply(200, reply);
    std::vector<std::string> args = {"org"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const Status run = RunCommand(w, args);
    EXPECT_EQ(run.has_value(), r.err.empty());
    EXPECT_EQ(w.err.text, r.err);
    // The requests are complete before the output fails: `create` and `rename` have sent their
    // change by then, and `view` goes on to ask for the members after its heading was rejected.
    EXPECT_EQ(w.transport.Requests().size(), r.replies.size());
  }
}

}  // namespace
}  // namespace kavri::cmd
