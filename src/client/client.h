// One authenticated JSON request to the service, and its error decoding.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/http.h"
#include "client/records.h"
#include "client/transport.h"
#include "config/json.h"
#include "platform/world.h"

namespace kavri::client {

/// Talks to the service at BaseURL + "/api/v1" with Token as bearer
/// credential. Made once per command; requests run one after the other.
class Client {
 public:
  /// A client for `baseURL` and `token`, both used as given, exchanging
  /// through `transport`, each request bounded by `timeout` overall.
  Client(std::string baseURL, std::string token, std::shared_ptr<Transport> transport,
         std::chrono::milliseconds timeout = kDefaultTimeout);

  std::string BaseURL;
  std::string Token;

  /// Fills a result from a successful response body; absent when the body
  /// is to be discarded.
  using Reader = std::function<Status(std::string_view body)>;

  /// Sends `method` to BaseURL + "/api/v1" + `path` (plain concatenation,
  /// user information of BaseURL left out), with `body` written as compact
  /// JSON and "Content-Type" when given, and "Authorization: Bearer TOKEN"
  /// when the token is not empty. A path with a "." or ".." segment fails
  /// before anything is sent. A status of 400 or more fails with
  /// "ERROR (HTTP N)" when the body is a JSON object with a non-empty "error"
  /// text, else with "HTTP N: BODY". Other statuses go to `result`. URL and
  /// exchange errors are returned unchanged.
  Status do_(std::string_view method, std::string_view path, const config::json::TextMap* body,
             const Reader& result) const;

  /// GET into a record or a std::vector of records.
  template <class R>
  Status Get(std::string_view path, R& result) const {
    return do_("GET", path, nullptr, ReaderFor(result));
  }

  /// GET a list of records, handing each element to `each(const R&)` as it
  /// is read from the body (config::json::ReadEach): no list is built. When
  /// the request fails, `each` may have seen some elements already.
  template <class R, class F>
  Status GetEach(std::string_view path, F&& each) const {
    return do_("GET", path, nullptr,
               [&each](std::string_view body) { return config::json::ReadEach<R>(body, each); });
  }

  /// POST `body` and read the answer into a record or list.
  template <class R>
  Status Post(std::string_view path, const config::json::TextMap& body, R& result) const {
    return do_("POST", path, &body, ReaderFor(result));
  }

  /// PATCH `body` and read the answer into a record or list.
  template <class R>
  Status Patch(std::string_view path, const config::json::TextMap& body, R& result) const {
    return do_("PATCH", path, &body, ReaderFor(result));
  }

  /// DELETE; any status below 400 succeeds, the body is not decoded.
  Status Delete(std::string_view path) const;

 private:
  template <class R>
  static Reader ReaderFor(R& result) {
    return [&result](std::string_view body) { return config::json::Read(body, result); };
  }

  HttpClient http_;
};

/// A client from the configuration stored in `world`, exchanging through a
/// transport of `world`; `config::Load` errors unchanged. Succeeds without a
/// configuration file (default host, no token).
Result<Client> New(const platform::World& world);

/// A client for `host` and `token` exactly as given, exchanging through a
/// transport of `world`; cannot fail.
Client NewWithCredentials(const platform::World& world, std::string host, std::string token);

}  // namespace kavri::client
