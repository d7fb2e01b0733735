/*
 * Runs the client against HTTP and HTTPS servers on the loopback address and compares what arrives
 * there, and the exact error texts, with tables of expectations. The fixture supplies the servers,
 * a trusted test certificate and fixed name resolution, so redirects between hosts can be tried on
 * one machine. A test registers replies by target, makes a client, calls it and then inspects the
 * recorded requests. Those records pile up during a test, so loops compare them with a count taken
 * before the call. The timeout test brings its own server, and the configuration test works
 * without the fixture.
 */
#include "client/client.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "client/test_server_posix.h"
#include "client/transport_posix.h"
#include "config/config.h"

namespace kavri::client {
namespace {

using loopback::Received;
using loopback::Reply;
using loopback::ScopedEnv;
using loopback::TestCertificate;
using loopback::TestServer;

class ClientTest : public ::testing::Test {
 protected:
  // A client whose transport reaches every test name on the loopback address.
  Client Make(std::string base, std::string token = "tok") {
    std::vector<std::string> resolve;
    for (int port : {server_.Port(), tlsServer_.Port()}) {
      for (const char* name : {"localhost", "sub.localhost", "other.test"})
        resolve.push_back(std::string(name) + ":" + std::to_string(port) + ":127.0.0.1");
    }
    return Client(std::move(base), std::move(token),
                  std::make_shared<CurlTransport>(platform::ProcessEnvironment(),
                                                  CurlPlaces{.resolve = std::move(resolve)}));
  }

