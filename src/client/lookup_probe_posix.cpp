/*
 * Finds out why a host name did not resolve by putting a DNS query to the configured name servers
 * itself. SystemResolverConfig supplies servers and time-out, ProbeLookup builds one query and
 * passes it to Ask for each server in turn, and LookupFailureReason words the outcome. The first
 * server with a settled answer ends the search; refusals and silence move on to the next. The
 * records in a reply are not examined, so a name that does resolve is also reported as
 * kNoSuchHost, and the result means something only after a lookup has failed.
 */
#include "client/lookup_probe_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>

#include "base/ascii.h"
#include "client/transport.h"
#include "platform/platform.h"

namespace kavri::client {
namespace {

constexpr unsigned kMaxServers = 3;  // as the C library
constexpr std::size_t kMaxResolvConfBytes = 64 << 10;

// The query for the A record of `host`, with recursion desired; empty when
// the name cannot be written as one (an empty or overlong label).
std::string BuildQuery(std::string_view host, std::uint16_t id) {
  std::string query;
  // High byte first, as DNS sends its numbers: 0x1234 goes out as 0x12, 0x34. Ask matches replies
  // against these two bytes.
  query += static_cast<char>(id >> 8);
  query += static_cast<char>(id & 0xff);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // With the id this makes the 12-byte header that Ask also requires of a reply.
  query += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  if (host.size() > 253)
    return {};
  while (!host.empty()) {
    // Each label is written as its length and its text: "ab.org" becomes 2 "ab" 3 "org". The last
    // label has no dot after it, so npos is clamped to the size here and in remove_prefix below.
    const std::size_t dot = std::min(host.find('.'), host.size());
    if (dot == 0 || dot > 63)
      return {};
    query += static_cast<char>(dot);
    query.append(host.substr(0, dot));
    host.remove_prefix(std::min(dot + 1, host.size()));
  }
  // A zero length ends the name; type A and class IN follow, two bytes each.
  query += std::string("\x00\x00\x01\x00\x01", 5);
  return query;
}

// kNone stands for silence and also for local trouble, such as an address that does not parse or a
// socket that cannot be opened. kFailed means the server turned the query down or its port is
// closed.
enum class Answer { kNone, kDefinite, kFailed };

// One query to `server`, waiting at most until `until`.
Answer Ask(const NameServer& server, const std::string& query,
           std::chrono::steady_clock::time_point until) {
  sockaddr_storage address{};
  socklen_t length = 0;
  // Both pointers view the same zeroed storage, and only the family whose address parses is filled
  // in.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, server.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(server.port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, server.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(server.port);
    length = sizeof *v6;
  } else {
    return Answer::kNone;
  }
  const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Answer::kNone;
  Answer answer = Answer::kNone;
  // Connected, so that only this server's datagrams arrive, and a closed
  // port shows as a refusal.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::send(fd, query.data(), query.size(), 0) == static_cast<ssize_t>(query.size())) {
    for (;;) {
      // Worked out anew on each turn, so stray datagrams cannot prolong the wait. Rounding up
      // turns a remaining 0.4 ms into 1; rounding down would give 0 and end the wait early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        break;
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR)
        continue;
      if (polled <= 0)
        break;
      unsigned char reply[512];
      const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        // The refusal of a closed port arrives as an error on the connected socket. Counting it as
        // kFailed keeps it from being reported as a time-out.
        answer = errno == ECONNREFUSED ? Answer::kFailed : Answer::kNone;
        break;
      }
      // Another query's answer, or not an answer: wait on.
      if (n < 12 || reply[0] != static_cast<unsigned char>(query[0]) ||
          reply[1] != static_cast<unsigned char>(query[1]) || (reply[2] & 0x80) == 0)
        continue;
      const unsigned rcode = reply[3] & 0x0f;
      // SERVFAIL, NOTIMP and REFUSED send the C library on to the next
      // server; anything else settles the question.
      answer = (rcode == 2 || rcode == 4 || rcode == 5) ? Answer::kFailed : Answer::kDefinite;
      break;
    }
  }
  ::close(fd);
  return answer;
}

