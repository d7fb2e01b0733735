#include "client/transport.h"

#ifndef _WIN32
#include "client/transport_posix.h"
#endif

namespace kavri::client {

#ifdef _WIN32
namespace {

// Stands in until the Windows transport joins.
class UnavailableTransport final : public Transport {
 public:
  Result<HttpResponse> RoundTrip(const HttpRequest&) override {
    return Fail("no HTTP transport on this platform");
  }
};

}  // namespace

std::shared_ptr<Transport> NewSystemTransport() {
  return std::make_shared<UnavailableTransport>();
}
#else
std::shared_ptr<Transport> NewSystemTransport() {
  return std::make_shared<CurlTransport>();
}
#endif

}  // namespace kavri::client
