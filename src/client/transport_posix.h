// The POSIX transport: libcurl, for HTTP and HTTPS.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/ca_certs_posix.h"
#include "client/transport.h"
#include "platform/world.h"

namespace kavri::client {

/// Where a CurlTransport finds hosts and certificates, when not where the
/// system keeps them.
struct CurlPlaces {
  /// Name resolutions that replace the resolver's, "HOST:PORT:ADDRESS". None:
  /// every name is resolved.
  std::vector<std::string> resolve;
  /// Where the system's certificates may be. Absent: SystemCaCandidates().
  std::optional<CaCandidates> caPlaces = std::nullopt;
};

/// One libcurl handle, reused for every exchange so connections are kept.
/// Only http and https are allowed, TLS verification stays on, redirects
/// are not followed, proxies come from the environment. The certificates
/// trusted are those that SSL_CERT_FILE and SSL_CERT_DIR name, else the
/// system's (FindCaCertificates), looked for and loaded (LoadCaCertificates)
/// on the first exchange that needs them.
class CurlTransport final : public Transport {
 public:
  /// Proxies are chosen by the variables of `env`, which must outlive the
  /// transport.
  explicit CurlTransport(const platform::Environment& env, CurlPlaces places = {})
      : env_(env), places_(std::move(places)) {}
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  /// As Transport::RoundTrip; an exchange over TLS fails with "tls: no CA
  /// certificates found (set SSL_CERT_FILE or SSL_CERT_DIR)" when there is
  /// nothing to trust, and with "tls: cannot load CA certificates: " and
  /// LoadCaCertificates's error when they cannot be read.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  Status Start();
  const Result<CaTrust>& Certificates();
  // The certificates to trust for an exchange with `url` through `proxy`;
  // none when it needs no TLS.
  Result<const CaTrust*> TrustFor(const Url& url, const std::optional<std::string>& proxy);

  const platform::Environment& env_;
  CurlPlaces places_;
  void* handle_ = nullptr;   // CURL*
  void* resolve_ = nullptr;  // curl_slist*
  std::optional<Result<CaTrust>> ca_;
};

}  // namespace kavri::client