  // Loopback only, whatever proxy the environment names; trust the test
  // certificate.
  ScopedEnv noProxy_{"no_proxy", "*"};
  // Must stay declared before certFile_ and tlsServer_, whose initialisers use it: members are
  // constructed in order of declaration and destroyed in reverse.
  TestCertificate cert_;
  // Set while the fixture is constructed, and so before Make takes the process environment for its
  // transport.
  ScopedEnv certFile_{"SSL_CERT_FILE", cert_.PemPath().c_str()};
  TestServer server_;
  TestServer tlsServer_{&cert_};
};

TEST_F(ClientTest, SendsExactlyTheRequestAsked) {
  struct Case {
    const char* name;
    std::string token;
    std::function<Status(const Client&)> call;
    const char* method;
    const char* target;
    const char* body;
    bool json;  // Content-Type: application/json
  };
  // The cases' lambdas capture these by reference, so they have to outlive the table. The server
  // answers "{}", and the records' contents are not looked at.
  User user;
  Repository repo;
  const Case cases[] = {
      {"get with token", "tok", [&](const Client& c) { return c.Get("/user", user); }, "GET",
       "/api/v1/user", "", false},
      {"get without token", "", [&](const Client& c) { return c.Get("/user", user); }, "GET",
       "/api/v1/user", "", false},
      {"post sorts members", "t0k=+/",
       [&](const Client& c) {
         return c.Post("/orgs", {{"name", "acme"}, {"display_name", "Acme"}, {"description", ""}},
                       user);
       },
       "POST", "/api/v1/orgs", R"({"description":"","display_name":"Acme","name":"acme"})", true},
      {"post empty map", "tok",
       [&](const Client& c) { return c.Post("/repos/alice/tools/forks", {}, repo); }, "POST",
       "/api/v1/repos/alice/tools/forks", "{}", true},
      {"patch escapes", "tok",
       [&](const Client& c) {
         return c.Patch("/user", {{"username", "<a>&\n"}}, user);
       },
       "PATCH", "/api/v1/user", R"({"username":"\u003ca\u003e\u0026\n"})", true},
      {"delete", "tok", [&](const Client& c) { return c.Delete("/user/ssh-keys/7"); }, "DELETE",
       "/api/v1/user/ssh-keys/7", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.On(c.target, Reply{200, "{}"});
    std::size_t before = server_.Requests().size();
    Client client = Make(server_.Base(), c.token);
    ASSERT_TRUE(c.call(client));
    auto received = server_.Requests();
    // Exactly one more than before: the call was neither repeated nor preceded by another request.
    ASSERT_EQ(received.size(), before + 1);
    const Received& got = received.back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.Header("Authorization"), c.token.empty() ? "<absent>" : "Bearer " + c.token);
    EXPECT_EQ(got.Header("Content-Type"), c.json ? "application/json" : "<absent>");
    EXPECT_EQ(got.Header("Content-Length"),
              c.json ? std::to_string(std::string_view(c.body).size()) : "<absent>");
    // libcurl can add "Expect: 100-continue" by itself to a request with a body, and then waits
    // for an interim reply.
    EXPECT_FALSE(got.Has("Expect"));
    EXPECT_EQ(got.Header("Host"), "127.0.0.1:" + std::to_string(server_.Port()));
  }
}

TEST_F(ClientTest, BuildsTheUrlByPlainConcatenation) {
  struct Case {
    std::string base;
    const char* path;
    const char* target;  // as received, or nullptr when nothing may be sent
    std::string message;
  };
  const std::string base = server_.Base();
  // Joining leaves the double slash of a base that ends in "/". Spaces are escaped in path and
  // query alike, but an existing "%41" is not decoded or escaped again. Everything from "#" on is
  // a fragment and is not sent, so "a#b/c" arrives as "a". Cases with a null target must fail with
  // the given message, in which a control byte is shown as "\x1b" rather than written raw.
  const Case cases[] = {
      {base, "/repos/alice/tools", "/api/v1/repos/alice/tools", ""},
      {base + "/", "/user", "//api/v1/user", ""},
      {base + "/kavri", "/user", "/kavri/api/v1/user", ""},
      {base, "/repos/alice/a b", "/api/v1/repos/alice/a%20b", ""},
      {base, "/repos/alice/a#b/c", "/api/v1/repos/alice/a", ""},
      {base, "/repos/alice/a?x=1 2", "/api/v1/repos/alice/a?x=1%202", ""},
      {base, "/repos/../../etc", nullptr,
       R"(invalid path "/repos/../../etc": "." and ".." segments are not allowed)"},
      {base, "/repos/alice/%41", "/api/v1/repos/alice/%41", ""},
      {base, "/repos/alice/a%zz", nullptr,
       "parse \"" + base + "/api/v1/repos/alice/a%zz\": invalid URL escape \"%zz\""},
      {base, "/repos/alice/\x1b[2J", nullptr,
       "parse \"" + base + "/api/v1/repos/alice/\\x1b[2J\": invalid control character in URL"},
      {"", "/user", nullptr, R"(Get "/api/v1/user": unsupported protocol scheme "")"},
      {"kavri.dev", "/user", nullptr,
       R"(Get "kavri.dev/api/v1/user": unsupported protocol scheme "")"},
      {"ftp://127.0.0.1", "/user", nullptr,
       R"(Get "ftp://127.0.0.1/api/v1/user": unsupported protocol scheme "ftp")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.path);
    if (c.target)
      server_.On(c.target, Reply{200, "{}"});
    std::size_t before = server_.Requests().size();
    User user;
    auto status = Make(c.base).Get(c.path, user);
    auto received = server_.Requests();
    if (c.target) {
      ASSERT_TRUE(status) << status.error().message;
      ASSERT_EQ(received.size(), before + 1);
      EXPECT_EQ(received.back().target, c.target);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.message);
      // The failure has to come before anything is sent, so the server's count must not move.
      EXPECT_EQ(received.size(), before);
    }
  }
}

TEST_F(ClientTest, DecodesSuccessfulResponses) {
  // `plan` holds an object and must not keep the rest of the record from being read.
  server_.On("/api/v1/user", Reply{200, R"({"id":"1","username":"alice","plan":{"x":1}})"});
  server_.On("/api/v1/repos", Reply{200, "null"});
  server_.On("/api/v1/user/orgs", Reply{201, R"([{"name":"a"},{"name":"b"}])"});
  server_.On("/api/v1/empty", Reply{200, ""});
  server_.On("/api/v1/object", Reply{200, R"({"name":"a"})"});
  Client client = Make(server_.Base());

  User user;
  ASSERT_TRUE(client.Get("/user", user));
  EXPECT_EQ(user.Username, "alice");
  // Starts with two elements so that reading "null" is seen to empty the list, not merely to leave
  // it alone.
  std::vector<Repository> repos(2);
  ASSERT_TRUE(client.Get("/repos", repos));
  EXPECT_TRUE(repos.empty());
  std::vector<Organization> orgs;
  ASSERT_TRUE(client.Get("/user/orgs", orgs));
  ASSERT_EQ(orgs.size(), 2u);
  EXPECT_EQ(orgs[1].Name, "b");
  // Both have status 200 and still fail: an empty body is not JSON, and an object is not a list.
  EXPECT_FALSE(client.Get("/empty", user));
  EXPECT_FALSE(client.Get("/object", orgs));
}

TEST_F(ClientTest, DeleteIgnoresTheBodyOfAnyStatusBelow400) {
  // The 301 carries no Location, so there is nothing to follow and it counts as a success; 400 is
  // the first status that fails.
  for (int status : {200, 204, 301, 304, 400}) {
    SCOPED_TRACE(status);
    server_.On("/api/v1/repos/a/b", Reply{status, "not json"});
    auto result = Make(server_.Base()).Delete("/repos/a/b");
    EXPECT_EQ(result.has_value(), status < 400);
  }
}

TEST_F(ClientTest, FollowsRedirectsWithOurRules) {
  const std::string http = server_.Base("localhost");
  const std::string https = tlsServer_.Base("localhost");
  struct Case {
    const char* name;
    std::string base;  // where the request starts
    std::string next;  // where the first reply sends it, with path
    const char* method;
    int status;
    const char* thenMethod;
    bool withBody;
    bool credential;
  };
  const Case cases[] = {
      {"same host", http, "/api/v1/done", "GET", 302, "GET", false, true},
      {"subdomain", http, server_.Base("sub.localhost") + "/api/v1/done", "GET", 301, "GET", false,
       true},
      {"other host", http, server_.Base("other.test") + "/api/v1/done", "GET", 307, "GET", false,
       false},
      {"https to http", https, http + "/api/v1/done", "GET", 302, "GET", false, false},
      {"http to https", http, https + "/api/v1/done", "GET", 302, "GET", false, true},
      // A change follows only to where it was sent, here from http to https.
      {"302 repeats PATCH", http, https + "/api/v1/done", "PATCH", 302, "PATCH", true, true},
      {"307 keeps PATCH", http, https + "/api/v1/done", "PATCH", 307, "PATCH", true, true},
      {"308 keeps POST", http, https + "/api/v1/done", "POST", 308, "POST", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer& first = c.base.starts_with("https") ? tlsServer_ : server_;
    // The relative Location does not start with `https` and so picks server_, which is right
    // because that case also starts there.
    TestServer& last = c.next.starts_with(https) ? tlsServer_ : server_;
    // A change starts where it ends; a read is sent on from elsewhere.
    const bool change = std::string_view(c.method) != "GET";
    const std::string path = change ? "/done" : "/start";
    // For a change both replies have the same target, /api/v1/done. That works only because such
    // cases start and end on different servers; on one server the second reply would replace the
    // first.
    first.On("/api/v1" + path, Reply{c.status, "moved", {{"Location", c.next}}});
    last.On("/api/v1/done", Reply{200, R"({"username":"alice"})"});
    std::size_t before = last.Requests().size();

    User user;
    Client client = Make(c.base);
    config::json::TextMap body = {{"k", "v"}};
    Status status = !change                                ? client.Get(path, user)
                    : std::string_view(c.method) == "POST" ? client.Post(path, body, user)
                                                           : client.Patch(path, body, user);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(user.Username, "alice");
    auto received = last.Requests();
    // Not an exact count: when both steps land on the same server, it records /start as well as
    // /done.
    ASSERT_GT(received.size(), before);
    const Received& got = received.back();
    EXPECT_EQ(got.target, "/api/v1/done");
    EXPECT_EQ(got.method, c.thenMethod);
    EXPECT_EQ(got.body, c.withBody ? R"({"k":"v"})" : "");
    EXPECT_EQ(got.Has("Content-Type"), c.withBody);
    EXPECT_EQ(got.Header("Authorization"), c.credential ? "Bearer tok" : "<absent>");
  }
}

// A web server in front that sends http to https: DELETE must reach the
// service as DELETE, and must not be sent to another host at all.
TEST_F(ClientTest, RepeatsOperationsOnlyWhereTheyBelong) {
  const std::string http = server_.Base("localhost");
  const std::string https = tlsServer_.Base("localhost");
  server_.On("/api/v1/repos/a/b", Reply{301, "", {{"Location", https + "/api/v1/repos/a/b"}}});
  tlsServer_.On("/api/v1/repos/a/b", Reply{204});
  ASSERT_TRUE(Make(http).Delete("/repos/a/b"));
  auto received = tlsServer_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "DELETE");
  EXPECT_EQ(received[0].Header("Authorization"), "Bearer tok");

  const std::string elsewhere = server_.Base("other.test") + "/api/v1/repos/a/b";
  // Replaces the 204 above. other.test resolves to server_, so a DELETE wrongly sent on would be
  // recorded there.
  tlsServer_.On("/api/v1/repos/a/b", Reply{302, "", {{"Location", elsewhere}}});
  auto status = Make(https).Delete("/repos/a/b");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Delete \"" + https + "/api/v1/repos/a/b\": redirect to \"" +
                                        elsewhere + "\" not followed (HTTP 302): another host");
  // The one request is the DELETE from the first half of the test.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(ClientTest, StopsAfterTenRedirects) {
  // Each r/N redirects to r/N+1, and r/11 is then overwritten with the final answer. From r/1 it
  // takes exactly 10 redirects to reach r/11, which is allowed. From r/0 the tenth leads to r/10,
  // whose own redirect would be the eleventh, so the error names r/10.
  for (int i = 0; i <= 11; ++i) {
    server_.On("/api/v1/r/" + std::to_string(i),
               Reply{302, "", {{"Location", "/api/v1/r/" + std::to_string(i + 1)}}});
  }
  server_.On("/api/v1/r/11", Reply{200, R"({"username":"end"})"});
  Client client = Make(server_.Base());
  User user;
  ASSERT_TRUE(client.Get("/r/1", user));
  EXPECT_EQ(user.Username, "end");
  auto status = client.Get("/r/0", user);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "Get \"" + server_.Base() + "/api/v1/r/10\": stopped after 10 redirects");
}

