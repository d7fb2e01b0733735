#include "client/transport_posix.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>

#include "client/http.h"
#include "client/test_server_posix.h"

namespace kavri::client {
namespace {

using testing::RawServer;
using testing::Reply;
using testing::ResolvingCurlTransport;
using testing::ScopedEnv;
using testing::TestCertificate;
using testing::TestServer;

class CurlTransportTest : public ::testing::Test {
 protected:
  // Loopback only, whatever proxy the environment names.
  ScopedEnv noProxy_{"no_proxy", "*"};
  ScopedEnv certFile_{"SSL_CERT_FILE", nullptr};
  ScopedEnv certDir_{"SSL_CERT_DIR", nullptr};
};

Result<HttpResponse> Get(const std::string& url,
                         std::chrono::milliseconds timeout = kDefaultTimeout,
                         std::size_t maxBody = kDefaultMaxBody,
                         std::vector<std::string> resolve = {},
                         std::optional<CaCandidates> caPlaces = std::nullopt) {
  HttpClient http(std::make_shared<ResolvingCurlTransport>(std::move(resolve), std::move(caPlaces)),
                  timeout, maxBody);
  return http.Send("GET", url, {}, std::nullopt);
}

// A gzip stream of `size` zero bytes: a few kilobytes per ten megabytes.
std::string GzipOfZeros(std::size_t size) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  std::string out(deflateBound(&zs, size), '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, zeros.size());
    left -= n;
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(n);
    deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string ToHex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

std::string Local(int port, const std::string& path = "/x") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

TEST_F(CurlTransportTest, ReportsBrokenExchanges) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool hold;
    const char* reason;
  };
  const Case cases[] = {
      {"body cut short", head + "Content-Length: 100\r\n\r\n{\"id\":", false, "unexpected EOF"},
      {"chunks cut short", head + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"id\"\r\n", false,
       "unexpected EOF"},
      {"no reply", "", false, "server closed the connection without a response"},
      {"no HTTP", "hello\r\n\r\n", false, "malformed HTTP response"},
      {"silent server", "", true, "timeout awaiting response headers"},
      {"body still arriving", head + "Content-Length: 100\r\n\r\n{\"id\":", true,
       "timeout reading response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.reply, c.hold);
    auto response = Get(Local(server.Port()), std::chrono::milliseconds(500));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message, "Get \"" + Local(server.Port()) + "\": " + c.reason);
  }
}

// Bodies that would have kavri hold gigabytes or wait for ever: none is
// inflated, none is kept beyond the limit, none outlasts the deadline.
TEST_F(CurlTransportTest, BoundsHostileBodies) {
  const std::string gzip = GzipOfZeros(std::size_t{64} << 20);
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::size_t limit = 1 << 20;
  const std::string tooLarge = "response body larger than 1 MiB";
  struct Case {
    const char* name;
    std::string reply;
    std::string repeat;  // sent again and again after the reply
    int paceMs;
    const char* reason;  // null: the reply's body comes back unchanged
    std::string body;
  };
  const Case cases[] = {
      {"gzip bomb",
       ok + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip.size()) +
           "\r\n\r\n" + gzip,
       "", 0, nullptr, gzip},
      {"gzip bomb as transfer coding",
       ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + ToHex(gzip.size()) + "\r\n" + gzip +
           "\r\n0\r\n\r\n",
       "", 0, nullptr, gzip},
      {"body of exactly the limit",
       ok + "Content-Length: 1048576\r\n\r\n" + std::string(limit, 'x'), "", 0, nullptr,
       std::string(limit, 'x')},
      {"length beyond the limit", ok + "Content-Length: 1048577\r\n\r\n", "", 0, tooLarge.c_str(),
       ""},
      {"length beyond memory", ok + "Content-Length: 999999999999999999999\r\n\r\n", "", 0,
       tooLarge.c_str(), ""},
      {"endless body", ok + "Transfer-Encoding: chunked\r\n\r\n",
       "4000\r\n" + std::string(0x4000, 'x') + "\r\n", 0, tooLarge.c_str(), ""},
      {"endless slow body", ok + "Transfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n", 20,
       kTimeoutReadingBody, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.reply, true, c.repeat, c.paceMs);
    auto start = std::chrono::steady_clock::now();
    auto response = Get(Local(server.Port()), std::chrono::milliseconds(1000), limit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (c.reason == nullptr) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body.size(), c.body.size());
      EXPECT_TRUE(response->body == c.body);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, "Get \"" + Local(server.Port()) + "\": " + c.reason);
    }
  }
}

