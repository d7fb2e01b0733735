// The one form of a command test: a case gives the arguments, the standard
// input, the stored configuration, other files and the service's canned
// replies, and expects the requests in the order sent, standard output, the
// error message, the programs run and the configuration afterwards. Check runs
// it through kavri's whole command tree in a fake world. The expected error
// report is built from the usage text of the command that the arguments name,
// as the tree declares it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/fake_transport.h"
#include "client/transport.h"
#include "cmd/root.h"
#include "cmdline/command.h"
#include "cmdline/help.h"
#include "cmdline/lookup.h"
#include "cmdline/run.h"
#include "config/config.h"
#include "testing/fake_world.h"

namespace kavri::fakes {

/// The service the command tests are logged in to.
inline constexpr std::string_view kTestHost = "https://kavri.test";

/// config.json as kavri writes it for `host` and `token`.
inline std::string StoredConfig(std::string_view host = kTestHost, std::string_view token = "tok") {
  return config::Config{std::string(host), std::string(token)}.Text();
}

/// The message of the request layer for a reply of `status` and `body`, the
/// one rule of client::Client: what a command reports, or shapes further.
inline std::string ServiceMessage(int status, std::string body) {
  auto fake = std::make_shared<client::FakeTransport>();
  fake->Reply(status, std::move(body));
  const Status got = client::Client("https://h", "", fake).Delete("/x");
  return got ? "(no error)" : got.error().message;
}

/// An exchange that fails with `reason`, in place of a reply.
struct Failure {
  std::string reason;
};

/// A canned reply: a response with a status and a body, or a Failure.
struct Reply {
  Reply(int status, std::string body)
      : response(client::HttpResponse{status, {}, std::move(body)}) {}
  Reply(Failure failure)
      : response(std::unexpected(Error{std::move(failure.reason), ErrorKind::kOther})) {}
  Result<client::HttpResponse> response;
};

/// A request as the service sees it: every header as "Name: value", in the
/// order sent.
struct Sent {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& sent, std::ostream* os) {
  *os << sent.method << " " << sent.url;
  for (const std::string& header : sent.headers)
    *os << " [" << header << "]";
  if (sent.body)
    *os << " body [" << *sent.body << "]";
}

inline void PrintTo(const FakeProcess::Run& run, std::ostream* os) {
  *os << run.program;
  for (const std::string& arg : run.args)
    *os << " [" << arg << "]";
}

/// The request that the client sends for `method` and `path` (after
/// "/api/v1") to the service at `base`: "Content-Type" with a body, then the
/// credential when there is a token.
inline Sent Request(std::string_view method, std::string_view path,
                    std::optional<std::string> body = std::nullopt,
                    std::string_view base = kTestHost, std::string_view token = "tok") {
  Sent sent{std::string(method), std::string(base) + "/api/v1" + std::string(path), {}, body};
  if (body)
    sent.headers.push_back("Content-Type: application/json");
  if (!token.empty())
    sent.headers.push_back("Authorization: Bearer " + std::string(token));
  return sent;
}

/// Every request the world's transport received, in order.
inline std::vector<Sent> SentBy(const FakeWorld& world) {
  std::vector<Sent> sent;
  for (const client::HttpRequest& request : world.transport.Requests()) {
    Sent& s = sent.emplace_back(Sent{request.method, request.url, {}, request.body});
    for (const client::Header& header : request.headers)
      s.headers.push_back(header.name + ": " + header.value);
  }
  return sent;
}

/// Runs kavri's command tree over `args` in `world`, as the process would.
inline Status RunCommand(FakeWorld& world, const std::vector<std::string>& args) {
  std::unique_ptr<cmdline::Command> root = cmd::NewRootCommand();
  return cmdline::Run(*root, args, world.World());
}

/// What the command line writes to standard error when `cmd` fails with
/// `message`: the message, then the command's usage text and an empty line.
inline std::string ErrorReport(const cmdline::Command& cmd, std::string_view message) {
  return "Error: " + std::string(message) + "\n" + cmdline::UsageText(cmd) + "\n";
}

/// ErrorReport for the command of kavri's tree that `args` name.
inline std::string ErrorReport(const std::vector<std::string>& args, std::string_view message) {
  std::unique_ptr<cmdline::Command> root = cmd::NewRootCommand();
  Result<cmdline::Found> found = cmdline::Lookup(*root, args);
  if (!found)
    return "no command for these arguments: " + found.error().message;
  found->command->AddHelpFlag();
  return ErrorReport(*found->command, message);
}

/// A change to the configuration, as the file system logs it.
enum class Change { kMkdir, kReplace, kRemove, kRemoveTemporaries };

/// What a command that stores or removes the configuration leaves behind.
struct Saved {
  std::optional<std::string> config;  ///< the file afterwards; none: no file
  std::vector<Change> changes;        ///< in order
};

/// One run of a command and everything it should show.
struct Case {
  std::string name;
  std::vector<std::string> args;  ///< after the program name
  std::vector<ScriptedInput::Chunk> input = {};
  bool terminal = false;                               ///< standard input is a terminal
  std::optional<std::string> config = StoredConfig();  ///< before the run; none: no file
  std::map<std::string, std::string> files = {};       ///< other files, by path
  std::vector<Reply> replies = {};
  bool outputFails = false;  ///< standard output rejects every write
  std::optional<FakeFileSystem::Step> saveFailsAt = std::nullopt;
  std::optional<std::string> removeFails = std::nullopt;   ///< the platform's reason
  std::optional<std::string> programFails = std::nullopt;  ///< the process runner's error

