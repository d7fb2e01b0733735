// SSH key commands run through the command tree in a fake world: the requests
// sent, both output streams, the result, and the files left as they were.
#include "cmd/ssh_key.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/cases.h"
#include "testing/fake_world.h"

namespace kavri::cmd {
namespace {

using fakes::Describe;
using fakes::ErrorReport;
using fakes::FakeWorld;
using fakes::Reply;
using fakes::RunCommand;
using fakes::StoredConfig;

constexpr char kKeys[] = "https://kavri.test/api/v1/user/ssh-keys";
constexpr char kAuth[] = "Authorization: Bearer tok\n";
constexpr char kJson[] = "Content-Type: application/json\n";

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<Reply> replies = {};
  std::vector<std::string> sent;  ///< requests as Describe shows them
  std::string out;
  std::string err;
  bool ok = true;
  /// config.json before the run, and after it; nullopt: there is none.
  std::optional<std::string> config = StoredConfig();
  std::map<std::string, std::string> files = {};
};

std::string Usage(const std::string& line, const std::string& name) {
  return "Usage:\n  kavri ssh-key " + line + " [flags]\n\nFlags:\n  -h, --help   help for " + name +
         "\n";
}

const std::string kListUsage = Usage("list", "list");
const std::string kAddUsage = Usage("add <name> <public-key-file>", "add");
const std::string kDeleteUsage = Usage("delete <key-id>", "delete");

// Runs each case in a fresh world; no case may write, replace or remove a file.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.config)
      w.files.Put(w.ConfigPath(), *c.config);
    for (const auto& [path, content] : c.files)
      w.files.Put(path, content);
    fakes::QueueReplies(w, c.replies);

    Status run = RunCommand(w, c.args);

    EXPECT_EQ(run.has_value(), c.ok) << (run ? "" : run.error().message);
    std::vector<std::string> sent;
    for (const client::HttpRequest& request : w.transport.Requests())
      sent.push_back(Describe(request));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(w.out.text, c.out);
    EXPECT_EQ(w.err.text, c.err);
    EXPECT_EQ(w.files.log, std::vector<std::string>{});
    EXPECT_EQ(w.files.Content(w.ConfigPath()), c.config);
  }
}

TEST(SshKeyList, Cases) {
  const std::string get = std::string("GET ") + kKeys + "\n" + kAuth;
  const std::string keys = R"([
    {"id": "1", "name": "laptop", "key_type": "ssh-ed25519", "fingerprint": "SHA256:abc",
     "created_at": "2024-01-01T00:00:00Z", "extra": true},
    {"id": "2", "name": "work station", "key_type": "", "fingerprint": "SHA256:defgh"},
    {"id": "3", "name": "ci", "key_type": "ssh-rsa"}])";
  RunCases({
      {.name = "three keys in the order received; arguments are ignored",
       .args = {"ssh-key", "list", "ignored"},
       .replies = {{200, keys}},
       .sent = {get},
       .out = "NAME          TYPE         FINGERPRINT\n"
              "laptop        ssh-ed25519  SHA256:abc\n"
              "work station               SHA256:defgh\n"
              "ci            ssh-rsa      \n",
       .err = ""},
      {.name = "one key",
       .args = {"ssh-key", "list"},
       .replies = {{200, R"([{"name": "a", "key_type": "t", "fingerprint": "f"}])"}},
       .sent = {get},
       .out = "NAME  TYPE  FINGERPRINT\na     t     f\n",
       .err = ""},
      {.name = "an empty array",
       .args = {"ssh-key", "list"},
       .replies = {{200, "[]"}},
       .sent = {get},
       .out = "No SSH keys.\n",
       .err = ""},
      {.name = "null",
       .args = {"ssh-key", "list"},
       .replies = {{200, "null"}},
       .sent = {get},
       .out = "No SSH keys.\n",
       .err = ""},
      {.name = "no configuration file: the default host, no credentials",
       .args = {"ssh-key", "list"},
       .replies = {{200, "[]"}},
       .sent = {"GET " + std::string(config::DefaultHost) + "/api/v1/user/ssh-keys\n"},
       .out = "No SSH keys.\n",
       .err = "",
       .config = std::nullopt},
      {.name = "an error member",
       .args = {"ssh-key", "list"},
       .replies = {{401, R"({"Error": "invalid token"})"}},
       .sent = {get},
       .out = "",
       .err = ErrorReport("invalid token (HTTP 401)", kListUsage),
       .ok = false},
      {.name = "an error without a message",
       .args = {"ssh-key", "list"},
       .replies = {{500, "<p>down</p>\n"}},
       .sent = {get},
       .out = "",
       .err = ErrorReport("HTTP 500: <p>down</p>\n", kListUsage),
       .ok = false},
      {.name = "an object instead of a list",
       .args = {"ssh-key", "list"},
       .replies = {{200, R"({"name": "a"})"}},
       .sent = {get},
       .out = "",
       .err = ErrorReport("json: cannot read object into list", kListUsage),
       .ok = false},
      {.name = "an identifier sent as a number, in the last element",
       .args = {"ssh-key", "list"},
       .replies = {{200, R"([{"name": "a\nb"}, {"id": 1, "name": "a"}])"}},
       .sent = {get},
       .out = "",
       .err = ErrorReport(R"(json: cannot read number into text field "id")", kListUsage),
       .ok = false},
      {.name = "no connection",
       .args = {"ssh-key", "list"},
       .replies = {{0, "connect: connection refused"}},
       .sent = {get},
       .out = "",
       .err = ErrorReport(
           R"(Get "https://kavri.test/api/v1/user/ssh-keys": connect: connection refused)",
           kListUsage),
       .ok = false},
      {.name = "a configuration that fails to load",
       .args = {"ssh-key", "list"},
       .sent = {},
       .out = "",
       .err = ErrorReport("unexpected end of JSON input", kListUsage),
       .ok = false,
       .config = "{\"host\": "},
  });
}

