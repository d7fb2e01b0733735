#include "client/lookup_probe_posix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "client/test_server_posix.h"

namespace kavri::client {
namespace {

using std::chrono::milliseconds;

TEST(ReadResolvConf, ReadsServersAndTimeoutAsTheCLibraryDoes) {
  const std::pair<const char*, ResolverConfig> cases[] = {
      {"", {{{"127.0.0.1", 53}}, milliseconds(5000)}},
      {"# generated\nsearch example.org\nnameserver 10.0.0.1\nnameserver ::1 # local\n"
       "options ndots:2 timeout:2 attempts:3\n",
       {{{"10.0.0.1", 53}, {"::1", 53}}, milliseconds(2000)}},
      {"nameserver 1.1.1.1\nnameserver 1.0.0.1\nnameserver 8.8.8.8\nnameserver 8.8.4.4\n",
       {{{"1.1.1.1", 53}, {"1.0.0.1", 53}, {"8.8.8.8", 53}}, milliseconds(5000)}},
      {"nameserver fe80::1%eth0\nnameserver resolver.lan\noptions timeout:0\n",
       {{{"127.0.0.1", 53}}, milliseconds(1000)}},
      {"options timeout:99\n\tnameserver 10.0.0.2\nnameserver  10.0.0.3\n",
       {{{"10.0.0.3", 53}}, milliseconds(30000)}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadResolvConf(text), want);
  }
}

// Each way a lookup fails, against dnsmasq on loopback, and the reason
// each gives.
TEST(ProbeLookup, TellsAMissingNameFromFailedAndSilentNameServers) {
  KAVRI_REQUIRE_PROGRAM(loopback::kDnsmasq);
  loopback::FailingNameServers dns;
  const NameServer server{"127.0.0.1", dns.Port()};
  const NameServer closed{"127.0.0.1", loopback::FailingNameServers::FreePort()};
  struct Case {
    const char* host;
    std::vector<NameServer> servers;
    std::string reason;
  };
  const Case cases[] = {
      {"www.nx.test", {server}, "lookup www.nx.test: no such host"},
      {"www.nx.test.", {server}, "lookup www.nx.test.: no such host"},
      {"www.ok.test", {server}, "lookup www.ok.test: no such host"},  // an answer after all
      {"www.fail.test", {server}, "lookup www.fail.test: name server failed"},
      {"www.silent.test", {server}, "lookup www.silent.test: i/o timeout"},
      {"www.fail.test", {closed}, "lookup www.fail.test: name server failed"},
      // The next server settles what the first could not.
      {"www.nx.test", {closed, server}, "lookup www.nx.test: no such host"},
      {"www.silent.test", {closed, server}, "lookup www.silent.test: name server failed"},
      // Nothing to ask.
      {"127.0.0.1", {server}, "lookup 127.0.0.1: no such host"},
      {"a..b.test", {server}, "lookup a..b.test: no such host"},
      {"", {server}, "lookup : no such host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // A server that stays silent is given little time; one that answers is given plenty, so
    // that a loaded machine cannot turn its answer into a time-out.
    const bool silent = std::string_view(c.host).find("silent") != std::string_view::npos;
    const ResolverConfig config{c.servers, silent ? milliseconds(300) : std::chrono::seconds(5)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_EQ(LookupFailureReason(c.host, ProbeLookup(c.host, config, deadline)), c.reason);
  }
  // The deadline bounds the whole probe, however long each server may take.
  const ResolverConfig slow{{server, server, server}, std::chrono::seconds(10)};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ProbeLookup("a.silent.test", slow, start + milliseconds(300)), LookupFailure::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace kavri::client
