// The narrow interface behind which an HTTP library performs one exchange.
// Redirects, the URL check, credentials and the overall deadline are handled
// above it (client/http.h), the same way for every library.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavri::client {

/// One request header.
struct Header {
  std::string name;
  std::string value;
};

/// One exchange to perform, without following redirects.
struct HttpRequest {
  std::string method;  ///< "GET", "POST", "PATCH", "DELETE"
  std::string url;     ///< a checked absolute http or https URL
  std::vector<Header> headers;
  std::optional<std::string> body;
  /// The exchange, the body included, fails once this point has passed.
  std::chrono::steady_clock::time_point deadline;
};

/// The response to one exchange, its body read whole.
struct HttpResponse {
  int status = 0;
  std::string location;  ///< the "Location" header, empty when there is none
  std::string body;
};

/// Reasons for running out of time, shared by every transport.
inline constexpr const char* kTimeoutAwaitingHeaders = "timeout awaiting response headers";
inline constexpr const char* kTimeoutReadingBody = "timeout reading response body";

/// Performs single HTTP exchanges.
class Transport {
 public:
  virtual ~Transport() = default;
  /// Sends `request` and reads the whole response. Fails with a short reason
  /// (no method or URL in front): "connect: connection refused",
  /// "unexpected EOF", a time-out reason above.
  virtual Result<HttpResponse> RoundTrip(const HttpRequest& request) = 0;
};

/// The platform's transport: on POSIX libcurl, loaded on the first request;
/// on Windows, until its own transport joins, one that fails every request.
std::shared_ptr<Transport> NewSystemTransport();

}  // namespace kavri::client
