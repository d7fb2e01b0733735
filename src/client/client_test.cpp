/*
 * Runs Client over a FakeTransport and checks both sides of a call: the error the caller gets and
 * the request that reached the transport. A case queues its reply first, since the fake hands
 * replies out in order, and then makes the call and reads Requests(). An empty request list shows
 * that a path or base URL was refused before anything was sent. Each table row makes its own fake,
 * so replies and requests do not carry over between rows.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include "client/fake_transport.h"

namespace kavri::client {
namespace {

// Compares the name with case and returns the first match. A missing header and an empty one both
// give "", so a comparison with "Bearer tok" fails for either.
std::string AuthorizationOf(const HttpRequest& request) {
  for (const Header& header : request.headers) {
    if (header.name == "Authorization")
      return header.value;
  }
  return "";
}

// The one table of how a failed status becomes a message: every command
// reports what this gives, unchanged.
TEST(ClientDo, TurnsErrorStatusesIntoMessages) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // Line breaks inside and at the end must come through unchanged, so the expected message appends
  // the very same string.
  const std::string markup = "<html>\r\n<body>Bad gateway</body>\n</html>\n";
  // The short form needs a body that is, as a whole, a JSON object with a non-empty string under
  // "error"; the key "ERROR" matches too. Everything else falls back to "HTTP N: " and the raw
  // body: null, a number, an array, or valid JSON with text after it.
  const Case cases[] = {
      {404, R"({"error":"not found"})", "not found (HTTP 404)"},
      {401, R"({"ERROR":"denied"})", "denied (HTTP 401)"},
      {404, "", "HTTP 404: "},
      {500, R"({"error":""})", R"(HTTP 500: {"error":""})"},
      {502, markup, "HTTP 502: " + markup},
      {400, R"(["error","x"])", R"(HTTP 400: ["error","x"])"},
      {403, R"({"error":null})", R"(HTTP 403: {"error":null})"},
      {422, R"({"error":5})", R"(HTTP 422: {"error":5})"},
      {409, "null", "HTTP 409: null"},
      {400, R"({"error":"bad"} x)", R"(HTTP 400: {"error":"bad"} x)"},
      {599, R"({"message":"m","error":"e\u00e9"})", "e\xc3\xa9 (HTTP 599)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto fake = std::make_shared<FakeTransport>();
    // Serves the Get only. RoundTrip removes the reply it returns, so the Delete below needs one
    // of its own.
    fake->Reply(c.status, c.body);
    User user;
    Status got = Client("https://h", "tok", fake).Get(paths::kUser, user);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.message);
    // Delete reads no body, but fails by the same rule.
    fake->Reply(c.status, c.body);
    Status deleted = Client("https://h", "tok", fake).Delete(paths::Repo("a/b"));
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message, c.message);
  }
}

TEST(ClientDo, RefusesDotSegmentsWithoutSendingAnything) {
  // What each command would build from an argument that climbs out of its
  // endpoint: a proxy that resolves the segments reaches another resource.
  struct Case {
    const char* method;
    std::string path;
  };
  // Escaped forms count as well: "a/%2e%2e/b" holds no literal ".." and "a/..%2f" hides the slash
  // that ends its segment, yet both are refused.
  const Case cases[] = {
      {"DELETE", paths::Repo("alice/../../user/ssh-keys/8")},
      {"GET", paths::Repo("a/./b")},
      {"GET", paths::Repo("..")},
      {"GET", paths::Repo(".")},
      {"PATCH", paths::Repo("a/..")},
      {"POST", paths::RepoForks("a/%2e%2e/b")},
      {"DELETE", paths::Repo("a/..%2f")},
      {"DELETE", paths::SSHKey("../../repos/alice/tools")},
      {"GET", paths::OrgMembers("..")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto fake = std::make_shared<FakeTransport>();
    // With a success waiting, a request that did go out would not fail for want of a reply, and
    // the check for an error below would catch it.
    fake->Reply(200, "{}");
    const Client api("https://h", "tok", fake);
    const config::json::TextMap body;
    Status done =
        api.do_(c.method, c.path, std::string_view(c.method) == "POST" ? &body : nullptr, nullptr);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message,
              "invalid path \"" + c.path + "\": \".\" and \"..\" segments are not allowed");
    EXPECT_TRUE(fake->Requests().empty());
  }
}

TEST(ClientDo, SendsOtherArgumentsAsSpecified) {
  struct Case {
    std::string path;
    const char* url;
  };
  // Only whole segments of the path count as dots: "b." is an ordinary name, and "/../" after the
  // "?" belongs to the query. A "#x" is cut off as a fragment, while a space is sent as %20.
  const Case cases[] = {
      {paths::Repo("a/b"), "https://h/api/v1/repos/a/b"},
      {paths::Repo("a/b."), "https://h/api/v1/repos/a/b."},
      {paths::Repo("a b"), "https://h/api/v1/repos/a%20b"},
      {paths::Repo("a?x"), "https://h/api/v1/repos/a?x"},
      {paths::Repo("a#x"), "https://h/api/v1/repos/a"},
      {paths::Repo("a?x/../y"), "https://h/api/v1/repos/a?x/../y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto fake = std::make_shared<FakeTransport>();
    fake->Reply(204);
    ASSERT_TRUE(Client("https://h", "tok", fake).Delete(c.path).has_value());
    ASSERT_EQ(fake->Requests().size(), 1u);
    EXPECT_EQ(fake->Requests()[0].url, c.url);
  }
}

TEST(ClientDo, NeverSendsOrShowsUserinfoOfTheBaseURL) {
  struct Case {
    const char* base;
    const char* url;
  };
  // In the second row the userinfo itself holds "/" and "#", yet all of it up to the "@" goes,
  // while the port and the "/sub" prefix stay.
  const Case cases[] = {
      {"https://alice:s3cret@h", "https://h/api/v1/user"},
      {"https://alice:s3/cr#et@h:8443/sub", "https://h:8443/sub/api/v1/user"},
      {"https://alice@h", "https://h/api/v1/user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto fake = std::make_shared<FakeTransport>();
    // The fake records a request before it fails it, so one call shows both the URL sent and the
    // URL named in the message.
    fake->ReplyError("connect: connection refused");
    User user;
    Status got = Client(c.base, "tok", fake).Get(paths::kUser, user);
    ASSERT_EQ(fake->Requests().size(), 1u);
    EXPECT_EQ(fake->Requests()[0].url, c.url);
    EXPECT_EQ(AuthorizationOf(fake->Requests()[0]), "Bearer tok");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              std::string("Get \"") + c.url + "\": connect: connection refused");
  }
  // Without a scheme the request cannot be made; the message keeps no password.
  auto fake = std::make_shared<FakeTransport>();
  User user;
  Status got = Client("alice:s3/cret@h", "tok", fake).Get(paths::kUser, user);
  ASSERT_FALSE(got.has_value());
  // Looks for the piece before the "/" alone, so a message that kept just part of the password
  // would fail too.
  EXPECT_EQ(got.error().message.find("s3"), std::string::npos) << got.error().message;
  EXPECT_TRUE(fake->Requests().empty());
}

}  // namespace
}  // namespace kavri::client