// The buffer has the size of an IPv6 address, which also holds the shorter IPv4 one; its content
// is not used.
bool IsIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// Reads line by line and ignores what it does not know. A keyword must start its line: after
// leading blanks the keyword comes out empty and the line has no effect. The result has at least
// one server and at most kMaxServers.
ResolverConfig ReadResolvConf(std::string_view text) {
  ResolverConfig config;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    line = line.substr(0, std::min(line.find_first_of("#;"), line.size()));
    const std::size_t gap = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view keyword = line.substr(0, gap);
    std::string_view rest = ascii::Trim(line.substr(gap));
    if (keyword == "nameserver" && config.servers.size() < kMaxServers) {
      std::string address(rest.substr(0, std::min(rest.find_first_of(" \t"), rest.size())));
      // A scope ("fe80::1%eth0") needs more than a plain address: skipped.
      if (!address.empty() && IsIpAddress(address))
        config.servers.push_back({std::move(address), 53});
    } else if (keyword == "options") {
      while (!rest.empty()) {
        const std::size_t stop = std::min(rest.find_first_of(" \t"), rest.size());
        const std::string_view option = rest.substr(0, stop);
        rest = ascii::Trim(rest.substr(stop));
        if (!option.starts_with("timeout:"))
          continue;
        long seconds = 0;
        // Reads digits up to the first other character. Capping at each step keeps a long number
        // from overflowing: "timeout:99" gives 30, while "timeout:0" and "timeout:x" give 1. A
        // later timeout option replaces an earlier one.
        for (char c : option.substr(8)) {
          if (c < '0' || c > '9')
            break;
          seconds = std::min(seconds * 10 + (c - '0'), 30L);
        }
        config.timeout = std::chrono::seconds(std::max(seconds, 1L));
      }
    }
  }
  // With no usable server listed, the local machine is asked, as the C library does.
  if (config.servers.empty())
    config.servers.push_back({"127.0.0.1", 53});
  return config;
}

ResolverConfig SystemResolverConfig() {
  // A file that cannot be read counts as an empty one and gives the defaults.
  const Result<std::string> text = platform::ReadFile("/etc/resolv.conf", kMaxResolvConfBytes);
  return ReadResolvConf(text ? std::string_view(*text) : std::string_view());
}

LookupFailure ProbeLookup(std::string_view host, const ResolverConfig& config,
                          std::chrono::steady_clock::time_point deadline) {
  // One final dot only marks the name as complete. An address or a name that cannot be encoded is
  // answered below without sending a query.
  if (host.ends_with('.'))
    host.remove_suffix(1);
  if (host.empty() || IsIpAddress(std::string(host)))
    return LookupFailure::kNoSuchHost;
  std::random_device random;
  // One id serves all servers. Ask opens a new socket for each, so a late reply from an earlier
  // server does not reach the next wait.
  const auto id = static_cast<std::uint16_t>(random());
  const std::string query = BuildQuery(host, id);
  if (query.empty())
    return LookupFailure::kNoSuchHost;
  bool failed = false;
  for (const NameServer& server : config.servers) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      break;
    // Each server gets the configured time-out, cut short by the overall deadline: with 2 s left
    // and a time-out of 5 s, it waits 2 s.
    switch (Ask(server, query, std::min(deadline, now + config.timeout))) {
      case Answer::kDefinite:
        return LookupFailure::kNoSuchHost;
      case Answer::kFailed:
        failed = true;
        break;
      case Answer::kNone:
        break;
    }
  }
  // One failing server outweighs silent ones. If the deadline had passed before the first query,
  // this gives kTimeout.
  return failed ? LookupFailure::kServerFailed : LookupFailure::kTimeout;
}

std::string LookupFailureReason(std::string_view host, LookupFailure failure) {
  switch (failure) {
    case LookupFailure::kTimeout:
      return LookupTimeout(host);
    case LookupFailure::kServerFailed:
      return "lookup " + std::string(host) + ": name server failed";
    case LookupFailure::kNoSuchHost:
      break;
  }
  return "lookup " + std::string(host) + ": no such host";
}

}  // namespace kavri::client