TEST_F(CurlTransportTest, ReportsRefusedConnections) {
  auto response = Get("http://127.0.0.1:1/api/v1/user");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(
      response.error().message,
      R"(Get "http://127.0.0.1:1/api/v1/user": dial tcp 127.0.0.1:1: connect: connection refused)");
}

TEST_F(CurlTransportTest, OneDeadlineCoversAllRedirects) {
  RawServer silent("", true);
  TestServer server;
  server.On("/start", Reply{302, "", {{"Location", Local(silent.Port(), "/slow")}}});
  auto start = std::chrono::steady_clock::now();
  auto response = Get(server.Base() + "/start", std::chrono::milliseconds(500));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message,
            "Get \"" + Local(silent.Port(), "/slow") + "\": timeout awaiting response headers");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CurlTransportTest, VerifiesCertificates) {
  TestCertificate cert;
  TestServer tls(&cert);
  tls.On("/x", Reply{200, "secret"});
  const std::vector<std::string> other = {"other.test:" + std::to_string(tls.Port()) +
                                          ":127.0.0.1"};
  struct Case {
    const char* name;
    bool trust;
    std::string url;
    std::string reason;  // empty: succeeds
  };
  const Case cases[] = {
      {"untrusted", false, tls.Base() + "/x",
       "tls: failed to verify certificate: self-signed certificate"},
      {"trusted", true, tls.Base() + "/x", ""},
      {"trusted by name", true, tls.Base("localhost") + "/x", ""},
      {"other name", true, tls.Base("other.test") + "/x",
       "tls: failed to verify certificate: certificate is not valid for other.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv file("SSL_CERT_FILE", c.trust ? cert.PemPath().c_str() : nullptr);
    auto response = Get(c.url, kDefaultTimeout, kDefaultMaxBody, other);
    if (c.reason.empty()) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body, "secret");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, "Get \"" + c.url + "\": " + c.reason);
    }
  }

  TestServer plain;
  std::string url = "https://127.0.0.1:" + std::to_string(plain.Port()) + "/x";
  auto response = Get(url);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Get \"" + url + "\": tls: handshake failed");
}

TEST_F(CurlTransportTest, TrustsADirectoryFromTheEnvironment) {
  TestCertificate cert;
  TestServer tls(&cert);
  tls.On("/x", Reply{200, "ok"});
  // A hashed directory holding the certificate, as c_rehash makes it.
  std::string dir = ::testing::TempDir() + "kavri-certs-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert.Cert()));
  std::string link = dir + "/" + hash;
  ASSERT_EQ(::symlink(cert.PemPath().c_str(), link.c_str()), 0);
  {
    ScopedEnv env("SSL_CERT_DIR", dir.c_str());
    auto response = Get(tls.Base() + "/x");
    EXPECT_TRUE(response.has_value()) << response.error().message;
  }
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(CurlTransportTest, UsesTheProxyOfTheEnvironment) {
  TestServer proxy;
  proxy.On("http://service.invalid/api/v1/user", Reply{200, "via proxy"});
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  ScopedEnv httpProxy("http_proxy", proxy.Base().c_str());
  auto response = Get("http://service.invalid/api/v1/user");
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "via proxy");
}

