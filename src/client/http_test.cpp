/*
 * Drives HttpClient::Send against queued replies and checks which requests it makes, with which
 * method, headers and body, and how a failure reads. A redirect chain is set up by queuing one
 * reply for each hop before the call; the recorded requests then show each hop in order. Where a
 * hop must be refused, the number of requests proves that nothing went to the target. The tables
 * spell out the redirect, credential and error rules row by row, so a changed rule in Send shows
 * up as a changed row here.
 */
#include "client/http.h"

#include <gtest/gtest.h>

#include "client/fake_transport.h"

namespace kavri::client {
namespace {

// Both headers are ones that Send may leave out of a hop: "Content-Type" when there is no body,
// "Authorization" once the chain has left the trust of the first host.
const std::vector<Header> kHeaders = {{"Content-Type", "application/json"},
                                      {"Authorization", "Bearer tok"}};

// An exact comparison is enough here, because Send copies the caller's headers with their names
// unchanged.
bool Has(const HttpRequest& request, std::string_view name) {
  for (const Header& header : request.headers) {
    if (header.name == name)
      return true;
  }
  return false;
}

// Every redirect code for every method and kind of target. GET goes
// anywhere. A change (any other method)
// goes where it was sent: it is repeated as it was, with its body, only to the
// same path and query on the first host or a subdomain, http to https
// allowed; anything else fails naming the method, the URL and the target, and
// a 303 always does, since following it would read as the change done.
TEST(HttpClient, RedirectsNeverChangeAnOperation) {
  struct Target {
    const char* from;
    const char* location;
    const char* url;  // of the follow-up request
    const char* why;  // why a change may not follow a 301, 302, 307 or 308; null: it may
  };
  const Target targets[] = {
      {"https://h/first", "/first", "https://h/first", nullptr},
      {"https://h/first", "https://sub.h:8443/first", "https://sub.h:8443/first", nullptr},
      {"http://h/first", "https://h/first", "https://h/first", nullptr},
      {"https://h/first", "/login", "https://h/login", "another path"},
      {"https://h/first", "/first/", "https://h/first/", "another path"},
      {"https://h/first", "/first?next=1", "https://h/first?next=1", "another path"},
      {"http://h/first", "https://sub.h/login", "https://sub.h/login", "another path"},
      {"https://h/first", "https://other/first", "https://other/first", "another host"},
      {"https://h/first", "https://u:pw@h.other/next", "https://u:pw@h.other/next", "another host"},
      {"https://h/first", "http://h/first", "http://h/first", "from https to http"},
  };
  const std::pair<const char*, const char*> methods[] = {
      {"GET", "Get"}, {"POST", "Post"}, {"PATCH", "Patch"}, {"DELETE", "Delete"}};
  // Five codes, four methods and ten targets make 200 exchanges, each with its own fake.
  for (int status : {301, 302, 303, 307, 308}) {
    for (auto [method, word] : methods) {
      for (const Target& target : targets) {
        SCOPED_TRACE(std::to_string(status) + " " + method + " " + target.from + " to " +
                     target.location);
        const std::string_view name(method);
        std::optional<std::string> body;
        // GET and DELETE go without a body although kHeaders names a content type, so the last
        // check of the loop sees that header both kept and left out.
        if (name == "POST" || name == "PATCH")
          body = "{\"a\":\"1\"}";
        auto fake = std::make_shared<FakeTransport>();
        fake->Reply(status, "moved", target.location);
        // Stays in the queue when a change is refused; it is there for the hops that are followed.
        fake->Reply(200, "done");
        auto response = HttpClient(fake).Send(method, target.from, kHeaders, body);

        const char* why = target.why;
        // The 303 reason is the last one Send looks for, so it fills in only where the host,
        // scheme and path raise no objection. A POST answered 303 to "/login" still fails with
        // "another path".
        if (why == nullptr && status == 303)
          why = "a change is not repeated as a GET";
        if (name != "GET" && why != nullptr) {
          ASSERT_FALSE(response.has_value());
          std::string shown = target.url;
          // Messages mask the password of a URL, while a GET that follows the same redirect is
          // expected to request the URL unmasked. The replaced piece ":pw@" is four characters
          // long.
          if (auto at = shown.find(":pw@"); at != std::string::npos)
            shown.replace(at, 4, ":***@");
          EXPECT_EQ(response.error().message,
                    std::string(word) + " \"" + target.from + "\": redirect to \"" + shown +
                        "\" not followed (HTTP " + std::to_string(status) + "): " + why);
          EXPECT_EQ(fake->Requests().size(), 1u);
          continue;
        }
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->body, "done");
        ASSERT_EQ(fake->Requests().size(), 2u);
        const HttpRequest& next = fake->Requests()[1];
        EXPECT_EQ(next.url, target.url);
        // Changes answered with a 303 have left the loop body by now, so a 303 here belongs to a
        // GET, which stays one.
        EXPECT_EQ(next.method, status == 303 ? "GET" : method);
        EXPECT_EQ(next.body, body);
        EXPECT_EQ(Has(next, "Content-Type"), body.has_value());
      }
    }
  }
}

// Once a chain has reached https, no later hop of it may go back to http.
TEST(HttpClient, RefusesToRepeatAnOperationDownToHttpLaterInTheChain) {
  auto fake = std::make_shared<FakeTransport>();
  // The upgrade to https keeps host and path, so the DELETE is repeated. From then on the chain
  // counts as https, although it began with http.
  fake->Reply(308, "", "https://h/a");
  fake->Reply(307, "", "http://sub.h/a");
  auto response = HttpClient(fake).Send("DELETE", "http://h/a", kHeaders, std::nullopt);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message,
            R"(Delete "https://h/a": redirect to "http://sub.h/a" not followed (HTTP 307): )"
            "from https to http");
  ASSERT_EQ(fake->Requests().size(), 2u);
  EXPECT_EQ(fake->Requests()[1].method, "DELETE");

