#include "client/system_proxy.h"

#include <algorithm>

namespace kavri::client {
namespace {

using Clock = std::chrono::steady_clock;

// The manual proxy of `settings` for `url`: direct when an exception covers
// the host, none when it names no proxy for the scheme.
std::vector<ProxyChoice> ManualChoices(const ProxySettings& settings, const Url& url) {
  if (settings.proxy.empty())
    return {};
  if (Bypasses(settings.bypass, url.Hostname()))
    return {ProxyChoice()};
  return ParseProxyList(settings.proxy, url.scheme);
}

}  // namespace

std::string SourceNote(ProxySource source) {
  switch (source) {
    case ProxySource::kSystemSettings:
      return " (proxy from the system settings)";
    case ProxySource::kSetupScript:
      return " (proxy from the setup script)";
    case ProxySource::kDetection:
      return " (proxy from automatic detection)";
    case ProxySource::kMachine:
      return " (proxy from the WinHTTP setting)";
    case ProxySource::kNone:
    case ProxySource::kEnvironment:
      break;
  }
  return {};
}

ProxyPlan PlanSystemProxy(ProxySystem& system, const Url& url, Clock::time_point deadline,
                          bool& detectionFailed) {
  const std::string target = url.Text();
  if (std::optional<ProxySettings> user = system.UserSettings()) {
    if (!user->autoConfigUrl.empty()) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point until = now + (std::max(deadline, now) - now) / kScriptShare;
      if (auto list = system.ScriptProxy(target, user->autoConfigUrl, until)) {
        if (auto choices = ParseProxyList(*list, url.scheme); !choices.empty())
          return {std::move(choices), ProxySource::kSetupScript};
      }
    }
    if (user->autoDetect && !detectionFailed) {
      const Clock::time_point until = std::min(deadline, Clock::now() + kDetectionBudget);
      auto list = system.ScriptProxy(target, "", until);
      std::vector<ProxyChoice> choices;
      if (list)
        choices = ParseProxyList(*list, url.scheme);
      if (!choices.empty())
        return {std::move(choices), ProxySource::kDetection};
      detectionFailed = true;
    }
    if (auto choices = ManualChoices(*user, url); !choices.empty())
      return {std::move(choices), ProxySource::kSystemSettings};
    // Settings that ask for something that is not there go direct, as
    // browsers do; only settings that ask for nothing leave the choice to
    // the machine-wide setting.
    if (!user->autoConfigUrl.empty() || user->autoDetect || !user->proxy.empty())
      return {{ProxyChoice()}, ProxySource::kSystemSettings};
  }
  if (std::optional<ProxySettings> machine = system.MachineSettings()) {
    if (auto choices = ManualChoices(*machine, url); !choices.empty())
      return {std::move(choices), ProxySource::kMachine};
  }
  return {{ProxyChoice()}, ProxySource::kNone};
}

}  // namespace kavri::client