// A proxy that is down or wants credentials is named as the culprit, its
// password left out; the service behind it is never blamed.
TEST_F(CurlTransportTest, NamesTheProxyInItsErrors) {
  const std::string auth =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 6\r\n\r\ndenied";
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    const char* url;
    const char* variable;
    std::string reply;  // empty: no proxy is listening
    std::string reason;
  };
  const Case cases[] = {
      {"down, http", "http://service.invalid/api/v1/user", "http_proxy", "",
       "proxyconnect tcp 127.0.0.1:1: connect: connection refused"},
      {"down, https", "https://service.invalid/api/v1/user", "https_proxy", "",
       "proxyconnect tcp 127.0.0.1:1: connect: connection refused"},
      {"407, http", "http://service.invalid/api/v1/user", "http_proxy", auth,
       "proxy 127.0.0.1:PORT requires authentication (HTTP 407)"},
      {"407, https", "https://service.invalid/api/v1/user", "all_proxy", auth,
       "proxy 127.0.0.1:PORT requires authentication (HTTP 407)"},
      {"tunnel refused", "https://service.invalid/api/v1/user", "HTTPS_PROXY", forbidden,
       "proxy 127.0.0.1:PORT refused the connection (HTTP 403)"},
  };
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RawServer> proxy;
    std::string port = "1";
    if (!c.reply.empty()) {
      proxy.emplace(c.reply, false);
      port = std::to_string(proxy->Port());
    }
    std::string address = "http://user:secret@127.0.0.1:" + port;
    ScopedEnv all("all_proxy", nullptr);
    ScopedEnv http("http_proxy", nullptr);
    ScopedEnv https("https_proxy", nullptr);
    ScopedEnv httpsUpper("HTTPS_PROXY", nullptr);
    ScopedEnv chosen(c.variable, address.c_str());
    auto response = Get(c.url);
    ASSERT_FALSE(response.has_value());
    std::string reason = c.reason;
    if (auto at = reason.find("PORT"); at != std::string::npos)
      reason.replace(at, 4, port);
    EXPECT_EQ(response.error().message, "Get \"" + std::string(c.url) + "\": " + reason);
  }
}

