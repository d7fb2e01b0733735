#include "client/transport_windows.h"

#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/version.h"
#include "client/proxy_relay_windows.h"
#include "client/proxy_rules.h"
#include "client/system_proxy.h"
#include "client/url.h"
#include "platform/platform.h"
#include "platform/windows_rules.h"
#include "platform/windows_text.h"

namespace kavri::client {
namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// How long a finished exchange may take to let go of its state.
constexpr DWORD kCloseWaitMs = 5000;

// How far an exchange got, as WinHTTP's notifications tell: a time-out
// names the step that was under way.
enum class Step {
  kStart,
  kResolving,   // the name lookup, of the service or of the proxy
  kConnecting,  // TCP
  kConnected,   // then, without a word of its own, the proxy tunnel and TLS
  kSent,        // the request went out
  kReceiving,   // part of the header block came
};

// State shared with WinHTTP's callback thread. Each completion stores its
// result and signals `done`; the caller waits on it with the time left.
struct Exchange {
  HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD completion = 0;  // WINHTTP_CALLBACK_STATUS_* of the last completion
  DWORD error = 0;       // for WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD bytes = 0;       // data available, or bytes read
  DWORD secureFlags = 0;
  std::atomic<Step> step = Step::kStart;

  ~Exchange() {
    ::CloseHandle(done);
    ::CloseHandle(closed);
  }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr)
    return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
      exchange->step = Step::kResolving;
      return;
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      exchange->step = Step::kConnecting;
      return;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      exchange->step = Step::kConnected;
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      exchange->step = Step::kSent;
      return;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      if (info != nullptr && length >= sizeof(DWORD) && *static_cast<DWORD*>(info) > 0 &&
          exchange->step == Step::kSent)
        exchange->step = Step::kReceiving;
      return;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD))
        exchange->secureFlags = *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ::SetEvent(exchange->closed);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      exchange->bytes = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  exchange->completion = status;
  ::SetEvent(exchange->done);
}

// The reason of a failed certificate check, from the flags of the secure
// failure notification.
std::string CertificateReason(DWORD flags, const std::string& host) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
    return "certificate is not valid for " + host;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
    return "certificate has expired or is not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
    return "certificate signed by unknown authority";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
    return "certificate revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)
    return "cannot check whether the certificate is revoked";
  return "invalid certificate";
}

std::string WinHttpErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr)
    text = WideToUtf8(std::wstring_view(buffer, n));
  if (buffer != nullptr)
    ::LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty())
    return platform::WindowsErrorText(code);
  return ascii::LowerFirst(text);
}

// Names the step of the exchange that ran out of time, as the POSIX
// transport does. WinHTTP says nothing between the connection and the
// request: with a proxy the tunnel is the likelier wait, without one TLS.
// Wine reports the connection only once the tunnel and TLS are up, so
// there a wait for either counts as connecting.
std::string TimeoutReason(const Exchange& exchange, const Url& url, bool headersDone,
                          const std::string& hostPort, const std::string& proxy,
                          const ProxyRelay* relay) {
  if (headersDone)
    return kTimeoutReadingBody;
  if (relay != nullptr) {
    // The relay knows how far it got; once it is through, TLS with the
    // service and the request remain.
    const bool viaProxy = relay->ViaProxy();
    switch (relay->CurrentStep()) {
      case ProxyRelay::Step::kResolving:
        return viaProxy ? ProxyLookupTimeout(proxy) : LookupTimeout(url.Hostname());
      case ProxyRelay::Step::kWaiting:
      case ProxyRelay::Step::kAwaitingReply:
        if (viaProxy)
          return ProxySilent(proxy);
        [[fallthrough]];
      case ProxyRelay::Step::kConnecting:
        return viaProxy ? ProxyConnectTimeout(proxy) : ConnectTimeout(hostPort);
      case ProxyRelay::Step::kTunnelled:
        if (url.scheme == "https" && exchange.step.load() <= Step::kConnected)
          return kTlsHandshakeTimeout;
        return exchange.step.load() == Step::kReceiving ? kTimeoutReadingHeaders
                                                        : kTimeoutAwaitingHeaders;
    }
  }
  switch (exchange.step.load()) {
    case Step::kResolving:
      return proxy.empty() ? LookupTimeout(url.Hostname()) : ProxyLookupTimeout(proxy);
    case Step::kConnecting:
      return proxy.empty() ? ConnectTimeout(hostPort) : ProxyConnectTimeout(proxy);
    case Step::kConnected:
      if (url.scheme != "https")
        return kTimeoutAwaitingHeaders;
      return proxy.empty() ? kTlsHandshakeTimeout : ProxySilent(proxy);
    case Step::kReceiving:
      return kTimeoutReadingHeaders;
    default:
      return kTimeoutAwaitingHeaders;
  }
}

