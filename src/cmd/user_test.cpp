// Account commands run through the command tree in a fake world: the request
// sent, both output streams, the result, and the stored configuration kept.
#include "cmd/user.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/cases.h"
#include "testing/fake_world.h"

namespace kavri::cmd {
namespace {

using fakes::Describe;
using fakes::FakeWorld;
using fakes::RunCommand;

// Each failing case expects this text after its message, even when the failure came from the
// service and not from the arguments.
const std::string kUsage =
    "Usage:\n  kavri user rename <new-username> [flags]\n\nFlags:\n  -h, --help   help for "
    "rename\n";

std::string Report(const std::string& message) {
  return fakes::ErrorReport(message, kUsage);
}

std::string Patch(const std::string& body) {
  return "PATCH https://kavri.test/api/v1/user\nContent-Type: application/json\n"
         "Authorization: Bearer tok\n\n" +
         body;
}

// The defaults describe a run that queues no reply, sends nothing, prints nothing and succeeds, so
// a case names only what differs.
struct Case {
  std::string name;
  std::vector<std::string> args;
  int status = 0;  ///< of the one reply; 0: no reply is queued
  std::string reply = {};
  // Left empty, it demands that no request is sent at all, as in the cases that fail on their
  // arguments or on the configuration.
  std::optional<std::string> sent = std::nullopt;  ///< the request as Describe shows it
  std::string out = {};
  std::string err = {};
  bool ok = true;
  // Put in place as raw text, which lets a case supply a file that does not parse.
  std::optional<std::string> config = std::nullopt;  ///< config.json instead of a login's
};

TEST(UserRename, Cases) {
  const Case cases[] = {
      {.name = "the service's name is shown",
       .args = {"user", "rename", "alice2"},
       .status = 200,
       .reply = R"({"id": "1", "username": "Alice2", "display_name": "A"})",
       .sent = Patch(R"({"username":"alice2"})"),
       .out = "Username changed to: Alice2\n"},
      {.name = "the name is sent as JSON text",
       .args = {"user", "rename", "\xc3\xa9 \"q\"<"},
       .status = 200,
       .reply = R"({"username": "\u00e9 \"q\"<"})",
       .sent = Patch("{\"username\":\"\xc3\xa9 \\\"q\\\"\\u003c\"}"),
       .out = "Username changed to: \xc3\xa9 \"q\"<\n"},
      {.name = "an empty name is sent; a missing one prints as nothing",
       .args = {"user", "rename", ""},
       .status = 200,
       .reply = "{}",
       .sent = Patch(R"({"username":""})"),
       .out = "Username changed to: \n"},
      {.name = "an error member",
       .args = {"user", "rename", "taken"},
       .status = 409,
       .reply = R"({"error": "name already taken: taken"})",
       .sent = Patch(R"({"username":"taken"})"),
       .err = Report("name already taken: taken (HTTP 409)"),
       .ok = false},
      {.name = "an error page",
       .args = {"user", "rename", "x"},
       .status = 502,
       .reply = "<html>\r\n<p>bad gateway</p>\r\n</html>\r\n",
       .sent = Patch(R"({"username":"x"})"),
       .err = Report("HTTP 502: <html>^M\n<p>bad gateway</p>^M\n</html>^M\n"),
       .ok = false},
      {.name = "an answer that does not decode",
       .args = {"user", "rename", "x"},
       .status = 200,
       .reply = R"({"username": ["x"]})",
       .sent = Patch(R"({"username":"x"})"),
       .err = Report(R"(json: cannot read array into text field "username")"),
       .ok = false},
      {.name = "a configuration that fails to load",
       .args = {"user", "rename", "x"},
       .err = Report("invalid character 'x' after top-level value"),
       .ok = false,
       .config = "{\"host\": \"https://kavri.test\", \"token\": \"tok\"} x"},
      {.name = "two arguments",
       .args = {"user", "rename", "a", "b"},
       .err = Report("accepts 1 arg(s), received 2"),
       .ok = false},
      {.name = "a flag the command does not have",
       .args = {"user", "rename", "-f", "x"},
       .err = Report("unknown shorthand flag: 'f' in -f"),
       .ok = false},
  };
  // A fresh world for each case keeps replies, requests and output of one case from reaching the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    // The two ways of set-up exclude each other: a login would write its own configuration over
    // the broken one under test.
    if (c.config)
      w.files.Put(w.ConfigPath(), *c.config);
    else
      w.LogIn("https://kavri.test", "tok");
    // Taken after the set-up and before the run, so that the last check compares the file with
    // what the command found.
    const std::optional<std::string> before = w.files.Content(w.ConfigPath());
    if (c.status != 0)
      w.transport.Reply(c.status, c.reply);

    Status run = RunCommand(w, c.args);

    // The error is read only when the result holds no value, since a successful run has no message
    // to show.
    EXPECT_EQ(run.has_value(), c.ok) << (run ? "" : run.error().message);
    std::vector<std::string> sent;
    for (const client::HttpRequest& request : w.transport.Requests())
      sent.push_back(Describe(request));
    // Whole lists are compared, so a repeated request fails the case just as a missing or altered
    // one does.
    EXPECT_EQ(sent, c.sent ? std::vector<std::string>{*c.sent} : std::vector<std::string>{});
    // Both streams are checked in every case: a failure must leave the output stream empty, and a
    // success must leave the error stream empty.
    EXPECT_EQ(w.out.text, c.out);
    EXPECT_EQ(w.err.text, c.err);
    // A rename leaves the stored configuration alone.
    EXPECT_EQ(w.files.log, std::vector<std::string>{});
    // Comparing the content as well as the log covers the broken file too, which must survive the
    // failed load byte for byte.
    EXPECT_EQ(w.files.Content(w.ConfigPath()), before);
  }
}

}  // namespace
}  // namespace kavri::cmd
