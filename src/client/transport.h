// The narrow interface behind which an HTTP library performs one exchange.
// Redirects, the URL check, credentials and the overall deadline are handled
// above it (client/http.h), the same way for every library.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/url.h"
#include "platform/world.h"

namespace kavri::client {

/// One request header.
struct Header {
  std::string name;
  std::string value;
};

/// The largest response body a request keeps, set at build time
/// (KAVRI_MAX_RESPONSE_BODY, 256 MiB unless changed).
extern const std::size_t kDefaultMaxBody;

/// One exchange to perform, without following redirects.
struct HttpRequest {
  std::string method;  ///< "GET", "POST", "PATCH", "DELETE"
  std::string url;     ///< a checked absolute http or https URL
  std::vector<Header> headers;
  std::optional<std::string> body;
  /// The exchange, the body included, fails once this point has passed.
  std::chrono::steady_clock::time_point deadline;
  /// The largest response body kept; a longer one fails the exchange, as
  /// soon as it is announced or once that many bytes have arrived.
  std::size_t maxBody = kDefaultMaxBody;
};

/// The response to one exchange, its body read whole.
struct HttpResponse {
  int status = 0;
  std::string location;  ///< the "Location" header, empty when there is none
  std::string body;
};

/// Reasons for running out of time, shared by every transport, by the step
/// that was under way: the request was sent and nothing came back, part of
/// the header block came, the body was arriving, the TLS handshake with the
/// service had begun.
inline constexpr const char* kTimeoutAwaitingHeaders = "timeout awaiting response headers";
inline constexpr const char* kTimeoutReadingHeaders = "timeout reading response headers";
inline constexpr const char* kTimeoutReadingBody = "timeout reading response body";
inline constexpr const char* kTlsHandshakeTimeout = "tls: handshake timeout";

/// The reason for a name lookup of `host` that ran out of time:
/// "lookup HOST: i/o timeout".
std::string LookupTimeout(std::string_view host);
/// The reason for a connection to "HOST:PORT" that ran out of time:
/// "dial tcp HOST:PORT: i/o timeout".
std::string ConnectTimeout(std::string_view hostPort);

/// The reason for a response body beyond `limit` bytes:
/// "response body larger than 256 MiB".
std::string BodyTooLarge(std::size_t limit);

/// The most bytes of response headers an exchange accepts, status lines and
/// interim responses included; real services send a few KiB.
inline constexpr std::size_t kMaxResponseHeaders = std::size_t{100} << 10;

/// The reason for response headers beyond `limit` bytes:
/// "response headers larger than 100 KiB".
std::string HeadersTooLarge(std::size_t limit);

/// The proxy that the environment names for a request to `url`, read the
/// same way on every platform: https_proxy or HTTPS_PROXY for https,
/// http_proxy (lower case only) for http, else all_proxy or ALL_PROXY; then
/// no_proxy or NO_PROXY, a list of host names, domains (a leading dot is
/// optional), IP addresses and IPv4 ranges ("10.0.0.0/8"), or "*", sends the
/// request direct. Absent: the environment names no proxy; empty: direct;
/// else the proxy's text as set ("http://user:pw@proxy:3128"). Fails with
/// "no_proxy: REASON" for an entry whose IPv4 address CheckIpv4Spelling
/// refuses, as a host in that spelling is refused, and with "invalid proxy:
/// parse ..." or "invalid proxy \"PROXY\"" (password hidden) for a proxy text
/// that the URL check refuses or that does not name the host that
/// ProxyAddress shows.
Result<std::optional<std::string>> EnvironmentProxy(const Url& url,
                                                    const platform::Environment& env);

/// "HOST:PORT" of a proxy text as the environment gives it, without scheme,
/// user information (found as AuthorityText finds it) or path; the port is
/// 1080 when none is given (443 for an "https://" proxy). How errors name a
/// proxy.
std::string ProxyAddress(std::string_view proxy);

/// The reason for a proxy at `address` that answered 407.
std::string ProxyRequiresAuth(const std::string& address);
/// The reason for a proxy at `address` that refused a tunnel with `status`.
std::string ProxyRefused(const std::string& address, int status);
/// The reason for a proxy at `address` that failed on its own way to the
/// service at `target` ("HOST:PORT"), with what it said (`said`, its status
/// and the header that marks the answer as its own): "proxy ADDRESS failed
/// to reach TARGET (HTTP 503 Service Unavailable; X-Squid-Error: ...)".
std::string ProxyFailed(const std::string& address, const std::string& target,
                        const std::string& said);
/// The reason for a proxy at `address` whose host name did not resolve.
std::string ProxyUnresolved(const std::string& address);
/// The reason for a proxy at `address` that could not be connected to, for
/// the reason `why` ("connection refused").
std::string ProxyConnectFailed(const std::string& address, const std::string& why);

/// The reasons for a proxy at `address` that ran out of time: while its host
/// name was looked up ("proxyconnect tcp ADDRESS: lookup HOST: i/o timeout"),
/// while connecting ("proxyconnect tcp ADDRESS: i/o timeout"), or connected
/// but silent before the request could go through it.
std::string ProxyLookupTimeout(const std::string& address);
std::string ProxyConnectTimeout(const std::string& address);
std::string ProxySilent(const std::string& address);

/// Performs single HTTP exchanges.
class Transport {
 public:
  virtual ~Transport() = default;
  /// Sends `request` and reads the whole response, never decompressing it.
  /// Fails with a short reason (no method or URL in front): "connect:
  /// connection refused", "unexpected EOF", a time-out reason above that
  /// names the step that ran out of time, BodyTooLarge, HeadersTooLarge. A proxy that cannot be
  /// reached or refuses the request (407 included) fails the exchange with a reason naming the
  /// proxy.
  virtual Result<HttpResponse> RoundTrip(const HttpRequest& request) = 0;
};

/// The platform's transport: libcurl on POSIX, WinHTTP on Windows, choosing
/// proxies by the variables of `env`, which must outlive it.
std::shared_ptr<Transport> NewSystemTransport(const platform::Environment& env);

}  // namespace kavri::client
