// What the command tests share around a fake world: the stored login, canned
// replies, requests written as text, the error report of a failed command,
// and the check of what a run showed.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/transport.h"
#include "testing/fake_world.h"

namespace kavri::fakes {

/// The service the command tests are logged in to.
inline constexpr std::string_view kTestHost = "https://kavri.test";

/// config.json as kavri writes it for `host` and `token`.
inline std::string StoredConfig(std::string_view host = kTestHost, std::string_view token = "tok") {
  return "{\n  \"host\": \"" + std::string(host) + "\",\n  \"token\": \"" + std::string(token) +
         "\"\n}";
}

/// A canned reply; status 0 makes the exchange itself fail with `body` as the
/// reason.
struct Reply {
  int status;
  std::string body;
};

/// Queues `replies` on the world's transport, in order.
inline void QueueReplies(FakeWorld& world, std::span<const Reply> replies) {
  for (const Reply& reply : replies) {
    if (reply.status == 0)
      world.transport.ReplyError(reply.body);
    else
      world.transport.Reply(reply.status, reply.body);
  }
}

/// "METHOD URL", one "Name: value" line per header in the order sent, and the
/// body after an empty line when there is one.
inline std::string Describe(const client::HttpRequest& request) {
  std::string text = request.method + " " + request.url + "\n";
  for (const client::Header& header : request.headers)
    text += header.name + ": " + header.value + "\n";
  if (request.body)
    text += "\n" + *request.body;
  return text;
}

/// A request as the service sees it: every header as "Name: value".
struct Sent {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  bool operator==(const Sent&) const = default;
};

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

/// The account lookup that checks `token` against the service at `base`.
inline Sent GetUser(const std::string& base, const std::string& token) {
  return {"GET", base + "/api/v1/user", {"Authorization: Bearer " + token}, std::nullopt};
}

/// What the command line writes to standard error when a command fails with
/// `message`.
inline std::string ErrorReport(std::string_view message, std::string_view usage) {
  return "Error: " + std::string(message) + "\n" + std::string(usage) + "\n";
}

/// Checks what a run in `world` showed: the requests `sent`, standard output
/// `out`, and either success with nothing on standard error (`error` empty)
/// or a failure reported as `error` with the command's `usage`.
inline void ExpectRun(const FakeWorld& world, const Status& run, const std::vector<Sent>& sent,
                      std::string_view out, std::string_view error, std::string_view usage) {
  EXPECT_EQ(SentBy(world), sent);
  EXPECT_EQ(world.out.text, out);
  if (error.empty()) {
    EXPECT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(world.err.text, "");
  } else {
    EXPECT_FALSE(run.has_value());
    EXPECT_EQ(world.err.text, ErrorReport(error, usage));
  }
}

}  // namespace kavri::fakes