// Which proxy the environment names, and how errors show it.
TEST(EnvironmentProxy, FollowsTheUsualVariables) {
  struct Case {
    const char* url;
    const char* noProxy;
    std::optional<std::string> proxy;
    const char* error = nullptr;  // after "no_proxy: "
  };
  const char* proxy = "http://u:pw@proxy:3128";
  const Case cases[] = {
      {"http://h.example/x", nullptr, proxy},
      {"http://h.example/x", "", proxy},
      {"http://h.example/x", "*", ""},
      {"http://h.example/x", "other, example", ""},
      {"http://h.example/x", ".example.", ""},
      {"http://H.Example./x", "h.example", ""},
      {"http://notexample/x", "example", proxy},
      {"http://10.1.2.3:8080/x", "10.0.0.0/8", ""},
      {"http://11.1.2.3/x", "10.0.0.0/8", proxy},
      {"http://10.1.2.3/x", "10.1.2.3", ""},
      {"http://10.1.2.3/x", "10.1.2.4 10.1.2.0/33", proxy},
      {"http://[::1]:8080/x", "[::1]", ""},
      {"http://127.0.0.10/x", "127.0.0.10", ""},
      {"http://127.0.0.8/x", "127.0.0.010", std::nullopt,
       R"(IPv4 address "127.0.0.010" must be written as 127.0.0.8)"},
      {"http://127.0.0.1/x", "localhost,0x7f.1", std::nullopt,
       R"(IPv4 address "0x7f.1" must be written as 127.0.0.1)"},
      {"http://127.0.0.1/x", "2130706433", std::nullopt,
       R"(IPv4 address "2130706433" must be written as 127.0.0.1)"},
      {"http://10.1.2.3/x", "10.1/8", std::nullopt,
       R"(IPv4 address "10.1" must be written as 10.0.0.1)"},
      {"http://h.example/x", "1.2.3.4.5", std::nullopt, R"(invalid IPv4 address "1.2.3.4.5")"},
  };
  ScopedEnv all("all_proxy", nullptr);
  ScopedEnv allUpper("ALL_PROXY", nullptr);
  ScopedEnv http("http_proxy", proxy);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + (c.noProxy ? c.noProxy : "(unset)"));
    ScopedEnv noProxy("no_proxy", c.noProxy);
    auto url = ParseUrl(c.url);
    ASSERT_TRUE(url.has_value());
    auto chosen = EnvironmentProxy(*url);
    if (c.error != nullptr) {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error().message, std::string("no_proxy: ") + c.error);
    } else {
      ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
      EXPECT_EQ(*chosen, c.proxy);
    }
  }
  // https has a variable of its own, in either case; http only lower case.
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv https("https_proxy", nullptr);
  ScopedEnv httpsUpper("HTTPS_PROXY", "secure:1");
  EXPECT_EQ(EnvironmentProxy(*ParseUrl("https://h/")).value(), "secure:1");
  ScopedEnv httpLower("http_proxy", nullptr);
  ScopedEnv httpUpper("HTTP_PROXY", "upper:1");
  EXPECT_EQ(EnvironmentProxy(*ParseUrl("http://h/")).value(), std::nullopt);

  // A proxy text that would send the request elsewhere than the messages
  // say is refused, its password hidden.
  for (
      auto [text, error] : {
          std::pair{"http://alice:se/cret@proxy:3128",
                    R"(invalid proxy: parse "http://alice:***@proxy:3128": invalid userinfo)"},
          {"alice:se#cret@proxy",
           R"(invalid proxy: parse "http://alice:***@proxy": invalid userinfo)"},
          {"http://alice:50%off@proxy",
           R"(invalid proxy: parse "http://alice:***@proxy": invalid userinfo)"},
          {"http://0x7f.1:3128",
           R"(invalid proxy: parse "http://0x7f.1:3128": IPv4 address "0x7f.1" must be written as 127.0.0.1)"},
          {"http//alice:pw@proxy", R"(invalid proxy "http//alice:***@proxy")"},
          {" http://alice:pw@proxy", R"(invalid proxy " http://alice:***@proxy")"},
          {"http:/alice:pw@proxy", R"(invalid proxy "http:/alice:***@proxy")"},
      }) {
    SCOPED_TRACE(text);
    ScopedEnv bad("http_proxy", text);
    auto chosen = EnvironmentProxy(*ParseUrl("http://h/"));
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().message, error);
  }

  // No piece of a password shows, however the text is written.
  for (auto [text, address] : {std::pair{"http://u:pw@proxy:3128/", "proxy:3128"},
                               {"proxy", "proxy:1080"},
                               {"HTTPS://proxy", "proxy:443"},
                               {"socks5h://[::1]", "[::1]:1080"},
                               {"http://alice:se/cret@proxy:3128", "proxy:3128"},
                               {"http://alice:se#cr?et@proxy:3128", "proxy:3128"},
                               {"http://alice:a@b@proxy", "proxy:1080"},
                               {"alice:se/cret@proxy:3128", "proxy:3128"},
                               {"http:/alice:pw@proxy:3128", "proxy:3128"},
                               {"http//alice:pw@proxy:3128", "proxy:3128"},
                               {" https://alice:pw@proxy", "proxy:443"},
                               {"\thttp:///alice:pw@proxy:1", "proxy:1"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ProxyAddress(text), address);
  }
}

TEST_F(CurlTransportTest, SendsLargeBodiesWithoutWaitingForContinue) {
  TestServer server;
  server.On("/big", Reply{201, "{}"});
  std::string body(3 << 20, 'x');
  HttpClient http(std::make_shared<CurlTransport>());
  auto response =
      http.Send("PATCH", server.Base() + "/big", {{"Content-Type", "text/plain"}}, body);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  auto received = server.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PATCH");
  EXPECT_FALSE(received[0].Has("Expect"));
  EXPECT_EQ(received[0].Header("Content-Type"), "text/plain");
  EXPECT_EQ(received[0].body.size(), body.size());
}

// Plain HTTP needs no certificates; TLS, to the service or to a proxy, fails
// before anything is sent when there are none to trust.
TEST_F(CurlTransportTest, FailsClearlyWithoutCertificates) {
  const CaCandidates nowhere{{"/nonexistent/certs"}, {"/nonexistent/ca.pem"}};
  TestServer plain;
  plain.On("/x", Reply{200, "plain"});
  auto response = Get(plain.Base() + "/x", kDefaultTimeout, kDefaultMaxBody, {}, nowhere);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "plain");

  const std::string reason = "tls: no CA certificates found (set SSL_CERT_FILE or SSL_CERT_DIR)";
  const std::string tls = "https://127.0.0.1:" + std::to_string(plain.Port()) + "/x";
  response = Get(tls, kDefaultTimeout, kDefaultMaxBody, {}, nowhere);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Get \"" + tls + "\": " + reason);

  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  ScopedEnv httpProxy("http_proxy", ("https://127.0.0.1:" + std::to_string(plain.Port())).c_str());
  response = Get("http://service.invalid/x", kDefaultTimeout, kDefaultMaxBody, {}, nowhere);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Get \"http://service.invalid/x\": " + reason);
  EXPECT_TRUE(plain.Requests().size() == 1u);
}

}  // namespace
}  // namespace kavri::client