// The message forms of the other platforms for the codes users meet.
// `proxy` is the address of the proxy in use, empty without one.
std::string Reason(DWORD code, const Exchange& exchange, const Url& url, bool headersDone,
                   const std::string& proxy, const ProxyRelay* relay) {
  const std::string port = !url.port.empty() ? url.port : (url.scheme == "https" ? "443" : "80");
  // What the relay saw of the proxy tells more than what WinHTTP made of it.
  if (relay != nullptr && code != ERROR_WINHTTP_TIMEOUT && code != WSAETIMEDOUT) {
    if (std::string failure = relay->Failure(); !failure.empty())
      return failure;
  }
  if (!proxy.empty() && relay == nullptr) {
    switch (code) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return ProxyUnresolved(proxy);
      case ERROR_WINHTTP_CANNOT_CONNECT:
      case WSAECONNREFUSED:
        return ProxyConnectFailed(proxy, "connection refused");
      default:
        break;
    }
  }
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return TimeoutReason(exchange, url, headersDone, url.host + ":" + port, proxy, relay);
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return HeadersTooLarge(kMaxResponseHeaders);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "lookup " + url.Hostname() + ": no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return "dial tcp " + url.host + ":" + port + ": connect: connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return headersDone ? "unexpected EOF" : "server closed the connection without a response";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      return "malformed HTTP response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "tls: failed to verify certificate: " +
             CertificateReason(exchange.secureFlags, url.Hostname());
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "tls: failed to verify certificate: " +
             CertificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, url.Hostname());
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "tls: failed to verify certificate: " +
             CertificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, url.Hostname());
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "tls: failed to verify certificate: " +
             CertificateReason(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, url.Hostname());
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "tls: failed to verify certificate: " +
             CertificateReason(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, url.Hostname());
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "tls: failed to verify certificate: " + CertificateReason(0, url.Hostname());
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Wine reports every failed certificate check this way, without flags.
      return "tls: failed to verify certificate: " +
             (exchange.secureFlags != 0 ? CertificateReason(exchange.secureFlags, url.Hostname())
                                        : "certificate not trusted or secure channel error");
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "malformed URL";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    default:
      return WinHttpErrorText(code);
  }
}

// The milliseconds left until `deadline`, none once it has passed.
DWORD MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto ms =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<long long>(ms.count(), 0, INT_MAX - 1));
}

// The port of `url` as WinHTTP takes it.
Result<INTERNET_PORT> PortOf(const Url& url) {
  if (url.port.empty())
    return static_cast<INTERNET_PORT>(url.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT
                                                            : INTERNET_DEFAULT_HTTP_PORT);
  unsigned long value = 0;
  for (char c : url.port)
    value = value * 10 + static_cast<unsigned long>(c - '0');
  if (value == 0 || value > 65535)
    return Fail("dial tcp " + url.host + ":" + url.port + ": invalid port");
  return static_cast<INTERNET_PORT>(value);
}

// True for an IPv4 or IPv6 address, which needs no lookup.
bool IsAddressLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos)
    return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// An HTTP session of its own, closed with it.
