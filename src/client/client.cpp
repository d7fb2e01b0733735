/*
 * Turns a method, a path and optional fields into one HTTP exchange, and the answer into a Status.
 * Requests pass through do_, which checks the path, builds headers and URL, sends, and then either
 * decodes an error body or hands the body to the caller's reader. The functions at the end make
 * clients from stored or given credentials.
 */
#include "client/client.h"

#include <optional>
#include <utility>
#include <vector>

#include "client/url.h"
#include "config/config.h"

namespace kavri::client {

Client::Client(std::string baseURL, std::string token, std::shared_ptr<Transport> transport,
               std::chrono::milliseconds timeout)
    : BaseURL(std::move(baseURL)), Token(std::move(token)), http_(std::move(transport), timeout) {}

Status Client::do_(std::string_view method, std::string_view path,
                   const config::json::TextMap* body, const Reader& result) const {
  KAVRI_TRY(CheckPathSegments(path));
  // Stays absent for a null `body`, while an empty map still sends "{}" with its Content-Type.
  std::optional<std::string> payload;
  std::vector<Header> headers;
  if (body != nullptr) {
    payload = config::json::WriteCompact(*body);
    headers.push_back({"Content-Type", "application/json"});
  }
  if (!Token.empty())
    headers.push_back({"Authorization", "Bearer " + Token});

  // User information in a stored host is never sent: the library would turn
  // it into a second credential beside the token, for whatever host it names.
  std::string url = WithoutUserinfo(BaseURL) + "/api/v1" + std::string(path);
  KAVRI_TRY_ASSIGN(const HttpResponse response,
                   http_.Send(method, url, std::move(headers), std::move(payload)));

  if (response.status >= 400) {
    std::string status = std::to_string(response.status);
    ErrorBody error;
    // A body that does not decode is no error of its own: "oops" with status 502 gives "HTTP 502:
    // oops".
    if (config::json::Read(response.body, error) && !error.Error.empty())
      return Fail(error.Error + " (HTTP " + status + ")");
    return Fail("HTTP " + status + ": " + response.body);
  }
  // Delete passes nullptr, which makes an empty function; calling that would throw.
  if (result)
    return result(response.body);
  return {};
}

Status Client::Delete(std::string_view path) const {
  return do_("DELETE", path, nullptr, nullptr);
}

Result<Client> New(const platform::World& world) {
  KAVRI_TRY_ASSIGN(config::Config config, config::Load(world));
  return NewWithCredentials(world, std::move(config.Host), std::move(config.Token));
}

Client NewWithCredentials(const platform::World& world, std::string host, std::string token) {
  return Client(std::move(host), std::move(token), world.transports(world.env));
}

}  // namespace kavri::client