  // Every hop of a change is held to the rule, not only the first.
  fake = std::make_shared<FakeTransport>();
  // A redirect to the very same URL passes the rule, which puts the refusal on the second hop.
  fake->Reply(307, "", "/a");
  fake->Reply(302, "", "/login");
  response = HttpClient(fake).Send("DELETE", "https://h/a", kHeaders, std::nullopt);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message,
            R"(Delete "https://h/a": redirect to "https://h/login" not followed (HTTP 302): )"
            "another path");
  ASSERT_EQ(fake->Requests().size(), 2u);
  EXPECT_EQ(fake->Requests()[1].method, "DELETE");
}

TEST(HttpClient, PassesTheCredentialOnlyToTheFirstHostAndItsSubdomains) {
  struct Case {
    const char* name;
    std::vector<const char*> urls;  // the first request, then each redirect target
    std::vector<bool> sent;
  };
  const Case cases[] = {
      {"same host, other port", {"https://h/a", "https://H:8443/b"}, {true, true}},
      {"subdomain", {"https://h/a", "https://sub.h/b", "https://x.sub.h/c"}, {true, true, true}},
      {"other host", {"https://h/a", "https://other/b"}, {true, false}},
      {"parent of the first host", {"https://sub.h/a", "https://h/b"}, {true, false}},
      {"back from another host",
       {"https://h/a", "https://other/b", "https://h/c"},
       {true, false, false}},
      {"https to http", {"https://h/a", "http://h/b"}, {true, false}},
      {"http to https and back", {"http://h/a", "https://h/b", "http://h/c"}, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    // Starts at 1 because urls[0] is the call itself. Three URLs give two redirects and the
    // closing 200, so three requests.
    for (std::size_t i = 1; i < c.urls.size(); ++i)
      fake->Reply(302, "", c.urls[i]);
    fake->Reply(200);
    ASSERT_TRUE(HttpClient(fake).Send("GET", c.urls[0], kHeaders, std::nullopt).has_value());
    ASSERT_EQ(fake->Requests().size(), c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(Has(fake->Requests()[i], "Authorization"), c.sent[i]) << "hop " << i;
      EXPECT_FALSE(Has(fake->Requests()[i], "Content-Type")) << "hop " << i;
    }
  }
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  // Both runs make 11 requests: the first one and ten followed redirects. In the second run the
  // eleventh request is answered with yet another redirect, which Send refuses to follow, so the
  // error names "/r10" and the queued 200 is not used.
  for (int redirects : {10, 11}) {
    SCOPED_TRACE(redirects);
    auto fake = std::make_shared<FakeTransport>();
    for (int i = 1; i <= redirects; ++i)
      fake->Reply(i % 2 ? 302 : 308, "", "/r" + std::to_string(i));
    fake->Reply(200, "end");
    auto response = HttpClient(fake).Send("GET", "http://h/0", {}, std::nullopt);
    EXPECT_EQ(fake->Requests().size(), 11u);
    if (redirects == 10) {
      ASSERT_TRUE(response.has_value());
      EXPECT_EQ(response->body, "end");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, R"(Get "http://h/r10": stopped after 10 redirects)");
    }
  }
}

TEST(HttpClient, ChecksEveryRedirectTarget) {
  struct Case {
    const char* location;
    const char* url;      // the request that follows, if any
    const char* message;  // or the error
  };
  const Case cases[] = {
      {"../x y?q=1 2#frag", "http://h/x%20y?q=1%202", nullptr},
      {"//sub.h:81", "http://sub.h:81", nullptr},
      {"%zz", nullptr,
       R"(Get "http://h/a/b": bad redirect location: parse "%zz": invalid URL escape "%zz")"},
      {"/a\x01", nullptr,
       R"(Get "http://h/a/b": bad redirect location: parse "/a\x01": invalid control character in URL)"},
      {"ftp://h/x", nullptr, R"(Get "ftp://h/x": unsupported protocol scheme "ftp")"},
      {"https:///x", nullptr, R"(Get "https:///x": no host in request URL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto fake = std::make_shared<FakeTransport>();
    fake->Reply(303, "", c.location);
    fake->Reply(200);
    auto response = HttpClient(fake).Send("GET", "http://h/a/b", {}, std::nullopt);
    if (c.url) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      ASSERT_EQ(fake->Requests().size(), 2u);
      EXPECT_EQ(fake->Requests()[1].url, c.url);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, c.message);
      EXPECT_EQ(fake->Requests().size(), 1u);
    }
  }
}

TEST(HttpClient, ReturnsRedirectsItDoesNotFollow) {
  // 300 and 304 are not among the codes Send follows, even with a location, and a 302 without one
  // has nowhere to go. All are handed back before the rule for changes applies, so the DELETE
  // succeeds with the status as it came.
  for (int status : {304, 300, 302}) {
    auto fake = std::make_shared<FakeTransport>();
    fake->Reply(status, "kept", status == 302 ? "" : "/elsewhere");
    auto response = HttpClient(fake).Send("DELETE", "http://h/x", {}, std::nullopt);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "kept");
    EXPECT_EQ(fake->Requests().size(), 1u);
  }
}

TEST(HttpClient, GivesEveryHopTheSameOverallDeadline) {
  auto fake = std::make_shared<FakeTransport>();
  fake->Reply(307, "", "/b");
  fake->Reply(200);
  // Send computes its deadline between this reading and the one after the call, so the two bounds
  // below hold however slowly the test runs.
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(HttpClient(fake, std::chrono::seconds(30)).Send("GET", "http://h/a", {}, {}));
  ASSERT_EQ(fake->Requests().size(), 2u);
  EXPECT_EQ(fake->Requests()[0].deadline, fake->Requests()[1].deadline);
  EXPECT_GE(fake->Requests()[0].deadline, before + std::chrono::seconds(30));
  EXPECT_LE(fake->Requests()[0].deadline,
            std::chrono::steady_clock::now() + std::chrono::seconds(30));

  // Without any time the deadline has passed by the check just before the exchange, so the
  // transport is not reached and needs no reply.
  auto expired = std::make_shared<FakeTransport>();
  auto response =
      HttpClient(expired, std::chrono::milliseconds(0)).Send("GET", "http://h/", {}, {});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, R"(Get "http://h/": timeout awaiting response headers)");
  EXPECT_TRUE(expired->Requests().empty());
}

TEST(HttpClient, NamesMethodAndUrlInExchangeErrors) {
  struct Case {
    const char* method;
    const char* url;
    const char* message;
  };
  // A URL that does not parse gives the bare parse error, because Send returns it before it adds
  // the method word. "localhost:80/..." parses with "localhost" as its scheme. In the last row the
  // space and the fragment stay as typed: until a redirect is followed, errors show the caller's
  // own text.
  const Case cases[] = {
      {"GET", "/api/v1/user", R"(Get "/api/v1/user": unsupported protocol scheme "")"},
      {"POST", "kavri.dev/api/v1/repos",
       R"(Post "kavri.dev/api/v1/repos": unsupported protocol scheme "")"},
      {"PATCH", "localhost:80/api/v1/user",
       R"(Patch "localhost:80/api/v1/user": unsupported protocol scheme "localhost")"},
      {"DELETE", "file:///etc/passwd",
       R"(Delete "file:///etc/passwd": unsupported protocol scheme "file")"},
      {"GET", "http:///api/v1/user", R"(Get "http:///api/v1/user": no host in request URL)"},
      {"GET", "http://h/a%2", R"(parse "http://h/a%2": invalid URL escape "%2")"},
      {"GET", "https://u:pw@h/x", R"(Get "https://u:***@h/x": connect: connection refused)"},
      {"POST", "https://h/a b#c", R"(Post "https://h/a b#c": connect: connection refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto fake = std::make_shared<FakeTransport>();
    // Only the last two rows get as far as this reply; the others fail first, with a message of
    // their own.
    fake->ReplyError("connect: connection refused");
    auto response = HttpClient(fake).Send(c.method, c.url, {}, std::nullopt);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message, c.message);
  }
}

}  // namespace
}  // namespace kavri::client
