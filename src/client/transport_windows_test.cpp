#include "client/transport_windows.h"

#include <winsock2.h>
// After winsock2.h:
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "client/http.h"

namespace kavri::client {
namespace {

// Winsock for the life of the test program.
struct Winsock {
  Winsock() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};
const Winsock kWinsock;

// Serves one connection on a loopback port: reads one request, sends `reply`
// as it is, then closes, or with `hold` keeps the connection open until the
// client goes away or the server is destroyed.
class RawServer {
 public:
  RawServer(std::string reply, bool hold) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    int size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, reply = std::move(reply), hold] { Serve(reply, hold); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::closesocket(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/x") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The request as received, head and body; complete once the reply is out.
  std::string Received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  // Waits up to 100 ms; false also when the server is stopping or after 10 s.
  bool Readable(SOCKET s, int& rounds) {
    while (!stop_ && rounds++ < 100) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s, &set);
      timeval wait{0, 100000};
      if (::select(0, &set, nullptr, nullptr, &wait) == 1)
        return true;
    }
    return false;
  }

  void Serve(const std::string& reply, bool hold) {
    int rounds = 0;
    if (!Readable(listener_, rounds))
      return;
    SOCKET connection = ::accept(listener_, nullptr, nullptr);
    if (connection == INVALID_SOCKET)
      return;
    char buffer[4096];
    std::size_t expected = std::string::npos;
    while (Readable(connection, rounds)) {
      int n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      received_.append(buffer, static_cast<std::size_t>(n));
      if (received_[0] == '\x16')  // a TLS handshake: answer it at once
        break;
      std::size_t end = received_.find("\r\n\r\n");
      if (end != std::string::npos && expected == std::string::npos) {
        expected = end + 4;
        std::size_t length = received_.find("\r\nContent-Length: ");
        if (length != std::string::npos && length < end)
          expected += std::stoul(received_.substr(length + 18));
      }
      if (received_.size() >= expected)
        break;
    }
    ::send(connection, reply.data(), static_cast<int>(reply.size()), 0);
    while (hold && Readable(connection, rounds)) {
      if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
        break;
    }
    ::closesocket(connection);
  }

  SOCKET listener_;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::string received_;
  std::thread thread_;
};

// True under Wine, whose WinHTTP differs from Windows' in a few places.
bool OnWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Sets an environment variable for the lifetime of the object; null unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    char buffer[4096];
    DWORD n = ::GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (n > 0 && n < sizeof buffer)
      old_ = std::string(buffer, n);
    ::SetEnvironmentVariableA(name, value);
  }
  ~ScopedEnv() { ::SetEnvironmentVariableA(name_, old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

Result<HttpResponse> Send(const std::string& method, const std::string& url,
                          std::vector<Header> headers = {},
                          std::optional<std::string> body = std::nullopt,
                          std::chrono::milliseconds timeout = kDefaultTimeout,
                          std::size_t maxBody = kDefaultMaxBody) {
  HttpClient http(std::make_shared<WinHttpTransport>(platform::ProcessEnvironment()), timeout,
                  maxBody);
  return http.Send(method, url, std::move(headers), std::move(body));
}

TEST(WinHttpTransport, SendsTheRequestAsGivenAndFollowsNoRedirect) {
  RawServer server(
      "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/next\r\n"
      "Content-Length: 5\r\nConnection: close\r\n\r\nmoved",
      false);
  HttpRequest sent{"PATCH",
                   server.Url("/api/v1//repos/o/r?x=%41"),
                   {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}},
                   "{\"a\":\"b\"}",
                   std::chrono::steady_clock::now() + kDefaultTimeout};
  auto response = WinHttpTransport(platform::ProcessEnvironment()).RoundTrip(sent);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->location, "http://elsewhere.invalid/next");
  EXPECT_EQ(response->body, "moved");

  std::string request = server.Received();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "PATCH /api/v1//repos/o/r?x=%41 HTTP/1.1");
  EXPECT_NE(request.find("\r\nAuthorization: Bearer t0k\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nContent-Length: 9\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.substr(request.size() - 9), "{\"a\":\"b\"}");
}

TEST(WinHttpTransport, ReadsErrorStatusesWithTheirBodies) {
  RawServer server(
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\n{\"err\r\n10\r\nor\":\"not found\"}\r\n0\r\n\r\n",
      false);
  auto response = Send("GET", server.Url());
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "{\"error\":\"not found\"}");
  EXPECT_EQ(server.Received().find("Content-Type"), std::string::npos);
}

// WinHTTP ends a chunked body that the server cut short without telling;
// only a declared length shows a short body.
TEST(WinHttpTransport, ReportsBrokenExchanges) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool hold;
    const char* reason;
  };
  const Case cases[] = {
      {"body cut short", head + "Content-Length: 100\r\n\r\n{\"id\":", false, "unexpected EOF"},
      {"no reply", "", false, "malformed HTTP response"},
      {"silent server", "", true, "timeout awaiting response headers"},
      {"body still arriving", head + "Content-Length: 100\r\n\r\n{\"id\":", true,
       "timeout reading response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.reply, c.hold);
    auto start = std::chrono::steady_clock::now();
    auto response = Send("GET", server.Url(), {}, std::nullopt, std::chrono::milliseconds(800));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message, "Get \"" + server.Url() + "\": " + c.reason);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
}

