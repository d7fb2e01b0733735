// The Windows transport: WinHTTP, in asynchronous mode so that the program
// itself can hold every exchange to its deadline.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "client/system_proxy_windows.h"
#include "client/transport.h"

namespace kavri::client {

/// WinHTTP sessions, reused for every exchange so connections are kept.
/// Redirects are never followed by WinHTTP (the caller decides), cookies and
/// automatic logon are off, TLS verification stays on against the system's
/// certificate store. Proxies come from the environment as on POSIX
/// (https_proxy, http_proxy, all_proxy, no_proxy), else from the system's
/// settings (client/system_proxy.h), tried in order.
class WinHttpTransport final : public Transport {
 public:
  /// Proxies are chosen by the variables of `env`, which must outlive the
  /// transport.
  explicit WinHttpTransport(const platform::Environment& env);
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  /// Fails with "cannot start the HTTP library: REASON" when WinHTTP cannot
  /// be opened, otherwise as Transport::RoundTrip.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  // How a request goes: through a proxy ("HOST:PORT", with its Basic
  // credentials), direct (empty), or absent for WinHTTP's machine-wide
  // setting.
  struct Route {
    std::optional<std::string> proxy;
    std::string basic;
  };
  // One exchange by `route`; sets `unreachable` when the route's proxy
  // could not be looked up or connected to.
  Result<HttpResponse> Through(const HttpRequest& request, const Url& url, unsigned short port,
                               const Route& route, bool& unreachable);

  WinHttpProxySystem system_;
  // Automatic detection found nothing: not looked for again.
  bool detectionFailed_ = false;

  // WinHTTP sessions (HINTERNET) by proxy, each reused for its exchanges.
  std::map<std::string, void*> sessions_;
  const platform::Environment& env_;
};

}  // namespace kavri::client
