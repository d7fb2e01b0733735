#include "client/transport_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <sstream>

#include "client/http.h"
#include "client/test_server_posix.h"
#include "testing/fake_world.h"

namespace kavri::client {
namespace {

using loopback::FailingNameServers;
using loopback::RawServer;
using loopback::Reply;
using loopback::ScopedEnv;
using loopback::TestCertificate;
using loopback::TestServer;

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
  HttpClient http(
      std::make_shared<CurlTransport>(platform::ProcessEnvironment(),
                                      CurlPlaces{std::move(resolve), std::move(caPlaces)}),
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

// A hostile header block ends at the limit, or at the deadline when it
// trickles in; a large but bounded one is read.
TEST_F(CurlTransportTest, BoundsHostileHeaders) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string tooLarge = "response headers larger than 100 KiB";
  struct Case {
    const char* name;
    std::string reply;
    std::string repeat;
    int paceMs;
    std::string reason;  // empty: succeeds
  };
  const Case cases[] = {
      {"large block",
       status + "X-A: " + std::string(90 * 1024, 'a') + "\r\nContent-Length: 2\r\n\r\n{}", "", 0,
       ""},
      {"endless block", status, "X-A: " + std::string(1000, 'b') + "\r\n", 0, tooLarge},
      {"endless slow block", status, "X-A: b\r\n", 20, kTimeoutReadingHeaders},
      {"one line over the limit", status + "X-A: " + std::string(100 * 1024, 'b') + "\r\n\r\n", "",
       0, tooLarge},
      {"status line over the limit", "HTTP/1.1 200 " + std::string(100 * 1024, 'K') + "\r\n\r\n",
       "", 0, tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.reply, !c.reason.empty(), c.repeat, c.paceMs);
    auto response = Get(Local(server.Port()), std::chrono::milliseconds(1000));
    if (c.reason.empty()) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->status, 200);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, "Get \"" + Local(server.Port()) + "\": " + c.reason);
    }
  }
}

// A loopback port whose queue of connections is full, so that a further
// connection attempt is never answered.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    queued_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(queued_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~FullListener() {
    ::close(queued_);
    ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int queued_ = -1;
  int port_ = 0;
};

// A time-out names the step that was under way: connecting, the TLS
// handshake, a proxy that says nothing, the wait for the answer.
TEST_F(CurlTransportTest, NamesTheStepThatRanOutOfTime) {
  TestCertificate cert;
  ScopedEnv trust("SSL_CERT_FILE", cert.PemPath().c_str());
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  ScopedEnv all("all_proxy", nullptr);
  ScopedEnv allUpper("ALL_PROXY", nullptr);
  ScopedEnv httpsUpper("HTTPS_PROXY", nullptr);
  const std::string tunnel = "HTTP/1.1 200 Connection established\r\n\r\n";
  struct Case {
    const char* name;
    const char* scheme;  // of the service
    bool viaProxy;       // the server is an http proxy for https and http
    std::string reply;   // of the server
    bool accepts;        // false: the port never accepts a connection
    std::string reason;  // PORT stands for the server's port
  };
  const Case cases[] = {
      {"connect", "http", false, "", false, "dial tcp 127.0.0.1:PORT: i/o timeout"},
      {"tls handshake", "https", false, "", true, kTlsHandshakeTimeout},
      {"no answer", "http", false, "", true, kTimeoutAwaitingHeaders},
      {"connect to the proxy", "https", true, "", false,
       "proxyconnect tcp 127.0.0.1:PORT: i/o timeout"},
      {"silent proxy", "https", true, "", true, "proxy 127.0.0.1:PORT did not answer in time"},
      {"tls through the proxy", "https", true, tunnel, true, kTlsHandshakeTimeout},
      {"no answer through the proxy", "http", true, "", true, kTimeoutAwaitingHeaders},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RawServer> server;
    std::optional<FullListener> full;
    int port = 0;
    if (c.accepts) {
      server.emplace(c.reply, true);
      port = server->Port();
    } else {
      full.emplace();
      port = full->Port();
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    ScopedEnv http("http_proxy", c.viaProxy ? address.c_str() : nullptr);
    ScopedEnv https("https_proxy", c.viaProxy ? address.c_str() : nullptr);
    const std::string url =
        c.viaProxy ? std::string(c.scheme) + "://service.invalid/x"
                   : std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port) + "/x";
    auto start = std::chrono::steady_clock::now();
    auto response = Get(url, std::chrono::milliseconds(500));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(response.has_value());
    std::string reason = c.reason;
    if (auto at = reason.find("PORT"); at != std::string::npos)
      reason.replace(at, 4, std::to_string(port));
    EXPECT_EQ(response.error().message, "Get \"" + url + "\": " + reason);
  }
}

