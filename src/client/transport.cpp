#include "client/transport.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "base/ascii.h"
#include "platform/platform.h"

#ifdef _WIN32
#include "client/transport_windows.h"
#else
#include "client/transport_posix.h"
#endif

// The largest response body kept, in bytes: room for a list of 100,000
// repositories with long descriptions, yet bounded.
#ifndef KAVRI_MAX_RESPONSE_BODY
#define KAVRI_MAX_RESPONSE_BODY 268435456
#endif

namespace kavri::client {

const std::size_t kDefaultMaxBody = KAVRI_MAX_RESPONSE_BODY;

namespace {

std::string FirstSet(const platform::Environment& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env.GetEnv(name);
    if (!value.empty())
      return value;
  }
  return {};
}

// Whether the no_proxy entry `entry` (lower case, trimmed) covers `host`.
// An entry that spells an IPv4 address otherwise than the host check lets
// hosts through fails, as such a host does: read as text it would match
// nothing, and the request would take a way the user did not ask for.
Result<bool> NoProxyMatches(std::string_view entry, std::string_view host) {
  if (entry == "*")
    return true;
  std::string_view network = entry;
  int bits = 32;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos)
    network = entry.substr(0, slash);
  if (std::string reason = CheckIpv4Spelling(network); !reason.empty())
    return Fail("no_proxy: " + reason);
  // Hosts and no_proxy entries come here only as CheckIpv4Spelling lets
  // them through: an address in dotted decimal form.
  if (auto ip = ReadIpv4(host)) {
    if (slash != std::string_view::npos) {
      std::string_view count = entry.substr(slash + 1);
      if (count.empty() || count.size() > 2 ||
          count.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
      bits = 0;
      for (char c : count)
        bits = bits * 10 + (c - '0');
      if (bits > 32)
        return false;
    }
    auto base = ReadIpv4(network);
    if (!base)
      return false;
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*ip & mask) == (*base & mask);
  }
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
    entry = entry.substr(1, entry.size() - 2);
  while (!entry.empty() && entry.front() == '.')
    entry.remove_prefix(1);
  if (!entry.empty() && entry.back() == '.')
    entry.remove_suffix(1);
  if (entry.empty())
    return false;
  return HasDomainSuffix(host, entry);
}

// A proxy must read the same to the HTTP library as to the messages that
// name it: a password holding "/", "?", "#" or "@", or a mistyped scheme,
// would send the request elsewhere and show a piece of the password in the
// error.
Status CheckProxy(std::string_view proxy) {
  KAVRI_TRY_ASSIGN(const Url parsed, ParseProxyUrl(proxy));
  // A port no connection can have is the proxy text's fault, not a lookup's.
  unsigned long port = 0;
  for (char c : parsed.port)
    port = std::min(port * 10 + static_cast<unsigned long>(c - '0'), 65536ul);
  if (!parsed.port.empty() && (port == 0 || port > 65535)) {
    std::string text(proxy);
    if (text.find("://") == std::string::npos)
      text.insert(0, "http://");
    return Fail("invalid proxy: parse " + QuoteUrl(text) + ": invalid port \":" + parsed.port +
                "\" after host");
  }
  return {};
}

}  // namespace

std::string LookupTimeout(std::string_view host) {
  return "lookup " + std::string(host) + ": i/o timeout";
}

std::string ConnectTimeout(std::string_view hostPort) {
  return "dial tcp " + std::string(hostPort) + ": i/o timeout";
}

std::string BodyTooLarge(std::size_t limit) {
  return "response body larger than " + platform::SizeText(limit);
}

std::string HeadersTooLarge(std::size_t limit) {
  return "response headers larger than " + platform::SizeText(limit);
}

Result<std::optional<std::string>> EnvironmentProxy(const Url& url,
                                                    const platform::Environment& env) {
  std::string proxy = url.scheme == "https" ? FirstSet(env, {"https_proxy", "HTTPS_PROXY"})
                                            : FirstSet(env, {"http_proxy"});
  if (proxy.empty())
    proxy = FirstSet(env, {"all_proxy", "ALL_PROXY"});
  if (proxy.empty())
    return std::nullopt;

  std::string host = url.Hostname();
  if (!host.empty() && host.back() == '.')
    host.pop_back();
  const std::string list = ascii::Lower(FirstSet(env, {"no_proxy", "NO_PROXY"}));
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(", \t", start);
    if (end == std::string::npos)
      end = list.size();
    if (end > start) {
      KAVRI_TRY_ASSIGN(const bool direct,
                       NoProxyMatches(std::string_view(list).substr(start, end - start), host));
      if (direct)
        return std::string();
    }
    start = end + 1;
  }
  KAVRI_TRY(CheckProxy(proxy));
  return proxy;
}

std::string ProxyAddress(std::string_view proxy) {
  // Read the way messages hide user information, whatever the text looks
  // like: no piece of a password ends up in the address.
  std::string address(AuthorityText(proxy));
  const std::string_view scheme = ascii::Trim(proxy.substr(0, proxy.find(':')));
  std::size_t bracket = address.rfind(']');
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    address += ascii::EqualFold(scheme, "https") ? ":443" : ":1080";
  return address;
}

std::string ProxyRequiresAuth(const std::string& address) {
  return "proxy " + address + " requires authentication (HTTP 407)";
}

std::string ProxyRefused(const std::string& address, int status) {
  return "proxy " + address + " refused the connection (HTTP " + std::to_string(status) + ")";
}

std::string ProxyFailed(const std::string& address, const std::string& target,
                        const std::string& said) {
  return "proxy " + address + " failed to reach " + target + " (" + said + ")";
}

std::string ProxyUnresolved(const std::string& address) {
  return "proxyconnect tcp " + address + ": lookup " + address.substr(0, address.rfind(':')) +
         ": no such host";
}

std::string ProxyConnectFailed(const std::string& address, const std::string& why) {
  return "proxyconnect tcp " + address + ": connect: " + why;
}

std::string ProxyLookupTimeout(const std::string& address) {
  return "proxyconnect tcp " + address + ": lookup " + address.substr(0, address.rfind(':')) +
         ": i/o timeout";
}

std::string ProxyConnectTimeout(const std::string& address) {
  return "proxyconnect tcp " + address + ": i/o timeout";
}

std::string ProxySilent(const std::string& address) {
  return "proxy " + address + " did not answer in time";
}

std::shared_ptr<Transport> NewSystemTransport(const platform::Environment& env) {
#ifdef _WIN32
  return std::make_shared<WinHttpTransport>(env);
#else
  return std::make_shared<CurlTransport>(env);
#endif
}

}  // namespace kavri::client
