/*
 * Reads proxy configuration through WinHTTP and returns it as UTF-8 text, freeing the strings
 * WinHTTP allocates along the way. User and machine settings are plain synchronous reads.
 * Resolving a URL through a script blocks for an unpredictable time, so it runs on a detached
 * thread that shares a reference-counted answer with the caller, who waits no longer than the
 * deadline.
 */
#include "client/system_proxy_windows.h"

#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/version.h"
#include "platform/windows_text.h"

namespace kavri::client {
namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Takes over a string that WinHTTP allocated.
std::string Take(LPWSTR text) {
  if (text == nullptr)
    return {};
  std::string out = WideToUtf8(text);
  ::GlobalFree(text);
  return out;
}

// A script's answer, handed from the thread that asked for it.
struct ScriptAnswer {
  // Guards `finished` and `list`, which the worker writes and the waiting caller reads.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::string> list;
};

}  // namespace

std::optional<ProxySettings> WinHttpProxySystem::UserSettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config))
    return std::nullopt;
  ProxySettings settings;
  settings.autoDetect = config.fAutoDetect != FALSE;
  settings.autoConfigUrl = Take(config.lpszAutoConfigUrl);
  settings.proxy = Take(config.lpszProxy);
  settings.bypass = Take(config.lpszProxyBypass);
  return settings;
}

std::optional<std::string> WinHttpProxySystem::ScriptProxy(
    const std::string& url, const std::string& script,
    std::chrono::steady_clock::time_point deadline) {
  // Rounding up turns 0.4 ms left into 1, not 0, which WinHTTP would take as no timeout at all.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0)
    return std::nullopt;
  // The cap keeps the count within the int that WinHTTP takes, even for a very distant deadline.
  const int ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
  auto answer = std::make_shared<ScriptAnswer>();
  // The thread may outlive this call, so it captures copies and a share of the answer, never
  // references to the caller's arguments.
  std::thread([answer, url = Utf8ToWide(url), script = Utf8ToWide(script), ms] {
    std::optional<std::string> list;
    // The script itself is fetched directly, never through a proxy.
    HINTERNET session =
        ::WinHttpOpen(Utf8ToWide(version::kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session != nullptr) {
      ::WinHttpSetTimeouts(session, ms, ms, ms, ms);
      WINHTTP_AUTOPROXY_OPTIONS options{};
      // An empty script address means detection: WinHTTP looks for the script through DHCP and
      // DNS.
      if (script.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
      }
      // No sign-in on the way to a script.
      options.fAutoLogonIfChallenged = FALSE;
      WINHTTP_PROXY_INFO info{};
      if (::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
        std::string proxy = Take(info.lpszProxy);
        // Called only to free the string; the bypass list is not part of the answer.
        Take(info.lpszProxyBypass);
        list = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty() ? proxy
                                                                                      : "DIRECT";
      }
      ::WinHttpCloseHandle(session);
    }
    std::lock_guard lock(answer->mutex);
    answer->list = std::move(list);
    answer->finished = true;
    answer->done.notify_all();
  }).detach();
  std::unique_lock lock(answer->mutex);
  // The predicate covers spurious wakeups and a worker that finishes before the wait begins.
  if (!answer->done.wait_until(lock, deadline, [&] { return answer->finished; }))
    return std::nullopt;
  return answer->list;
}

std::optional<ProxySettings> WinHttpProxySystem::MachineSettings() {
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetDefaultProxyConfiguration(&info))
    return std::nullopt;
  ProxySettings settings;
  settings.proxy = Take(info.lpszProxy);
  settings.bypass = Take(info.lpszProxyBypass);
  // Checked after both strings are taken, so they are freed on this path too.
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || settings.proxy.empty())
    return std::nullopt;
  return settings;
}

}  // namespace kavri::client