// In a private mount and network namespace, points /etc/resolv.conf at
// dnsmasq on loopback (FailingNameServers), then looks names up through the
// transport: first with the resolver's time-out beyond a short deadline,
// then with one well within a longer deadline. Exits 0 when each lookup
// fails in time with a reason that says why; otherwise prints what went
// wrong and exits 1. For a child process of its own, as root.
[[noreturn]] void LookUpThroughFailingNameServers() {
  std::ostringstream wrong;
  std::optional<FailingNameServers> dns;  // stopped before every exit
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      wrong << what << ": " << std::strerror(errno) << "\n";
      std::fputs(wrong.str().c_str(), stderr);
      dns.reset();
      std::_Exit(1);
    }
  };
  check(::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0, "unshare");
  check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
  int lo = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  check(::ioctl(lo, SIOCGIFFLAGS, &request) == 0, "loopback flags");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  check(::ioctl(lo, SIOCSIFFLAGS, &request) == 0, "loopback up");
  dns.emplace(53);
  // Each configuration replaces the one before, so it is unmounted first.
  bool mounted = false;
  auto resolvConf = [&](const char* text) {
    if (mounted)
      check(::umount2("/etc/resolv.conf", MNT_DETACH) == 0, "unmount /etc/resolv.conf");
    mounted = true;
    const std::string conf = ::testing::TempDir() + "kavri-resolv-" + std::to_string(::getpid());
    FILE* file = std::fopen(conf.c_str(), "w");
    check(file != nullptr, "write " + conf);
    std::fputs(text, file);
    std::fclose(file);
    check(::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0,
          "bind /etc/resolv.conf");
    std::remove(conf.c_str());
  };

  struct Case {
    const char* url;
    const char* proxy;
    std::string message;
  };
  auto lookUp = [&](std::chrono::milliseconds deadline, std::span<const Case> cases) {
    for (const Case& c : cases) {
      ScopedEnv noProxy("no_proxy", nullptr);
      ScopedEnv http("http_proxy", c.proxy);
      auto start = std::chrono::steady_clock::now();
      auto response = Get(c.url, deadline);
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::string message = response ? "success" : response.error().message;
      if (message != c.message || took > deadline + std::chrono::seconds(1))
        wrong << message << " after " << took.count() << " ms\n";
    }
  };
  // Without a deadline of its own, each lookup would take the resolver's 10 s.
  resolvConf("nameserver 127.0.0.1\noptions timeout:10 attempts:1\n");
  const Case beyondTheDeadline[] = {
      {"http://www.silent.test/x", nullptr,
       R"(Get "http://www.silent.test/x": lookup www.silent.test: i/o timeout)"},
      {"http://service.test/x", "http://proxy.silent.test:3128",
       R"(Get "http://service.test/x": proxyconnect tcp proxy.silent.test:3128: lookup proxy.silent.test: i/o timeout)"},
  };
  lookUp(std::chrono::milliseconds(500), beyondTheDeadline);
  // The resolver gives up first: a silent name server still reads as one,
  // and a name that does not exist and a name server that failed each say so.
  resolvConf("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  const Case withinTheDeadline[] = {
      {"http://www.nx.test/x", nullptr,
       R"(Get "http://www.nx.test/x": lookup www.nx.test: no such host)"},
      {"http://www.fail.test/x", nullptr,
       R"(Get "http://www.fail.test/x": lookup www.fail.test: name server failed)"},
      {"http://www.silent.test/x", nullptr,
       R"(Get "http://www.silent.test/x": lookup www.silent.test: i/o timeout)"},
      {"http://service.test/x", "http://proxy.nx.test:3128",
       R"(Get "http://service.test/x": proxyconnect tcp proxy.nx.test:3128: lookup proxy.nx.test: no such host)"},
      {"http://service.test/x", "http://proxy.fail.test:3128",
       R"(Get "http://service.test/x": proxyconnect tcp proxy.fail.test:3128: lookup proxy.fail.test: name server failed)"},
      {"http://service.test/x", "http://proxy.silent.test:3128",
       R"(Get "http://service.test/x": proxyconnect tcp proxy.silent.test:3128: lookup proxy.silent.test: i/o timeout)"},
  };
  lookUp(std::chrono::milliseconds(8000), withinTheDeadline);
  dns.reset();
  std::fputs(wrong.str().c_str(), stderr);
  std::_Exit(wrong.str().empty() ? 0 : 1);
}

TEST_F(CurlTransportTest, LookupsSayWhyTheyFailedWithinTheDeadline) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root for a private mount and network namespace";
  KAVRI_REQUIRE_PROGRAM(loopback::kDnsmasq);
  // The child starts afresh, one thread, so that it may enter namespaces.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LookUpThroughFailingNameServers(), ::testing::ExitedWithCode(0), "");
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

// The name under which a hashed certificate directory holds `cert`, as
// c_rehash makes it.
std::string HashedName(TestCertificate& cert) {
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert.Cert()));
  return hash;
}

TEST_F(CurlTransportTest, TrustsADirectoryFromTheEnvironment) {
  TestCertificate cert;
  TestServer tls(&cert);
  tls.On("/x", Reply{200, "ok"});
  // A hashed directory holding the certificate, as c_rehash makes it.
  std::string dir = ::testing::TempDir() + "kavri-certs-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::string link = dir + "/" + HashedName(cert);
  ASSERT_EQ(::symlink(cert.PemPath().c_str(), link.c_str()), 0);
  {
    ScopedEnv env("SSL_CERT_DIR", dir.c_str());
    auto response = Get(tls.Base() + "/x");
    EXPECT_TRUE(response.has_value()) << response.error().message;
  }
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
}

// A FIFO named as certificates, as the file or under the hashed name that
// the handshake looks for, fails at once with its name instead of blocking.
TEST_F(CurlTransportTest, RefusesCertificatesThatAreNoRegularFiles) {
  TestCertificate cert;
  TestServer tls(&cert);
  tls.On("/x", Reply{200, "ok"});
  std::string dir = ::testing::TempDir() + "kavri-fifo-certs-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir + "/" + HashedName(cert);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    SCOPED_TRACE(variable);
    ScopedEnv env(variable, std::string(variable) == "SSL_CERT_FILE" ? fifo.c_str() : dir.c_str());
    auto response = Get(tls.Base() + "/x", std::chrono::milliseconds(2000));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message, "Get \"" + tls.Base() +
                                            "/x\": tls: cannot load CA certificates: read " + fifo +
                                            ": not a regular file");
  }
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

// The proxy is the one of the environment the transport is given, never
// the process's own (which says "no_proxy=*" here).
TEST_F(CurlTransportTest, UsesTheProxyOfTheEnvironment) {
  TestServer proxy;
  proxy.On("http://service.invalid/api/v1/user", Reply{200, "via proxy"});
  fakes::FakeEnvironment env;
  env.vars["http_proxy"] = proxy.Base();
  HttpClient http(std::make_shared<CurlTransport>(env));
  auto response = http.Send("GET", "http://service.invalid/api/v1/user", {}, std::nullopt);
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
  // A proxy's own failure on the way to the service (its lookup of the
  // service's name) is told apart from one it passes on by the header that
  // marks the answer as its own.
  const std::string dnsFail =
      "HTTP/1.1 503 Service Unavailable\r\nX-Squid-Error: ERR_DNS_FAIL 0\r\n"
      "Content-Length: 9\r\n\r\n<p>no</p>";
  const std::string proxyStatus =
      "HTTP/1.1 502 Bad Gateway\r\nProxy-Status: edge; error=dns_error; rcode=\"NXDOMAIN\"\r\n"
      "Content-Length: 0\r\n\r\n";
  const std::string unmarked = "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n";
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
      {"own failure, https", "https://service.invalid/api/v1/user", "https_proxy", dnsFail,
       "proxy 127.0.0.1:PORT failed to reach service.invalid:443 "
       "(HTTP 503 Service Unavailable; X-Squid-Error: ERR_DNS_FAIL 0)"},
      {"own failure, http", "http://service.invalid:8080/api/v1/user", "http_proxy", dnsFail,
       "proxy 127.0.0.1:PORT failed to reach service.invalid:8080 "
       "(HTTP 503 Service Unavailable; X-Squid-Error: ERR_DNS_FAIL 0)"},
      {"own failure by Proxy-Status", "https://service.invalid/api/v1/user", "https_proxy",
       proxyStatus,
       "proxy 127.0.0.1:PORT failed to reach service.invalid:443 "
       "(HTTP 502 Bad Gateway; Proxy-Status: edge; error=dns_error; rcode=\"NXDOMAIN\")"},
      {"unmarked failure, https", "https://service.invalid/api/v1/user", "https_proxy", unmarked,
       "proxy 127.0.0.1:PORT failed to reach service.invalid:443 (HTTP 500 Oops)"},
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
    // A proxy that answers 407 would get the credentials offered again, on
    // a second request that this one-shot server never answers.
    const bool challenged = c.reply == auth;
    std::string address =
        std::string(challenged ? "http://" : "http://user:secret@") + "127.0.0.1:" + port;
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
  // An error passed on from the service stays the service's.
  RawServer passedOn(unmarked, false);
  ScopedEnv http("http_proxy", ("http://127.0.0.1:" + std::to_string(passedOn.Port())).c_str());
  auto response = Get("http://service.invalid/api/v1/user");
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 500);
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
    auto chosen = EnvironmentProxy(*url, platform::ProcessEnvironment());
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
  EXPECT_EQ(EnvironmentProxy(*ParseUrl("https://h/"), platform::ProcessEnvironment()).value(),
            "secure:1");
  ScopedEnv httpLower("http_proxy", nullptr);
  ScopedEnv httpUpper("HTTP_PROXY", "upper:1");
  EXPECT_EQ(EnvironmentProxy(*ParseUrl("http://h/"), platform::ProcessEnvironment()).value(),
            std::nullopt);

  // A proxy text that would send the request elsewhere than the messages
  // say is refused, its password hidden.
  for (
      auto [text, error] : {
          std::pair{"http://alice:se/cret@proxy:3128",
                    R"(invalid proxy "http://alice:***@proxy:3128")"},
          {"alice:se#cret@proxy", R"(invalid proxy "alice:***@proxy")"},
          {"http://alice:50%off@proxy",
           R"(invalid proxy: parse "http://alice:***@proxy": invalid userinfo)"},
          {"http://0x7f.1:3128",
           R"(invalid proxy: parse "http://0x7f.1:3128": IPv4 address "0x7f.1" must be written as 127.0.0.1)"},
          {"http://127.0.0.1:99999",
           R"(invalid proxy: parse "http://127.0.0.1:99999": invalid port ":99999" after host)"},
          {"alice:pw@proxy:0",
           R"(invalid proxy: parse "http://alice:***@proxy:0": invalid port ":0" after host)"},
          {"http//alice:pw@proxy", R"(invalid proxy "http//alice:***@proxy")"},
          {" http://alice:pw@proxy", R"(invalid proxy " http://alice:***@proxy")"},
          {"http:/alice:pw@proxy", R"(invalid proxy "http:/alice:***@proxy")"},
      }) {
    SCOPED_TRACE(text);
    ScopedEnv bad("http_proxy", text);
    auto chosen = EnvironmentProxy(*ParseUrl("http://h/"), platform::ProcessEnvironment());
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
  HttpClient http(std::make_shared<CurlTransport>(platform::ProcessEnvironment()));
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
