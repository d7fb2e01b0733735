// Why a name lookup failed. The system's resolver, which libcurl uses, tells
// a name that does not exist, a name server that failed and one that never
// answered all apart from success alone; a query of our own to the same
// name servers tells them apart for the error message.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::client {

/// A name server: an IPv4 or IPv6 address, and its port.
struct NameServer {
  std::string address;
  unsigned short port = 53;

  bool operator==(const NameServer&) const = default;
};

/// The name servers to ask, in order, and how long to wait for each.
struct ResolverConfig {
  std::vector<NameServer> servers;
  std::chrono::milliseconds timeout{5000};

  bool operator==(const ResolverConfig&) const = default;
};

/// The configuration in resolv.conf `text`, read as the C library reads it:
/// the first three "nameserver" lines, "options timeout:N" (seconds, at
/// most 30); the local host when no server is named.
ResolverConfig ReadResolvConf(std::string_view text);

/// The system's: /etc/resolv.conf, read bounded; the defaults without it.
ResolverConfig SystemResolverConfig();

/// Why a lookup of a name failed.
enum class LookupFailure {
  kNoSuchHost,    ///< the name does not exist, or has no address
  kServerFailed,  ///< the name servers answered SERVFAIL, or refused the query
  kTimeout,       ///< no name server answered in time
};

/// Asks the name servers of `config`, each once, in order, for the IPv4
/// address of `host` (a trailing "." ignored), until one gives a definite
/// answer or `deadline` passes. kNoSuchHost for a definite answer, a name
/// that cannot be asked for, or an IP address; kServerFailed when every
/// server that answered failed; kTimeout when none answered.
LookupFailure ProbeLookup(std::string_view host, const ResolverConfig& config,
                          std::chrono::steady_clock::time_point deadline);

/// The reason for a failed lookup of `host`: "lookup HOST: no such host",
/// "lookup HOST: name server failed", "lookup HOST: i/o timeout".
std::string LookupFailureReason(std::string_view host, LookupFailure failure);

}  // namespace kavri::client
