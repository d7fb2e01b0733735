#include "client/transport_posix.h"

#include <gtest/gtest.h>

#include "client/http.h"
#include "client/test_server_posix.h"

namespace kavri::client {
namespace {

using testing::RawServer;
using testing::Reply;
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

Result<HttpResponse> Get(const std::string& url, CurlOptions options = {},
                         std::chrono::milliseconds timeout = kDefaultTimeout) {
  HttpClient http(std::make_shared<CurlTransport>(std::move(options)), timeout);
  return http.Send("GET", url, {}, std::nullopt);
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
      // Far beyond memory: taken as no hint at all.
      {"huge length announced", head + "Content-Length: 999999999999\r\n\r\n{\"id\":", false,
       "unexpected EOF"},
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
    auto response = Get(Local(server.port()), {}, std::chrono::milliseconds(500));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message, "Get \"" + Local(server.port()) + "\": " + c.reason);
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
  server.On("/start", Reply{302, "", {{"Location", Local(silent.port(), "/slow")}}});
  auto start = std::chrono::steady_clock::now();
  auto response = Get(server.Base() + "/start", {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message,
            "Get \"" + Local(silent.port(), "/slow") + "\": timeout awaiting response headers");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CurlTransportTest, VerifiesCertificates) {
  TestCertificate cert;
  TestServer tls(&cert);
  tls.On("/x", Reply{200, "secret"});
  CurlOptions other;
  other.resolve = {"other.test:" + std::to_string(tls.port()) + ":127.0.0.1"};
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
    ScopedEnv file("SSL_CERT_FILE", c.trust ? cert.pemPath().c_str() : nullptr);
    auto response = Get(c.url, other);
    if (c.reason.empty()) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body, "secret");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, "Get \"" + c.url + "\": " + c.reason);
    }
  }

  TestServer plain;
  std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/x";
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
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert.cert()));
  std::string link = dir + "/" + hash;
  ASSERT_EQ(::symlink(cert.pemPath().c_str(), link.c_str()), 0);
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

TEST_F(CurlTransportTest, SendsLargeBodiesWithoutWaitingForContinue) {
  TestServer server;
  server.On("/big", Reply{201, "{}"});
  std::string body(3 << 20, 'x');
  HttpClient http(std::make_shared<CurlTransport>());
  auto response =
      http.Send("PATCH", server.Base() + "/big", {{"Content-Type", "text/plain"}}, body);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PATCH");
  EXPECT_FALSE(received[0].Has("Expect"));
  EXPECT_EQ(received[0].Header("Content-Type"), "text/plain");
  EXPECT_EQ(received[0].body.size(), body.size());
}

TEST_F(CurlTransportTest, FailsClearlyWithoutTheLibrary) {
  CurlOptions options;
  options.library = "libkavri-missing.so.4";
  auto response = Get("http://127.0.0.1:1/x", options);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message,
            "Get \"http://127.0.0.1:1/x\": cannot load the HTTP library: libkavri-missing.so.4: "
            "cannot open shared object file: No such file or directory");
}

}  // namespace
}  // namespace kavri::client
