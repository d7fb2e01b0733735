// The Windows transport: WinHTTP, in asynchronous mode so that the program
// itself can hold every exchange to its deadline.
#pragma once

#include <string>

#include "client/transport.h"

namespace kavri::client {

/// One WinHTTP session, reused for every exchange so connections are kept.
/// Redirects are never followed by WinHTTP (the caller decides), cookies and
/// automatic logon are off, TLS verification stays on against the system's
/// certificate store, proxies come from the system's WinHTTP settings.
class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport();
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  /// Fails with "cannot start the HTTP library: REASON" when WinHTTP cannot
  /// be opened, otherwise as Transport::RoundTrip.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  void* session_ = nullptr;  // HINTERNET
};

}  // namespace kavri::client
