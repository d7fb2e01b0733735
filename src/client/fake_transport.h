// A Transport for tests: records every request and replays canned replies.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "client/transport.h"

namespace kavri::client {

class FakeTransport final : public Transport {
 public:
  /// Queues a reply with `status`, `body` and a "Location" header.
  void Reply(int status, std::string body = {}, std::string location = {}) {
    replies_.push_back(HttpResponse{status, std::move(location), std::move(body)});
  }
  /// Queues a failed exchange with `reason`.
  void ReplyError(std::string reason) {
    replies_.push_back(std::unexpected(Error{std::move(reason), ErrorKind::kOther}));
  }

  /// The requests received so far, in order.
  const std::vector<HttpRequest>& Requests() const { return requests_; }

  Result<HttpResponse> RoundTrip(const HttpRequest& request) override {
    requests_.push_back(request);
    if (replies_.empty())
      return Fail("no canned reply left");
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

 private:
  std::vector<HttpRequest> requests_;
  std::deque<Result<HttpResponse>> replies_;
};

}  // namespace kavri::client
