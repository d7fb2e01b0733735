// Loopback servers for the request-layer tests: a programmable HTTP(S)
// server that records what it receives, a raw socket server for replies that
// no well-behaved server sends, and a self-signed certificate made on the fly.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "client/transport_posix.h"

namespace kavri::client::loopback {

/// A key and a self-signed certificate for localhost, sub.localhost and
/// 127.0.0.1, also written as PEM to `PemPath()` so it can be trusted.
class TestCertificate {
 public:
  TestCertificate() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "DNS:localhost,DNS:sub.localhost,IP:127.0.0.1"},
          std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert_, key_, EVP_sha256());

    pemPath_ = ::testing::TempDir() + "kavri-test-ca-" + std::to_string(::getpid()) + ".pem";
    FILE* file = std::fopen(pemPath_.c_str(), "w");
    PEM_write_X509(file, cert_);
    std::fclose(file);
  }
  ~TestCertificate() {
    std::remove(pemPath_.c_str());
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  X509* Cert() const { return cert_; }
  EVP_PKEY* Key() const { return key_; }
  const std::string& PemPath() const { return pemPath_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string pemPath_;
};

/// A canned reply.
struct Reply {
  Reply(int code = 200, std::string text = {},
        std::vector<std::pair<std::string, std::string>> fields = {},
        std::string type = "application/json")
      : status(code),
        body(std::move(text)),
        headers(std::move(fields)),
        contentType(std::move(type)) {}

  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;
};

/// A request as the server received it.
struct Received {
  std::string method;
  std::string target;  ///< the request target exactly as sent
  std::string body;
  httplib::Headers headers;

  bool Has(const std::string& name) const { return headers.count(name) > 0; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }
};

/// An HTTP (or, given a certificate, HTTPS) server on 127.0.0.1 and a free
/// port that answers each request target with its canned reply.
class TestServer {
 public:
  explicit TestServer(const TestCertificate* tls = nullptr)
      : server_(tls ? std::unique_ptr<httplib::Server>(
                          std::make_unique<httplib::SSLServer>(tls->Cert(), tls->Key()))
                    : std::make_unique<httplib::Server>()),
        scheme_(tls ? "https" : "http") {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({request.method, request.target, request.body, request.headers});
      auto it = replies_.find(request.target);
      if (it == replies_.end()) {
        response.status = 599;
        response.set_content("no reply for " + request.target, "text/plain");
        return;
      }
      response.status = it->second.status;
      for (const auto& [name, value] : it->second.headers)
        response.set_header(name, value);
      if (!it->second.body.empty())
        response.set_content(it->second.body, it->second.contentType.c_str());
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Put(".*", handler);
    // Once bound the socket listens, so clients may connect right away; the
    // wait for the accept loop is for stop(), which does nothing before it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      ADD_FAILURE() << "test server cannot bind";
      return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
      std::this_thread::yield();
  }
  ~TestServer() {
    if (!thread_.joinable())
      return;
    server_->stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  /// "SCHEME://HOST:PORT".
  std::string Base(const std::string& host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_);
  }
  /// Answers `target` with `reply` from now on.
  void On(const std::string& target, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[target] = std::move(reply);
  }
  std::vector<Received> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Received> received_;
};

/// Serves one connection on 127.0.0.1 with raw bytes: reads the request
/// head, writes `reply`, then either closes or holds the connection open
/// until the client goes away. With `repeat`, it then writes `repeat` again
/// and again, every `paceMs` milliseconds, until the client goes away: an
/// endless body.
class RawServer {
 public:
  RawServer(std::string reply, bool hold, std::string repeat = {}, int paceMs = 0)
      : repeat_(std::move(repeat)), paceMs_(paceMs) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, reply = std::move(reply), hold] { Serve(reply, hold); });
  }
  ~RawServer() {
    thread_.join();
    ::close(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }

 private:
  // Waits at most 10 s for anything, so a broken test cannot hang.
  static bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 10000) == 1;
  }

  void Serve(const std::string& reply, bool hold) {
    if (!Readable(listener_))
      return;
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0)
      return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && Readable(connection)) {
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // A client that stops reading must not keep the server (and the test) forever.
    timeval limit{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!reply.empty())
      (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    while (!repeat_.empty()) {
      pollfd entry{connection, POLLIN, 0};
      if (paceMs_ > 0 && ::poll(&entry, 1, paceMs_) != 0)
        break;  // the client went away
      if (::send(connection, repeat_.data(), repeat_.size(), MSG_NOSIGNAL) < 0)
        break;
    }
    while (hold && Readable(connection) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(connection);
  }

  std::string repeat_;
  int paceMs_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

/// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// Whether the program at `path` is installed; when it is not, the test
/// that needs it is skipped on a developer's machine and fails in CI.
#define KAVRI_REQUIRE_PROGRAM(path)                                         \
  do {                                                                      \
    if (::access(path, X_OK) != 0) {                                        \
      const char* ci = std::getenv("CI");                                   \
      if (ci != nullptr && std::string(ci) == "true")                       \
        FAIL() << path << " is missing; scripts/lib/common.sh installs it"; \
      GTEST_SKIP() << path << " is not installed";                          \
    }                                                                       \
  } while (false)

inline constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";

/// Loopback name servers that answer in the ways a real network's may fail:
/// dnsmasq on 127.0.0.1:`port` answers NXDOMAIN for every name under
/// nx.test, 127.0.0.2 for ok.test, SERVFAIL under fail.test (passed on from
/// a server of ours behind it that fails every query) and nothing under
/// silent.test (its server behind it never answers). Ready when made.
class FailingNameServers {
 public:
  /// A `port` of 0 takes a free one, and another when dnsmasq cannot bind it
  /// (a parallel test may take the number between our look and dnsmasq's bind).
  explicit FailingNameServers(unsigned short port = 0) {
    failing_ = Bind(0);
    silent_ = Bind(0);
    thread_ = std::thread([fd = failing_] {
      unsigned char query[512];
      for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 12)
          return;                                                // closed
        query[2] = static_cast<unsigned char>(query[2] | 0x80);  // a response
        query[3] = 0x82;                                         // SERVFAIL
        ::sendto(fd, query, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                 length);
      }
    });
    for (int attempt = 0; attempt < 20 && !Start(port == 0 ? FreePort() : port); ++attempt) {
    }
  }
  ~FailingNameServers() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // A datagram too short for a query ends the failing server.
    const int stop = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PortOf(failing_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(stop, "", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(stop);
    thread_.join();
    ::close(failing_);
    ::close(silent_);
  }
  FailingNameServers(const FailingNameServers&) = delete;
  FailingNameServers& operator=(const FailingNameServers&) = delete;

  unsigned short Port() const { return port_; }

  /// A free UDP port on loopback for the server.
  static unsigned short FreePort() {
    const int fd = Bind(0);
    const unsigned short port = PortOf(fd);
    ::close(fd);
    return port;
  }

 private:
  // Starts dnsmasq on `port`; false when it did not come up there.
  bool Start(unsigned short port) {
    port_ = port;
    const std::string args[] = {
        kDnsmasq,
        "--keep-in-foreground",
        "--conf-file=/dev/null",
        "--no-resolv",
        "--no-hosts",
        "--bind-interfaces",
        "--listen-address=127.0.0.1",
        "--port=" + std::to_string(port),
        "--pid-file=",
        "--user=root",
        "--cache-size=0",
        "--address=/nx.test/",
        "--address=/ok.test/127.0.0.2",
        "--server=/fail.test/127.0.0.1#" + std::to_string(PortOf(failing_)),
        "--server=/silent.test/127.0.0.1#" + std::to_string(PortOf(silent_))};
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(kDnsmasq, argv.data());
      ::_exit(127);
    }
    // Ready once it answers a query of its own (dnsmasq writes no sign); one
    // that could not bind its port has ended by then.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const bool answered = Answers();  // perhaps by another test's dnsmasq on that port
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (answered)
        return true;
    }
    return false;
  }
  static int Bind(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // Whether dnsmasq answers a query for ok.test within 50 ms.
  bool Answers() const {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char kQuery[] =
        "\x4b\x56\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x02ok\x04test\x00\x00\x01\x00\x01";
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, kQuery, sizeof kQuery - 1, 0) > 0) {
      pollfd ready{fd, POLLIN, 0};
      char reply[512];
      answered = ::poll(&ready, 1, 50) == 1 && ::recv(fd, reply, sizeof reply, 0) >= 12;
    }
    ::close(fd);
    return answered;
  }
  static unsigned short PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  unsigned short port_ = 0;
  int failing_ = -1;
  int silent_ = -1;
  std::thread thread_;
  pid_t pid_ = -1;
};

}  // namespace kavri::client::loopback