struct OwnSession {
  HINTERNET handle = nullptr;
  ~OwnSession() {
    if (handle != nullptr)
      ::WinHttpCloseHandle(handle);
  }
};

// The session for `proxy`, opened on its first exchange. One session per
// proxy: Wine takes the proxy from the session only.
Result<HINTERNET> SessionFor(std::map<std::string, void*>& sessions,
                             const std::optional<std::string>& proxy) {
  const std::string key = proxy ? *proxy : std::string("\x01system");
  void*& session = sessions[key];
  if (session != nullptr)
    return static_cast<HINTERNET>(session);
  std::wstring wideProxy = Utf8ToWide(proxy.value_or(""));
  DWORD access = !proxy           ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
                 : proxy->empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                  : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  session = ::WinHttpOpen(
      Utf8ToWide(version::kUserAgent).c_str(), access,
      access == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? wideProxy.c_str() : WINHTTP_NO_PROXY_NAME,
      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr) {
    sessions.erase(key);
    return Fail("cannot start the HTTP library: " + WinHttpErrorText(::GetLastError()));
  }
  return static_cast<HINTERNET>(session);
}

// The Location header of the response on `handle`; empty without one.
std::string LocationOf(HINTERNET handle) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
    return {};
  std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                             location.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  location.resize(size / sizeof(wchar_t));
  return WideToUtf8(location);
}

