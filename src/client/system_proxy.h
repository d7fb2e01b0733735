// The proxy that a system's own settings give a request, when the
// environment names none: the user's settings (a setup script, automatic
// detection, a manual proxy with its exceptions), then the machine-wide
// setting, in the order browsers use. The system's calls sit behind
// ProxySystem; the order and the fall-backs are decided here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/proxy_rules.h"
#include "client/url.h"

namespace kavri::client {

/// Proxy settings as a system keeps them.
struct ProxySettings {
  bool autoDetect = false;    ///< "Automatically detect settings"
  std::string autoConfigUrl;  ///< the setup script's address, empty without one
  std::string proxy;          ///< the manual proxy: "host:port", "http=h:p;https=h:p"
  std::string bypass;         ///< its exceptions: "<local>;*.corp;10.*"
};

/// The system calls that the choice of a proxy needs.
class ProxySystem {
 public:
  virtual ~ProxySystem() = default;
  /// The signed-in user's settings; absent when they cannot be read.
  virtual std::optional<ProxySettings> UserSettings() = 0;
  /// The proxy list ("PROXY a:1; DIRECT", or "a:1;b:2") that the setup
  /// script at `script`, or with `script` empty the one that automatic
  /// detection finds, gives for `url`, given up at `deadline`; absent when
  /// there is no script, it cannot be fetched or run, or time ran out.
  virtual std::optional<std::string> ScriptProxy(
      const std::string& url, const std::string& script,
      std::chrono::steady_clock::time_point deadline) = 0;
  /// The machine-wide setting ("netsh winhttp"); absent when there is none.
  virtual std::optional<ProxySettings> MachineSettings() = 0;
};

/// Where a request's proxy came from, as messages name it.
enum class ProxySource { kNone, kEnvironment, kSystemSettings, kSetupScript, kDetection, kMachine };

/// " (proxy from the system settings)", " (proxy from the setup script)",
/// " (proxy from automatic detection)", " (proxy from the WinHTTP setting)";
/// empty for the environment, whose proxy messages need no note.
std::string SourceNote(ProxySource source);

/// The longest that automatic detection may take, and the share of the
/// time left that fetching and running a setup script may take.
inline constexpr std::chrono::milliseconds kDetectionBudget{2000};
inline constexpr int kScriptShare = 3;  // a third

/// The ways to try for one request, in order: proxies ("HOST:PORT") or
/// direct (empty), and where they came from.
struct ProxyPlan {
  std::vector<ProxyChoice> choices;
  ProxySource source = ProxySource::kNone;
};

/// Plans `url` by the system's settings, spending no time past `deadline`.
/// A setup script comes first, then automatic detection where the settings
/// ask for it (skipped once `detectionFailed` is set, and set when it finds
/// nothing), then the manual proxy unless an exception covers the host,
/// then the machine-wide setting; a failed step falls through to the next,
/// and with nothing left the request goes direct.
ProxyPlan PlanSystemProxy(ProxySystem& system, const Url& url,
                          std::chrono::steady_clock::time_point deadline, bool& detectionFailed);

/// Runs `attempt(choice, unreachable)` for each of `choices` in turn, until
/// one succeeds or fails otherwise than by setting `unreachable` (a proxy
/// that cannot be looked up or connected to); then the next is tried. The
/// result of the last attempt made.
template <class Attempt>
auto TryInOrder(const std::vector<ProxyChoice>& choices, Attempt attempt)
    -> decltype(attempt(choices.front(), std::declval<bool&>())) {
  for (std::size_t i = 0;; ++i) {
    bool unreachable = false;
    auto result = attempt(choices[i], unreachable);
    if (result || !unreachable || i + 1 == choices.size())
      return result;
  }
}

}  // namespace kavri::client
