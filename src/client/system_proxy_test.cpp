#include "client/system_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace kavri::client {
namespace {

using Clock = std::chrono::steady_clock;
using Choices = std::vector<ProxyChoice>;

// Settings and script answers as given; records each script asked for and
// the deadline it got.
class FakeSystem : public ProxySystem {
 public:
  std::optional<ProxySettings> user;
  std::optional<ProxySettings> machine;
  std::map<std::string, std::string> scripts;  // by script address, "" for detection
  std::vector<std::string> asked;
  std::vector<Clock::time_point> deadlines;

  std::optional<ProxySettings> UserSettings() override { return user; }
  std::optional<std::string> ScriptProxy(const std::string& url, const std::string& script,
                                         Clock::time_point deadline) override {
    asked.push_back(script + " " + url);
    deadlines.push_back(deadline);
    auto it = scripts.find(script);
    if (it == scripts.end())
      return std::nullopt;
    return it->second;
  }
  std::optional<ProxySettings> MachineSettings() override { return machine; }
};

Url U(const char* text) {
  return *ParseUrl(text);
}

TEST(SystemProxyTest, BrowsersOrder) {
  struct Case {
    const char* name;
    std::optional<ProxySettings> user;
    std::map<std::string, std::string> scripts;
    std::optional<ProxySettings> machine;
    const char* url;
    Choices want;
    ProxySource source;
  };
  const ProxySettings manual{false, "", "m:8080", "<local>;*.corp.test"};
  const Case cases[] = {
      {"nothing set",
       ProxySettings{},
       {},
       std::nullopt,
       "https://git.test/x",
       {""},
       ProxySource::kNone},
      {"settings unreadable, machine setting",
       std::nullopt,
       {},
       ProxySettings{false, "", "w:1", ""},
       "https://git.test/x",
       {"w:1"},
       ProxySource::kMachine},
      {"manual",
       manual,
       {},
       std::nullopt,
       "https://git.test/x",
       {"m:8080"},
       ProxySource::kSystemSettings},
      {"manual, <local>",
       manual,
       {},
       std::nullopt,
       "https://intranet/x",
       {""},
       ProxySource::kSystemSettings},
      {"manual, wildcard exception",
       manual,
       {},
       std::nullopt,
       "https://git.corp.test/x",
       {""},
       ProxySource::kSystemSettings},
      {"manual by scheme",
       ProxySettings{false, "", "http=h:80;https=s:443", ""},
       {},
       std::nullopt,
       "http://git.test/x",
       {"h:80"},
       ProxySource::kSystemSettings},
      {"manual wins over the machine setting",
       manual,
       {},
       ProxySettings{false, "", "w:1", ""},
       "https://git.test/x",
       {"m:8080"},
       ProxySource::kSystemSettings},
      {"setup script list",
       ProxySettings{false, "http://pac/p.pac", "m:8080", ""},
       {{"http://pac/p.pac", "PROXY a:1; PROXY b:2; DIRECT"}},
       std::nullopt,
       "https://git.test/x",
       {"a:1", "b:2", ""},
       ProxySource::kSetupScript},
      {"setup script missing: manual",
       ProxySettings{false, "http://pac/p.pac", "m:8080", ""},
       {},
       std::nullopt,
       "https://git.test/x",
       {"m:8080"},
       ProxySource::kSystemSettings},
      {"setup script missing, no manual: direct, not the machine setting",
       ProxySettings{false, "http://pac/p.pac", "", ""},
       {},
       ProxySettings{false, "", "w:1", ""},
       "https://git.test/x",
       {""},
       ProxySource::kSystemSettings},
      {"detection found",
       ProxySettings{true, "", "m:8080", ""},
       {{"", "PROXY d:3128"}},
       std::nullopt,
       "https://git.test/x",
       {"d:3128"},
       ProxySource::kDetection},
      {"detection not found: manual",
       ProxySettings{true, "", "m:8080", ""},
       {},
       std::nullopt,
       "https://git.test/x",
       {"m:8080"},
       ProxySource::kSystemSettings},
      {"detection not found: direct",
       ProxySettings{true, "", "", ""},
       {},
       std::nullopt,
       "https://git.test/x",
       {""},
       ProxySource::kSystemSettings},
      {"script before detection",
       ProxySettings{true, "http://pac/p.pac", "", ""},
       {{"http://pac/p.pac", "DIRECT"}, {"", "PROXY d:3128"}},
       std::nullopt,
       "https://git.test/x",
       {""},
       ProxySource::kSetupScript},
      {"script answer of no use: detection",
       ProxySettings{true, "http://pac/p.pac", "", ""},
       {{"http://pac/p.pac", "SOCKS s:1080"}, {"", "PROXY d:3128"}},
       std::nullopt,
       "https://git.test/x",
       {"d:3128"},
       ProxySource::kDetection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.user = c.user;
    system.scripts = c.scripts;
    system.machine = c.machine;
    bool detectionFailed = false;
    ProxyPlan plan =
        PlanSystemProxy(system, U(c.url), Clock::now() + std::chrono::seconds(30), detectionFailed);
    EXPECT_EQ(plan.choices, c.want);
    EXPECT_EQ(plan.source, c.source);
  }
}

TEST(SystemProxyTest, DiscoveryIsBoundedAndAMissingDetectionIsNotRepeated) {
  FakeSystem system;
  system.user = ProxySettings{true, "http://pac/p.pac", "", ""};
  bool detectionFailed = false;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(30);
  PlanSystemProxy(system, U("https://git.test/x"), deadline, detectionFailed);
  ASSERT_EQ(system.asked, (std::vector<std::string>{"http://pac/p.pac https://git.test/x",
                                                    " https://git.test/x"}));
  // The script gets a third of the time left, detection two seconds.
  EXPECT_LE(system.deadlines[0], start + std::chrono::seconds(10) + std::chrono::milliseconds(50));
  EXPECT_GE(system.deadlines[0], start + std::chrono::seconds(9));
  EXPECT_LE(system.deadlines[1], Clock::now() + kDetectionBudget);
  EXPECT_TRUE(detectionFailed);

  // The next request of the run does not look again.
  system.asked.clear();
  PlanSystemProxy(system, U("https://git.test/y"), deadline, detectionFailed);
  EXPECT_EQ(system.asked, (std::vector<std::string>{"http://pac/p.pac https://git.test/y"}));

  // Near the deadline, detection gets no more than what is left.
  FakeSystem late;
  late.user = ProxySettings{true, "", "", ""};
  bool lateFailed = false;
  const Clock::time_point soon = Clock::now() + std::chrono::milliseconds(300);
  PlanSystemProxy(late, U("https://git.test/x"), soon, lateFailed);
  ASSERT_EQ(late.deadlines.size(), 1u);
  EXPECT_EQ(late.deadlines[0], soon);
}

TEST(SystemProxyTest, UnreachableProxiesGiveWayInOrder) {
  // What each choice does: "unreachable", "refused" (any other failure) or
  // "ok".
  struct Case {
    const char* name;
    std::map<std::string, std::string> outcome;
    std::vector<std::string> tried;
    std::string result;
  };
  const Choices choices = {"a:1", "b:2", ""};
  const Case cases[] = {
      {"first answers", {{"a:1", "ok"}}, {"a:1"}, "ok a:1"},
      {"first cannot be reached",
       {{"a:1", "unreachable"}, {"b:2", "ok"}},
       {"a:1", "b:2"},
       "ok b:2"},
      {"none can be reached: direct",
       {{"a:1", "unreachable"}, {"b:2", "unreachable"}, {"", "ok"}},
       {"a:1", "b:2", ""},
       "ok "},
      {"a refusal is final", {{"a:1", "refused"}, {"b:2", "ok"}}, {"a:1"}, "refused a:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tried;
    auto result = TryInOrder(
        choices, [&](const ProxyChoice& choice, bool& unreachable) -> Result<std::string> {
          tried.push_back(choice);
          const std::string what =
              c.outcome.contains(choice) ? c.outcome.at(choice) : "unreachable";
          if (what == "ok")
            return "ok " + choice;
          unreachable = what == "unreachable";
          return Fail(what + " " + choice);
        });
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(result ? *result : result.error().message, c.result);
  }
  // The last failure stands when every choice fails.
  auto none = TryInOrder(Choices{"a:1", "b:2"},
                         [](const ProxyChoice& choice, bool& unreachable) -> Result<int> {
                           unreachable = true;
                           return Fail("down " + choice);
                         });
  EXPECT_EQ(none.error().message, "down b:2");
}

TEST(SystemProxyTest, SourceNotes) {
  EXPECT_EQ(SourceNote(ProxySource::kEnvironment), "");
  EXPECT_EQ(SourceNote(ProxySource::kSystemSettings), " (proxy from the system settings)");
  EXPECT_EQ(SourceNote(ProxySource::kSetupScript), " (proxy from the setup script)");
  EXPECT_EQ(SourceNote(ProxySource::kDetection), " (proxy from automatic detection)");
}

}  // namespace
}  // namespace kavri::client