// One exchange on its own request handle, in the order its steps run: Open,
// Send, ReadHeaders, ReadBody. Each step fails with the reason the other
// platforms give, and once the deadline has passed with the time-out reason
// of the step under way (WinHTTP's own time-outs are not relied on).
//
// Closing the handle may run callbacks on another thread until WinHTTP
// reports the handle closing, so the state lives until then. An exchange
// abandoned at its deadline may never report that (Wine does not cancel a
// pending receive): its state is left behind rather than waited for.
class Call {
 public:
  // `proxy` is the address of the proxy in use, empty without one;
  // `relay` the tunnel to it for https; `basic` its credentials, sent on
  // requests that the proxy forwards itself.
  Call(const HttpRequest& request, const Url& url, std::string proxy, const ProxyRelay* relay,
       std::string basic)
      : request_(request),
        url_(url),
        proxy_(std::move(proxy)),
        relay_(relay),
        basic_(std::move(basic)),
        exchange_(new Exchange) {}
  ~Call() {
    if (handle_ != nullptr) {
      ::WinHttpCloseHandle(handle_);
      if (abandoned_ || ::WaitForSingleObject(exchange_->closed, kCloseWaitMs) != WAIT_OBJECT_0)
        exchange_ = nullptr;  // still in WinHTTP's hands
    }
    delete exchange_;
    if (connect_ != nullptr)
      ::WinHttpCloseHandle(connect_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Opens the connection and the request handle on `session`, with our
  // options and the status callback.
  Status Open(HINTERNET session, INTERNET_PORT port) {
    connect_ = ::WinHttpConnect(session, Utf8ToWide(url_.Hostname()).c_str(), port, 0);
    if (connect_ == nullptr)
      return FailWith(::GetLastError());
    std::string target = url_.path.empty() ? "/" : url_.path;
    if (url_.hasQuery)
      target += "?" + url_.query;
    // The path is sent exactly as checked: no escaping, no dot-segment removal.
    handle_ = ::WinHttpOpenRequest(connect_, Utf8ToWide(request_.method).c_str(),
                                   Utf8ToWide(target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                       (url_.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (handle_ == nullptr)
      return FailWith(::GetLastError());

    DWORD_PTR context = Context();
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // Redirects are followed by the caller, which decides where the token may
    // go; WinHTTP would pass it to any host.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    // WINHTTP_OPTION_DECOMPRESSION stays unset: no compression is asked for,
    // and a body sent compressed all the same is kept as it came.
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    DWORD maxHeaders = kMaxResponseHeaders;
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &maxHeaders,
                       sizeof maxHeaders);
    int phase = static_cast<int>(Left());
    ::WinHttpSetTimeouts(handle_, phase, phase, phase, phase);
    if (::WinHttpSetStatusCallback(
            handle_, &OnStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_RESOLVE_NAME |
                WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return FailWith(::GetLastError());
    }
    return {};
  }

  // Sends the header lines and the body.
  Status Send() {
    std::wstring headers;
    for (const Header& header : request_.headers)
      headers += Utf8ToWide(header.name + ": " + header.value) + L"\r\n";
    if (!basic_.empty() && !proxy_.empty())
      headers += Utf8ToWide("Proxy-Authorization: " + basic_) + L"\r\n";
    if (!headers.empty() &&
        !::WinHttpAddRequestHeaders(handle_, headers.c_str(), static_cast<DWORD>(headers.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return FailWith(::GetLastError());
    }
    const std::string* body = request_.body ? &*request_.body : nullptr;
    DWORD bodySize = body ? static_cast<DWORD>(body->size()) : 0;
    if (!::WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                              bodySize, bodySize, Context())) {
      return FailWith(::GetLastError());
    }
    return Await(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
  }

  // Reads the status, the location and the length that the body declares.
  Status ReadHeaders(HttpResponse& response) {
    if (!::WinHttpReceiveResponse(handle_, nullptr))
      return FailWith(::GetLastError());
    KAVRI_TRY(Await(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE));
    headersDone_ = true;

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return FailWith(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    }
    response.status = static_cast<int>(status);
    // WinHTTP may not hold the header block to its limit itself.
    DWORD rawSize = 0;
    ::WinHttpQueryHeaders(handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &rawSize, WINHTTP_NO_HEADER_INDEX);
    if (rawSize / sizeof(wchar_t) > kMaxResponseHeaders)
      return Fail(HeadersTooLarge(kMaxResponseHeaders));
    // Only a proxy answers 407: to a tunnel, or to an http request it forwards.
    if (status == 407 && !proxy_.empty())
      return {};
    response.location = LocationOf(handle_);
    return ReadDeclaredLength(status);
  }

  // The WinHTTP error code of the last failure.
  DWORD LastCode() const { return lastCode_; }

  // After a 407: true when the request is to go again with the signed-in
  // user's own credentials for the proxy, which happens once.
  bool SignInToProxy() {
    DWORD supported = 0, first = 0, target = 0;
    if (!::WinHttpQueryAuthSchemes(handle_, &supported, &first, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY)
      return false;
    std::vector<std::string> offered;
    if (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE)
      offered.emplace_back("Negotiate");
    if (supported & WINHTTP_AUTH_SCHEME_NTLM)
      offered.emplace_back("NTLM");
    if (DecideProxySignIn(offered, signedIn_) != ProxySignIn::kUseLogon)
      return false;
    signedIn_ = true;
    const DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                                                                     : WINHTTP_AUTH_SCHEME_NTLM;
    // The user's own sign-in, for this proxy's challenge only.
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    if (!::WinHttpSetCredentials(handle_, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                                 nullptr))
      return false;
    HttpResponse drained;
    return static_cast<bool>(ReadBody(drained));
  }

  // After a failure: true when a server asked for a client certificate, which
  // is optional to it as far as the program is concerned, and the request is
  // to go again without one, once.
  bool GoOnWithoutCertificate() {
    if (lastCode_ != ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED || withoutCertificate_)
      return false;
    withoutCertificate_ = true;
    return ::WinHttpSetOption(handle_, WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                              WINHTTP_NO_CLIENT_CERT_CONTEXT, 0) != FALSE;
  }

  // Reads the body, bounded by the request's limit.
  Status ReadBody(HttpResponse& response) {
    std::string chunk;
    for (;;) {
      if (!::WinHttpQueryDataAvailable(handle_, nullptr))
        return FailWith(::GetLastError());
      KAVRI_TRY(Await(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE));
      if (exchange_->bytes == 0)
        break;
      if (exchange_->bytes > request_.maxBody - response.body.size())
        return Fail(BodyTooLarge(request_.maxBody));
      chunk.resize(exchange_->bytes);
      if (!::WinHttpReadData(handle_, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr))
        return FailWith(::GetLastError());
      KAVRI_TRY(Await(WINHTTP_CALLBACK_STATUS_READ_COMPLETE));
      if (exchange_->bytes == 0)
        break;
      response.body.append(chunk.data(), exchange_->bytes);
    }
    if (declared_ && response.body.size() < *declared_ && request_.method != "HEAD")
      return FailWith(ERROR_WINHTTP_CONNECTION_ERROR);
    return {};
  }

 private:
  DWORD_PTR Context() const { return reinterpret_cast<DWORD_PTR>(exchange_); }

  DWORD Left() const { return MsLeft(request_.deadline); }

  std::unexpected<Error> FailWith(DWORD code) const {
    lastCode_ = code;
    return Fail(Reason(code, *exchange_, url_, headersDone_, proxy_, relay_));
  }

  // Waits for the completion `want`; fails on an error, and with the
  // step's time-out reason once the deadline has passed.
  Status Await(DWORD want) {
    DWORD wait = ::WaitForSingleObject(exchange_->done, Left());
    if (wait == WAIT_TIMEOUT) {
      abandoned_ = true;
      return FailWith(ERROR_WINHTTP_TIMEOUT);
    }
    if (wait != WAIT_OBJECT_0)
      return FailWith(::GetLastError());
    if (exchange_->completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
      return FailWith(exchange_->error);
    if (exchange_->completion != want)
      return Fail("unexpected completion " + std::to_string(exchange_->completion));
    return {};
  }

  // WinHTTP ends a body that the server cut short without an error; the
  // declared length tells. A declared body beyond the limit fails at once,
  // where a body comes with the response.
  Status ReadDeclaredLength(DWORD status) {
    wchar_t lengthText[32];
    DWORD size = sizeof lengthText;
    if (!::WinHttpQueryHeaders(handle_, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                               lengthText, &size, WINHTTP_NO_HEADER_INDEX))
      return {};
    declared_ = 0;
    for (std::size_t i = 0; i < size / sizeof(wchar_t); ++i) {
      if (lengthText[i] < L'0' || lengthText[i] > L'9') {
        declared_.reset();
        break;
      }
      *declared_ = *declared_ * 10 + static_cast<unsigned long long>(lengthText[i] - L'0');
      if (*declared_ > request_.maxBody && request_.method != "HEAD" && status != 204 &&
          status != 304)
        return Fail(BodyTooLarge(request_.maxBody));
    }
    return {};
  }

  const HttpRequest& request_;
  const Url& url_;
  const std::string proxy_;
  const ProxyRelay* relay_;
  const std::string basic_;
  HINTERNET connect_ = nullptr;
  HINTERNET handle_ = nullptr;
  Exchange* exchange_;
  bool abandoned_ = false;
  mutable DWORD lastCode_ = 0;
  bool signedIn_ = false;
  bool withoutCertificate_ = false;
  bool headersDone_ = false;
  std::optional<unsigned long long> declared_;
};

}  // namespace

WinHttpTransport::WinHttpTransport(const platform::Environment& env) : env_(env) {}

WinHttpTransport::~WinHttpTransport() {
  for (auto& [proxy, session] : sessions_)
    ::WinHttpCloseHandle(static_cast<HINTERNET>(session));
}

Result<HttpResponse> WinHttpTransport::RoundTrip(const HttpRequest& request) {
  if (MsLeft(request.deadline) == 0)
    return Fail(kTimeoutAwaitingHeaders);
  auto url = ParseUrl(request.url);
  if (!url)
    return Fail("malformed URL");
  KAVRI_TRY_ASSIGN(const INTERNET_PORT port, PortOf(*url));
  // Absent: the system's settings; empty: none.
  KAVRI_TRY_ASSIGN(const std::optional<std::string> proxyText, EnvironmentProxy(*url, env_));
  ProxyPlan plan;
  std::string basic;
  if (proxyText) {
    plan = {{proxyText->empty() ? "" : ProxyAddress(*proxyText)}, ProxySource::kEnvironment};
    basic = BasicCredentials(*proxyText);
  } else {
    plan = PlanSystemProxy(system_, *url, request.deadline, detectionFailed_);
  }
  return TryInOrder(plan.choices, [&](const ProxyChoice& choice, bool& unreachable) {
    auto response = Through(request, *url, port, Route{choice, basic}, unreachable);
    // A message about the proxy says where that proxy came from.
    if (!response && response.error().message.starts_with("proxy"))
      response.error().message += SourceNote(plan.source);
    return response;
  });
}

Result<HttpResponse> WinHttpTransport::Through(const HttpRequest& request, const Url& url,
                                               unsigned short port, const Route& route,
                                               bool& unreachable) {
  const std::string portText = std::to_string(port);
  const std::vector<std::string> targets = {url.Hostname() + ":" + portText,
                                            url.host + ":" + portText};
  std::unique_ptr<ProxyRelay> relay;
  if (route.proxy && !route.proxy->empty() && url.scheme == "https") {
    // https through a proxy: the tunnel goes through a relay of our own.
    KAVRI_TRY_ASSIGN(
        relay, ProxyRelay::ThroughProxy(*route.proxy, route.basic, targets, request.deadline));
  } else if (route.proxy && route.proxy->empty() && !IsAddressLiteral(url.Hostname())) {
    // Direct to a name with several addresses: each is tried in turn.
    bool timedOut = false;
    auto addresses = ResolveAddresses(url.Hostname(), portText, request.deadline, timedOut);
    if (timedOut)
      return Fail(LookupTimeout(url.Hostname()));
    if (addresses != nullptr && AddressCount(*addresses) > 1) {
      KAVRI_TRY_ASSIGN(relay, ProxyRelay::Direct(url.host + ":" + portText, std::move(addresses),
                                                 targets, request.deadline));
    }
  }
  // A relay gets a session of its own, closed with it; otherwise one per
  // proxy is kept.
  OwnSession own;
  HINTERNET session = nullptr;
  if (relay != nullptr) {
    own.handle = ::WinHttpOpen(Utf8ToWide(version::kUserAgent).c_str(),
                               WINHTTP_ACCESS_TYPE_NAMED_PROXY, Utf8ToWide(relay->Name()).c_str(),
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (own.handle == nullptr)
      return Fail("cannot start the HTTP library: " + WinHttpErrorText(::GetLastError()));
    session = own.handle;
  } else {
    KAVRI_TRY_ASSIGN(session, SessionFor(sessions_, route.proxy));
  }

  Call call(request, url, route.proxy.value_or(""), relay.get(),
            relay == nullptr ? route.basic : "");
  KAVRI_TRY(call.Open(session, port));
  for (;;) {
    HttpResponse response;
    Status sent = call.Send();
    if (sent)
      sent = call.ReadHeaders(response);
    if (!sent) {
      if (call.GoOnWithoutCertificate())
        continue;
      // A proxy that could not be looked up or connected to gives way to
      // the next one, if any.
      if (route.proxy && !route.proxy->empty()) {
        if (relay != nullptr) {
          const auto step = relay->CurrentStep();
          unreachable =
              (step == ProxyRelay::Step::kResolving || step == ProxyRelay::Step::kConnecting) &&
              !relay->Failure().empty();
        } else {
          const DWORD code = call.LastCode();
          unreachable = code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
                        code == ERROR_WINHTTP_CANNOT_CONNECT || code == WSAECONNREFUSED;
        }
      }
      return std::unexpected(std::move(sent.error()));
    }
    if (response.status == 407 && route.proxy && !route.proxy->empty()) {
      if (call.SignInToProxy())
        continue;
      return Fail(ProxyRequiresAuth(*route.proxy));
    }
    KAVRI_TRY(call.ReadBody(response));
    return response;
  }
}

}  // namespace kavri::client
