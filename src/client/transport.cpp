#include "client/transport.h"

#ifdef _WIN32
#include "client/transport_windows.h"
#else
#include "client/transport_posix.h"
#endif

namespace kavri::client {

std::shared_ptr<Transport> NewSystemTransport() {
#ifdef _WIN32
  return std::make_shared<WinHttpTransport>();
#else
  return std::make_shared<CurlTransport>();
#endif
}

}  // namespace kavri::client
