// The POSIX transport: libcurl, loaded with dlopen on the first request so
// that commands which send nothing never pay for the network stack.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/transport.h"

namespace kavri::client {

struct CurlApi;

/// Settings of a CurlTransport; the defaults are what kavri uses.
struct CurlOptions {
  /// The runtime library to load on the first request.
  std::string library = "libcurl.so.4";
};

/// One libcurl handle, reused for every exchange so connections are kept.
/// Only http and https are allowed, TLS verification stays on, redirects
/// are not followed, proxies come from the environment. Certificates are
/// read from the hashed directory /etc/ssl/certs when it has one,
/// SSL_CERT_FILE and SSL_CERT_DIR override the file and the directory.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  /// Fails with "cannot load the HTTP library: REASON" when libcurl is
  /// missing, otherwise as Transport::RoundTrip.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 protected:
  /// Name resolutions that replace the resolver's, "HOST:PORT:ADDRESS";
  /// asked once, before the first request. None: every name is resolved.
  virtual std::vector<std::string> FixedResolutions() const { return {}; }

 private:
  Status Start();

  CurlOptions options_;
  const CurlApi* api_ = nullptr;
  void* handle_ = nullptr;   // CURL*
  void* resolve_ = nullptr;  // curl_slist*
  // Certificate file and directory: unset keeps libcurl's default, an
  // empty file turns the default file off.
  std::optional<std::string> caFile_;
  std::optional<std::string> caDir_;
};

}  // namespace kavri::client
