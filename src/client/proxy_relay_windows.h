// The tunnel to a proxy, kept in the program's own hands on Windows.
//
// WinHTTP is handed a proxy on a loopback port of the program's own; the
// relay there takes each tunnel request WinHTTP writes, passes on only what
// a proxy needs (never a header of the request that goes through the
// tunnel: some WinHTTP builds copy them all into the CONNECT), adds the
// proxy URL's own credentials, reads the proxy's answer under the header
// limit and ends the tunnel with the reason a refusal deserves. Once the
// proxy has opened the tunnel, bytes pass both ways untouched: TLS with the
// service runs end to end inside it, checked by WinHTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace kavri::client {

/// One relay for the exchanges of one request, listening until destroyed.
class ProxyRelay {
 public:
  /// How far the relay got with the proxy.
  enum class Step { kWaiting, kResolving, kConnecting, kAwaitingReply, kTunnelled };

  /// Starts a relay to the proxy at `address` ("HOST:PORT"), sending `basic`
  /// ("Basic ...", may be empty) unless WinHTTP answers a challenge itself,
  /// for tunnel requests to one of `targets` ("host:port" as WinHTTP may
  /// spell it), all before `deadline`. Fails with the reason a socket call
  /// gave.
  static Result<std::unique_ptr<ProxyRelay>> Start(std::string address, std::string basic,
                                                   std::vector<std::string> targets,
                                                   std::chrono::steady_clock::time_point deadline);
  ~ProxyRelay();
  ProxyRelay(const ProxyRelay&) = delete;
  ProxyRelay& operator=(const ProxyRelay&) = delete;

  /// The proxy to hand WinHTTP: "127.0.0.1:PORT".
  std::string Name() const { return name_; }
  /// Why the relay ended the last tunnel request, empty when it did not.
  std::string Failure() const;
  Step CurrentStep() const { return step_.load(); }

 private:
  ProxyRelay() = default;
  void Run();
  void Serve(std::uintptr_t down);
  void SetFailure(std::string reason);

  std::string address_;
  std::string basic_;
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
