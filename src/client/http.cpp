#include "client/http.h"

#include <utility>

#include "base/ascii.h"
#include "client/url.h"

namespace kavri::client {
std::string MethodWord(std::string_view method) {
  std::string word;
  for (char c : method)
    word += word.empty() ? ascii::Upper(c) : ascii::Lower(c);
  return word;
}

namespace {

Error Reason(std::string text) {
  return Error{std::move(text), ErrorKind::kOther};
}

// Header values must not carry line breaks or other controls (a tab is
// fine): a token read from a file must never add headers of its own.
bool IsValidHeaderValue(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return false;
  }
  return true;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpClient::HttpClient(std::shared_ptr<Transport> transport, std::chrono::milliseconds timeout,
                       std::size_t maxBody)
    : transport_(std::move(transport)), timeout_(timeout), maxBody_(maxBody) {}

Result<HttpResponse> HttpClient::Send(std::string_view method, std::string_view url,
                                      std::vector<Header> headers,
                                      std::optional<std::string> body) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  auto parsed = ParseUrl(url);
  if (!parsed)
    return std::unexpected(parsed.error());

  const std::string word = MethodWord(method);
  std::string shown(url);  // the URL named by an error: the one being exchanged
  auto fail = [&](Error reason) {
    return std::unexpected(Wrap(word + " " + QuoteUrl(shown) + ": ", std::move(reason)));
  };

  Url current = std::move(*parsed);
  const std::string firstHost = current.Hostname();
  std::string currentMethod(method);
  // Whether the call only reads: any other call is a change, held to the
  // redirect rule below at every hop.
  const bool readOnly = method == "GET" || method == "HEAD";
  bool sendCredential = true;
  bool sawHttps = false;
  // Why a request to `step` leaves the trust of the first one: a host
  // that is neither the first host nor below it, or plain http once https has
  // been used so far. Null when it does not.
  auto untrusted = [&](const Url& step) -> const char* {
    if (!IsDomainOrSubdomain(step.Hostname(), firstHost))
      return "another host";
    if (step.scheme == "http" && sawHttps)
      return "from https to http";
    return nullptr;
  };
  // Why a change may not follow a redirect with `status` to `step`; null when
  // it may.
  auto unfollowed = [&](const Url& step, int status) -> const char* {
    if (const char* why = untrusted(step))
      return why;
    if (step.path != current.path || step.hasQuery != current.hasQuery ||
        step.query != current.query)
      return "another path";
    if (status == 303)
      return "a change is not repeated as a GET";
    return nullptr;
  };
  for (int redirects = 0;; ++redirects) {
    if (current.scheme != "http" && current.scheme != "https")
      return fail(Reason("unsupported protocol scheme \"" + current.scheme + "\""));
    if (current.host.empty())
      return fail(Reason("no host in request URL"));
    for (const Header& header : headers) {
      if (!IsValidHeaderValue(header.value))
        return fail(Reason("invalid header field value for \"" + header.name + "\""));
    }
    if (current.scheme == "https")
      sawHttps = true;
    if (untrusted(current) != nullptr)
      sendCredential = false;

    HttpRequest request;
    request.method = currentMethod;
    request.url = current.Text();
    request.body = body;
    request.deadline = deadline;
    request.maxBody = maxBody_;
    for (const Header& header : headers) {
      if (!sendCredential && ascii::EqualFold(header.name, "Authorization"))
        continue;
      if (!body && ascii::EqualFold(header.name, "Content-Type"))
        continue;
      request.headers.push_back(header);
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(Reason(kTimeoutAwaitingHeaders));

    auto response = transport_->RoundTrip(request);
    if (!response)
      return fail(std::move(response.error()));
    if (!IsRedirect(response->status) || response->location.empty())
      return response;
    if (redirects == kMaxRedirects)
      return fail(Reason("stopped after " + std::to_string(kMaxRedirects) + " redirects"));

    auto target = ParseUrl(response->location);
    if (!target)
      return fail(Wrap("bad redirect location: ", std::move(target.error())));
    Url next = Resolve(current, *target);
    const int status = response->status;
    // A change goes only where it was sent: repeated as it was, to the same
    // path and query on a trusted host (http may become https). Answered with
    // another place, or with a 303 that would turn it into a read, it could
    // come back as done when it never was, so it is refused instead. (A
    // target that cannot be sent to is refused at the top of the loop.)
    const bool usable = !next.host.empty() && (next.scheme == "http" || next.scheme == "https");
    if (!readOnly && usable) {
      if (const char* why = unfollowed(next, status)) {
        return fail(Reason("redirect to " + QuoteUrl(next.Text()) + " not followed (HTTP " +
                           std::to_string(status) + "): " + why));
      }
    }
    if (status == 303) {
      // The service has done the work and shows the outcome elsewhere.
      if (currentMethod != "HEAD")
        currentMethod = "GET";
      body.reset();
    }
    current = std::move(next);
    shown = current.Text();
  }
}

}  // namespace kavri::client