// A time-out names the step that was under way, where WinHTTP or the
// program's own tunnel tells it. Wine reports the connection to the server
// only once TLS is up, so there a wait for it counts as connecting.
TEST(WinHttpTransport, NamesTheStepThatRanOutOfTime) {
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv all("all_proxy", nullptr);
  struct Case {
    const char* name;
    const char* scheme;  // of the service
    bool viaProxy;       // the server is the proxy for https and http
    std::string reason;  // PORT stands for the server's port
    std::string wine;    // the reason under Wine, when it differs
  };
  const Case cases[] = {
      {"tls handshake", "https", false, kTlsHandshakeTimeout,
       "dial tcp 127.0.0.1:PORT: i/o timeout"},
      {"no answer", "http", false, kTimeoutAwaitingHeaders, ""},
      {"silent proxy", "https", true, "proxy 127.0.0.1:PORT did not answer in time", ""},
      {"no answer through the proxy", "http", true, kTimeoutAwaitingHeaders, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server("", true);
    const std::string port = std::to_string(server.Port());
    const std::string address = "http://127.0.0.1:" + port;
    ScopedEnv http("http_proxy", c.viaProxy ? address.c_str() : nullptr);
    ScopedEnv https("https_proxy", c.viaProxy ? address.c_str() : nullptr);
    const std::string url = c.viaProxy ? std::string(c.scheme) + "://service.invalid/x"
                                       : std::string(c.scheme) + "://127.0.0.1:" + port + "/x";
    auto response = Send("GET", url, {}, std::nullopt, std::chrono::milliseconds(800));
    ASSERT_FALSE(response.has_value());
    std::string reason = OnWine() && !c.wine.empty() ? c.wine : c.reason;
    if (auto at = reason.find("PORT"); at != std::string::npos)
      reason.replace(at, 4, port);
    EXPECT_EQ(response.error().message, "Get \"" + url + "\": " + reason);
  }
}

TEST(WinHttpTransport, BoundsHostileHeaders) {
  if (OnWine())
    GTEST_SKIP() << "Wine's WinHTTP sets no limit on response headers";
  RawServer server("HTTP/1.1 200 OK\r\nX-A: " + std::string(100 * 1024, 'a') + "\r\n\r\n", false);
  auto response = Send("GET", server.Url());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message,
            "Get \"" + server.Url() + "\": response headers larger than 100 KiB");
}

// A compressed body comes back as sent, never inflated; a body beyond the
// limit fails, announced or not.
TEST(WinHttpTransport, BoundsHostileBodies) {
  // gzip of {"id":"7"} a hundred times: 39 bytes for 1000.
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\x4c\x51\xb2\x52\x32\x57\xaa"
      "\xad\x1e\x65\x8d\xb2\x46\x59\xc3\x94\x05\x00\x86\x81\xcf\xa5\xe8\x03\x00\x00",
      39);
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string limit(1024, 'x');
  struct Case {
    const char* name;
    std::string reply;
    const char* reason;  // null: the body comes back as `body`
    std::string body;
  };
  const Case cases[] = {
      {"gzip", ok + "Content-Encoding: gzip\r\nContent-Length: 39\r\n\r\n" + gzip, nullptr, gzip},
      {"exactly the limit", ok + "Content-Length: 1024\r\n\r\n" + limit, nullptr, limit},
      {"length beyond the limit", ok + "Content-Length: 1025\r\n\r\n" + limit + "x",
       "response body larger than 1 KiB", ""},
      {"body beyond the limit", ok + "Connection: close\r\n\r\n" + limit + "x",
       "response body larger than 1 KiB", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.reply, false);
    auto response = Send("GET", server.Url(), {}, std::nullopt, kDefaultTimeout, 1024);
    std::string request = server.Received();
    EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
    if (c.reason == nullptr) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body, c.body);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, "Get \"" + server.Url() + "\": " + c.reason);
    }
  }
}

// A loopback port that nothing listens on.
int ClosedPort() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  ::closesocket(s);
  return ntohs(address.sin_port);
}

TEST(WinHttpTransport, ReportsRefusedConnections) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(ClosedPort());
  auto response = Send("GET", "http://" + hostPort + "/api/v1/user");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Get \"http://" + hostPort + "/api/v1/user\": dial tcp " +
                                          hostPort + ": connect: connection refused");
}

TEST(WinHttpTransport, RefusesUnverifiedCertificates) {
  // A plain HTTP server answers the TLS handshake with nonsense.
  RawServer server("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false);
  std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/x";
  auto response = Send("GET", url);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message.rfind("Get \"" + url + "\": tls: ", 0), 0u)
      << response.error().message;
}

}  // namespace
}  // namespace kavri::client