TEST(SshKeyAdd, Cases) {
  auto post = [](const std::string& body) {
    return std::string("POST ") + kKeys + "\n" + kJson + kAuth + "\n" + body;
  };
  const std::string added = R"({"id": "9", "name": "Laptop", "fingerprint": "SHA256:xyz"})";
  RunCases({
      {.name = "the file goes out whole; the service's name is shown",
       .args = {"ssh-key", "add", "laptop", "/home/user/.ssh/id.pub"},
       .replies = {{201, added}},
       .sent = {post(R"({"name":"laptop","public_key":"ssh-ed25519 AAAAC3 me@host\n"})")},
       .out = "Added SSH key: Laptop (SHA256:xyz)\n",
       .err = "",
       .files = {{"/home/user/.ssh/id.pub", "ssh-ed25519 AAAAC3 me@host\n"}}},
      {.name = "white space is kept; a relative path is taken as typed",
       .args = {"ssh-key", "add", "laptop", "id.pub"},
       .replies = {{200, added}},
       .sent = {post(R"({"name":"laptop","public_key":" ssh-rsa AAAA x\r\n\r\n"})")},
       .out = "Added SSH key: Laptop (SHA256:xyz)\n",
       .err = "",
       .files = {{"id.pub", " ssh-rsa AAAA x\r\n\r\n"}}},
      {.name = "bytes that are not UTF-8 go out as U+FFFD",
       .args = {"ssh-key", "add", "k\"1", "k.pub"},
       .replies = {{200, added}},
       .sent = {post("{\"name\":\"k\\\"1\",\"public_key\":\"\\tk\\ufffd\\ufffd\\ufffd"
                     "\\u003c\\u003e\\u0026\\u0001\xc3\xa9\"}")},
       .out = "Added SSH key: Laptop (SHA256:xyz)\n",
       .err = "",
       .files = {{"k.pub", "\tk\xff\xfe\xc3<>&\x01\xc3\xa9"}}},
      {.name = "an empty file sends an empty key; the service refuses it",
       .args = {"ssh-key", "add", "k", "empty.pub"},
       .replies = {{422, R"({"error": "public_key is required"})"}},
       .sent = {post(R"({"name":"k","public_key":""})")},
       .out = "",
       .err = ErrorReport("public_key is required (HTTP 422)", kAddUsage),
       .ok = false,
       .files = {{"empty.pub", ""}}},
      {.name = "fields missing from the answer print as nothing",
       .args = {"ssh-key", "add", "k", "k.pub"},
       .replies = {{201, "{}"}},
       .sent = {post(R"({"name":"k","public_key":"key"})")},
       .out = "Added SSH key:  ()\n",
       .err = "",
       .files = {{"k.pub", "key"}}},
      {.name = "an answer that does not decode",
       .args = {"ssh-key", "add", "k", "k.pub"},
       .replies = {{201, ""}},
       .sent = {post(R"({"name":"k","public_key":"key"})")},
       .out = "",
       .err = ErrorReport("unexpected end of JSON input", kAddUsage),
       .ok = false,
       .files = {{"k.pub", "key"}}},
      {.name = "a missing key file: nothing is sent",
       .args = {"ssh-key", "add", "k", "/home/user/missing.pub"},
       .sent = {},
       .out = "",
       .err = ErrorReport(
           "reading key file: open /home/user/missing.pub: no such file or directory", kAddUsage),
       .ok = false},
      {.name = "without a configuration file the key file is still read",
       .args = {"ssh-key", "add", "k", "missing.pub"},
       .sent = {},
       .out = "",
       .err =
           ErrorReport("reading key file: open missing.pub: no such file or directory", kAddUsage),
       .ok = false,
       .config = std::nullopt},
      {.name = "a configuration that fails to load comes before the key file",
       .args = {"ssh-key", "add", "k", "missing.pub"},
       .sent = {},
       .out = "",
       .err = ErrorReport("unexpected end of JSON input", kAddUsage),
       .ok = false,
       .config = "["},
      {.name = "one argument",
       .args = {"ssh-key", "add", "k"},
       .sent = {},
       .out = "",
       .err = ErrorReport("accepts 2 arg(s), received 1", kAddUsage),
       .ok = false,
       .files = {{"k", "key"}}},
  });
}

