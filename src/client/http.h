// An HTTP client over a Transport: checks the URL, follows redirects with
// our own rules and bounds the whole exchange by one overall time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/transport.h"

namespace kavri::client {

/// The overall time-out of one request, redirects and body included.
inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);

/// The most redirects one request follows; one more is an error.
inline constexpr int kMaxRedirects = 10;

/// "PATCH" -> "Patch": how a failed exchange names its method.
std::string MethodWord(std::string_view method);

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<Transport> transport,
                      std::chrono::milliseconds timeout = kDefaultTimeout,
                      std::size_t maxBody = kDefaultMaxBody);

  /// Sends `method` to `url` and returns the last response. GET and HEAD follow every
  /// redirect; a 303 is followed with GET (a HEAD stays HEAD), without body and
  /// "Content-Type". Any other method is a change, and goes where it was sent: it follows
  /// a 301, 302, 307 or 308 only to the same path and query, on the first host or one of its
  /// subdomains, and never from https down to http, repeating the method with its body. Any
  /// other redirect of a change, a 303 included, at any hop, fails with `redirect to
  /// "TARGET" not followed (HTTP N): WHY`, so that nothing counts as done that was not.
  /// "Authorization" is sent only to the first host or its subdomains, and never over http
  /// after https; once dropped it stays dropped. A bad URL fails with "parse \"URL\":
  /// reason"; every other failure reads `Get "URL": reason`, with the method of the call as a
  /// word and the URL of the exchange that failed (a password in it shown as "***"). Header
  /// values with control characters fail, and so does a response body beyond `maxBody` bytes.
  Result<HttpResponse> Send(std::string_view method, std::string_view url,
                            std::vector<Header> headers, std::optional<std::string> body) const;

 private:
  std::shared_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_;
  std::size_t maxBody_;
};

}  // namespace kavri::client