  std::vector<Sent> sent = {};
  std::string out = {};
  std::optional<std::string> error = std::nullopt;  ///< the reported message; none: success
  std::vector<FakeProcess::Run> runs = {};
  /// none: the configuration is left as it was, and no file is written.
  std::optional<Saved> saved = std::nullopt;
  std::vector<std::string> echo = {};  ///< the input's echo switches
  bool inputUnread = false;            ///< standard input is never read
};

/// The file system's log line for `change` of the configuration in `world`.
inline std::string LogLine(const FakeWorld& world, Change change) {
  switch (change) {
    case Change::kMkdir:
      return "mkdir " + config::Dir(world.env) + " 0700";
    case Change::kReplace:
      return "replace " + world.ConfigPath() + " 0600";
    case Change::kRemove:
      return "remove " + world.ConfigPath();
    case Change::kRemoveTemporaries:
      return "remove temporaries of " + world.ConfigPath();
  }
  return "unknown change";
}

/// Runs `c` in a fresh world and checks everything it shows.
inline void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  FakeWorld w;
  w.in.chunks = c.input;
  w.in.terminal = c.terminal;
  if (c.config)
    w.files.Put(w.ConfigPath(), *c.config);
  for (const auto& [path, content] : c.files)
    w.files.Put(path, content);
  for (const Reply& reply : c.replies) {
    if (reply.response)
      w.transport.Reply(reply.response->status, reply.response->body);
    else
      w.transport.ReplyError(reply.response.error().message);
  }
  if (c.outputFails)
    w.out.failure = Error{"write /dev/stdout: broken pipe", ErrorKind::kOther};
  w.files.failAt = c.saveFailsAt;
  w.files.removeFailure = c.removeFails;
  if (c.programFails)
    w.process.runFailure = Error{*c.programFails, ErrorKind::kOther};

  const Status run = RunCommand(w, c.args);

  EXPECT_EQ(run.has_value(), !c.error) << (run ? "" : run.error().message);
  EXPECT_EQ(SentBy(w), c.sent);
  EXPECT_EQ(w.out.text, c.out);
  EXPECT_EQ(w.err.text, c.error ? ErrorReport(c.args, *c.error) : "");
  EXPECT_EQ(w.process.runs, c.runs);
  if (c.saved) {
    EXPECT_EQ(w.files.Content(w.ConfigPath()), c.saved->config);
    std::vector<std::string> log;
    for (Change change : c.saved->changes)
      log.push_back(LogLine(w, change));
    EXPECT_EQ(w.files.log, log);
  } else {
    EXPECT_EQ(w.files.Content(w.ConfigPath()), c.config);
    EXPECT_EQ(w.files.log, std::vector<std::string>{});
  }
  EXPECT_EQ(w.in.events, c.echo);
  if (c.inputUnread) {
    EXPECT_EQ(w.in.reads, 0u);
  }
}

inline void Check(std::span<const Case> cases) {
  for (const Case& c : cases)
    Check(c);
}

}  // namespace kavri::fakes
