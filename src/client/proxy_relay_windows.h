// The way to a service, kept in the program's own hands on Windows where
// WinHTTP would do worse.
//
// WinHTTP is handed a proxy on a loopback port of the program's own. Behind
// a real proxy, the relay takes each tunnel request WinHTTP writes, passes
// on only what a proxy needs (never a header of the request that goes
// through the tunnel: some WinHTTP builds copy them all into the CONNECT),
// adds the proxy URL's own credentials, reads the proxy's answer under the
// header limit and ends the tunnel with the reason a refusal deserves.
// Without a proxy, for a name with several addresses, it connects to each
// in turn, moving on from one that does not answer within its share of the
// time (WinHTTP may try the first one only). Once connected, bytes pass
// both ways untouched: TLS with the service runs end to end through it,
// checked by WinHTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace kavri::client {

/// The addresses of a name, as looked up.
struct ResolvedAddresses;

/// Looks up `host` (without brackets) for `port`, waiting no later than
/// `deadline` nor once `*stop` is set; null when the lookup failed or was
/// given up (`timedOut`).
std::shared_ptr<const ResolvedAddresses> ResolveAddresses(
    const std::string& host, const std::string& port,
    std::chrono::steady_clock::time_point deadline, bool& timedOut,
    const std::atomic<bool>* stop = nullptr);
/// How many addresses a lookup found.
std::size_t AddressCount(const ResolvedAddresses& addresses);

/// One relay for the exchanges of one request, listening until destroyed.
class ProxyRelay {
 public:
  /// How far the relay got on the way to the service.
  enum class Step { kWaiting, kResolving, kConnecting, kAwaitingReply, kTunnelled };

  /// A relay to the proxy at `address` ("HOST:PORT"), sending `basic`
  /// ("Basic ...", may be empty) unless WinHTTP answers a challenge itself,
  /// for tunnel requests to one of `targets` ("host:port" as WinHTTP may
  /// spell it), all before `deadline`.
  static Result<std::unique_ptr<ProxyRelay>> ThroughProxy(
      std::string address, std::string basic, std::vector<std::string> targets,
      std::chrono::steady_clock::time_point deadline);
  /// A relay straight to the service at `addresses`, named `hostPort` in
  /// messages, for requests to one of `targets`.
  static Result<std::unique_ptr<ProxyRelay>> Direct(
      std::string hostPort, std::shared_ptr<const ResolvedAddresses> addresses,
      std::vector<std::string> targets, std::chrono::steady_clock::time_point deadline);
  ~ProxyRelay();
  ProxyRelay(const ProxyRelay&) = delete;
  ProxyRelay& operator=(const ProxyRelay&) = delete;

  /// The proxy to hand WinHTTP: "127.0.0.1:PORT".
  std::string Name() const { return name_; }
  /// True when the relay goes through a proxy of the user's.
  bool ViaProxy() const { return addresses_ == nullptr; }
  /// Why the relay ended the last request, empty when it did not.
  std::string Failure() const;
  Step CurrentStep() const { return step_.load(); }

 private:
  ProxyRelay() = default;
  static Result<std::unique_ptr<ProxyRelay>> Listen(std::unique_ptr<ProxyRelay> relay);
  void Run();
  void Serve(std::uintptr_t down);
  void ServeDirect(std::uintptr_t down, std::string& fromDown, const std::string& head);
  std::uintptr_t ConnectAny(const ResolvedAddresses& addresses, int& lastError);
  void Pipe(std::uintptr_t down, std::uintptr_t up);
  void SetFailure(std::string reason);

  std::string address_;  // of the proxy, or of the service when direct
  std::string basic_;
  std::shared_ptr<const ResolvedAddresses> addresses_;  // direct only
  std::vector<std::string> targets_;
  std::chrono::steady_clock::time_point deadline_;
  std::string name_;
  std::uintptr_t listener_ = ~std::uintptr_t{0};
  std::atomic<bool> stop_ = false;
  std::atomic<Step> step_ = Step::kWaiting;
  mutable std::mutex mutex_;
  std::string failure_;
  std::thread thread_;
};

}  // namespace kavri::client