// The key file is bounded; a key of exactly the bound still goes out.
TEST(SshKeyAdd, ReadsKeyFilesUpToOneMebibyte) {
  FakeWorld w;
  w.LogIn();
  w.files.Put("big.pub", std::string((1 << 20) + 1, 'k'));
  w.files.Put("max.pub", std::string(1 << 20, 'k'));
  w.transport.Reply(201, R"({"name": "max"})");

  EXPECT_FALSE(RunCommand(w, {"ssh-key", "add", "big", "big.pub"}));
  EXPECT_EQ(w.err.text,
            ErrorReport("reading key file: read big.pub: file too large (over 1 MiB)", kAddUsage));
  EXPECT_TRUE(w.transport.Requests().empty());

  ASSERT_TRUE(RunCommand(w, {"ssh-key", "add", "max", "max.pub"}));
  ASSERT_EQ(w.transport.Requests().size(), 1u);
  EXPECT_EQ(w.transport.Requests()[0].body->size(),
            std::string(R"({"name":"max","public_key":""})").size() + (1 << 20));
}

TEST(SshKeyDelete, Cases) {
  auto del = [](const std::string& id) {
    return std::string("DELETE ") + kKeys + "/" + id + "\n" + kAuth;
  };
  RunCases({
      {.name = "no content",
       .args = {"ssh-key", "delete", "42"},
       .replies = {{204, ""}},
       .sent = {del("42")},
       .out = "SSH key deleted.\n",
       .err = ""},
      {.name = "a body that is not JSON is not read",
       .args = {"ssh-key", "delete", "42"},
       .replies = {{200, "<html>not json"}},
       .sent = {del("42")},
       .out = "SSH key deleted.\n",
       .err = ""},
      {.name = "a redirect status without a target counts as success",
       .args = {"ssh-key", "delete", "42"},
       .replies = {{304, ""}},
       .sent = {del("42")},
       .out = "SSH key deleted.\n",
       .err = ""},
      {.name = "the identifier goes into the path unescaped",
       .args = {"ssh-key", "delete", "a/b"},
       .replies = {{204, ""}},
       .sent = {del("a/b")},
       .out = "SSH key deleted.\n",
       .err = ""},
      {.name = "an identifier that does not exist",
       .args = {"ssh-key", "delete", "7"},
       .replies = {{404, R"({"error": "SSH key not found: 7"})"}},
       .sent = {del("7")},
       .out = "",
       .err = ErrorReport("SSH key not found: 7 (HTTP 404)", kDeleteUsage),
       .ok = false},
      {.name = "an error with an empty message shows the body",
       .args = {"ssh-key", "delete", "7"},
       .replies = {{400, R"({"error": ""})"}},
       .sent = {del("7")},
       .out = "",
       .err = ErrorReport(R"(HTTP 400: {"error": ""})", kDeleteUsage),
       .ok = false},
      {.name = "a configuration that fails to load",
       .args = {"ssh-key", "delete", "7"},
       .sent = {},
       .out = "",
       .err = ErrorReport(R"(json: cannot read number into text field "token")", kDeleteUsage),
       .ok = false,
       .config = "{\"token\": 5}"},
      {.name = "no argument",
       .args = {"ssh-key", "delete"},
       .sent = {},
       .out = "",
       .err = ErrorReport("accepts 1 arg(s), received 0", kDeleteUsage),
       .ok = false},
      {.name = "a flag the command does not have",
       .args = {"ssh-key", "delete", "--force", "7"},
       .sent = {},
       .out = "",
       .err = ErrorReport("unknown flag: --force", kDeleteUsage),
       .ok = false},
  });
}

// Only the table's flush reports a failed write; every other print is ignored.
TEST(SshKey, OnlyTheTableReportsARejectedOutput) {
  FakeWorld w;
  w.LogIn();
  w.out.failure = Error{"write /dev/stdout: broken pipe", ErrorKind::kOther};
  w.files.Put("k.pub", "key");
  w.transport.Reply(200, R"([{"name": "a"}])");
  w.transport.Reply(200, "[]");
  w.transport.Reply(201, R"({"name": "k"})");
  w.transport.Reply(204);

  Status list = RunCommand(w, {"ssh-key", "list"});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "write /dev/stdout: broken pipe");
  EXPECT_EQ(w.err.text, ErrorReport("write /dev/stdout: broken pipe", kListUsage));
  w.err.text.clear();

  EXPECT_TRUE(RunCommand(w, {"ssh-key", "list"}));
  EXPECT_TRUE(RunCommand(w, {"ssh-key", "add", "k", "k.pub"}));
  EXPECT_TRUE(RunCommand(w, {"ssh-key", "delete", "1"}));
  EXPECT_EQ(w.err.text, "");
  EXPECT_EQ(w.transport.Requests().size(), 4u);
}

}  // namespace
}  // namespace kavri::cmd
