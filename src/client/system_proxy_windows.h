// The system's proxy settings through WinHTTP: the signed-in user's
// settings (those of Settings > Network & Internet > Proxy), WinHTTP's own
// setup-script and detection resolver, and the machine-wide setting.
#pragma once

#include "client/system_proxy.h"

namespace kavri::client {

/// ProxySystem over WinHTTP. A script is fetched and run on a thread of its
/// own, abandoned at its deadline.
class WinHttpProxySystem final : public ProxySystem {
 public:
  std::optional<ProxySettings> UserSettings() override;
  std::optional<std::string> ScriptProxy(const std::string& url, const std::string& script,
                                         std::chrono::steady_clock::time_point deadline) override;
  std::optional<ProxySettings> MachineSettings() override;
};

}  // namespace kavri::client