TEST_F(ClientTest, TimesOutOverall) {
  loopback::RawServer silent("", true);
  // Built without Make to set a timeout of 300 ms; the address is numeric, so no resolve entries
  // are needed.
  Client client("http://127.0.0.1:" + std::to_string(silent.Port()), "tok",
                std::make_shared<CurlTransport>(platform::ProcessEnvironment()),
                std::chrono::milliseconds(300));
  User user;
  auto status = client.Get("/user", user);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Get \"http://127.0.0.1:" + std::to_string(silent.Port()) +
                                        "/api/v1/user\": timeout awaiting response headers");
}

TEST_F(ClientTest, NeverSendsATokenThatWouldAddHeaders) {
  User user;
  // Put into the header as it stands, the line break would end Authorization and begin a separate
  // X-Admin header.
  auto status = Make(server_.Base(), "tok\r\nX-Admin: 1").Get("/user", user);
  ASSERT_FALSE(status);
  // The message names the header but does not repeat the token.
  EXPECT_EQ(status.error().message, "Get \"" + server_.Base() +
                                        "/api/v1/user\": invalid header field value for "
                                        "\"Authorization\"");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(New, TakesTheStoredConfiguration) {
  // The process ID keeps test processes running at the same time apart; mkdir fails if the
  // directory already exists.
  std::string dir = ::testing::TempDir() + "kavri-client-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ScopedEnv env("KAVRI_CONFIG_DIR", dir.c_str());
  std::string path = dir + "/config.json";
  const platform::World world = platform::SystemWorld(NewSystemTransport);

  // There is no config.json yet, so the built-in host and an empty token are expected, not an
  // error.
  auto fresh = New(world);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  EXPECT_EQ(fresh->BaseURL, KAVRI_DEFAULT_HOST);
  EXPECT_EQ(fresh->Token, "");

  // The temporary stream is closed at the end of the statement, so New reads a complete file. The
  // values must come back untouched, trailing slash and spaces included, and "Token" is accepted
  // with a capital letter.
  std::ofstream(path) << R"({"host":"http://h:1/x/","Token":" t "})";
  auto stored = New(world);
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(stored->BaseURL, "http://h:1/x/");
  EXPECT_EQ(stored->Token, " t ");

  // A number where text is expected makes loading fail. The message is compared with that of
  // config::Load itself, to show that New passes it on unchanged.
  std::ofstream(path) << R"({"token":1})";
  auto bad = New(world);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, config::Load(world).error().message);

  // The unreadable configuration is still in place, so this also shows that given credentials do
  // not depend on it, and that an empty host is not replaced by the default.
  Client made = NewWithCredentials(world, "", " tok ");
  EXPECT_EQ(made.BaseURL, "");
  EXPECT_EQ(made.Token, " tok ");
  // The file has to go first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace kavri::client
