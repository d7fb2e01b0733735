#include "client/transport_windows.h"

#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/version.h"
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
                          const std::string& hostPort, const std::string& proxy) {
  if (headersDone)
    return kTimeoutReadingBody;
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
                   const std::string& proxy) {
  const std::string port = !url.port.empty() ? url.port : (url.scheme == "https" ? "443" : "80");
  if (!proxy.empty()) {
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
      return TimeoutReason(exchange, url, headersDone, url.host + ":" + port, proxy);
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

// One request handle and its callback state. Closing the handle may run
// callbacks on another thread until WinHTTP reports the handle closing, so
// the state lives until then. An exchange abandoned at its deadline may never
// report that (Wine does not cancel a pending receive): its state is left
// behind rather than waited for.
class Request {
 public:
  Request() : exchange(new Exchange) {}
  ~Request() {
    if (request != nullptr) {
      ::WinHttpCloseHandle(request);
      if (abandoned || ::WaitForSingleObject(exchange->closed, kCloseWaitMs) != WAIT_OBJECT_0)
        exchange = nullptr;  // still in WinHTTP's hands
    }
    delete exchange;
    if (connect != nullptr)
      ::WinHttpCloseHandle(connect);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  Exchange* exchange;
  bool abandoned = false;
};

}  // namespace

WinHttpTransport::WinHttpTransport() = default;

WinHttpTransport::~WinHttpTransport() {
  for (auto& [proxy, session] : sessions_)
    ::WinHttpCloseHandle(static_cast<HINTERNET>(session));
}

Result<HttpResponse> WinHttpTransport::RoundTrip(const HttpRequest& request) {
  using Clock = std::chrono::steady_clock;
  auto left = [&]() -> DWORD {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(request.deadline - Clock::now());
    return static_cast<DWORD>(std::clamp<long long>(ms.count(), 0, INT_MAX - 1));
  };
  if (left() == 0)
    return Fail(kTimeoutAwaitingHeaders);

  auto parsed = ParseUrl(request.url);
  if (!parsed)
    return Fail("malformed URL");
  const Url& url = *parsed;
  const bool https = url.scheme == "https";
  INTERNET_PORT port = https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!url.port.empty()) {
    unsigned long value = 0;
    for (char c : url.port)
      value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value == 0 || value > 65535)
      return Fail("dial tcp " + url.host + ":" + url.port + ": invalid port");
    port = static_cast<INTERNET_PORT>(value);
  }
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.hasQuery)
    target += "?" + url.query;

  // The environment's proxy, as "host:port" (WinHTTP speaks to HTTP
  // proxies); absent: the system's settings; empty: none.
  KAVRI_TRY_ASSIGN(std::optional<std::string> proxy, EnvironmentProxy(url));
  if (proxy && !proxy->empty())
    proxy = ProxyAddress(*proxy);
  const std::string proxyAddress = proxy ? *proxy : std::string();

  bool headersDone = false;
  Request call;
  Exchange& exchange = *call.exchange;
  auto failWith = [&](DWORD code) {
    return Fail(Reason(code, exchange, url, headersDone, proxyAddress));
  };

  // One session per proxy: Wine takes the proxy from the session only.
  const std::string key = proxy ? *proxy : std::string("\x01system");
  void*& session = sessions_[key];
  if (session == nullptr) {
    std::wstring wideProxy = Utf8ToWide(proxyAddress);
    DWORD access = !proxy           ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
                   : proxy->empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                    : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    session = ::WinHttpOpen(
        Utf8ToWide(version::kUserAgent).c_str(), access,
        access == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? wideProxy.c_str() : WINHTTP_NO_PROXY_NAME,
        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session == nullptr) {
      sessions_.erase(key);
      return Fail("cannot start the HTTP library: " + WinHttpErrorText(::GetLastError()));
    }
  }
  call.connect = ::WinHttpConnect(static_cast<HINTERNET>(session),
                                  Utf8ToWide(url.Hostname()).c_str(), port, 0);
  if (call.connect == nullptr)
    return failWith(::GetLastError());
  // The path is sent exactly as checked: no escaping, no dot-segment removal.
  call.request = ::WinHttpOpenRequest(
      call.connect, Utf8ToWide(request.method).c_str(), Utf8ToWide(target).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
          (https ? WINHTTP_FLAG_SECURE : 0));
  if (call.request == nullptr)
    return failWith(::GetLastError());
  HINTERNET handle = call.request;

  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&exchange);
  ::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  // Redirects are followed by the caller, which decides where the token may
  // go; WinHTTP would pass it to any host.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  // WINHTTP_OPTION_DECOMPRESSION stays unset: no compression is asked for,
  // and a body sent compressed all the same is kept as it came.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  DWORD maxHeaders = kMaxResponseHeaders;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &maxHeaders,
                     sizeof maxHeaders);
  int phase = static_cast<int>(left());
  ::WinHttpSetTimeouts(handle, phase, phase, phase, phase);
  if (::WinHttpSetStatusCallback(
          handle, &OnStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
              WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_RESOLVE_NAME |
              WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
              WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return failWith(::GetLastError());
  }

  std::wstring headers;
  for (const Header& header : request.headers)
    headers += Utf8ToWide(header.name + ": " + header.value) + L"\r\n";
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return failWith(::GetLastError());
  }

  // Waits for the completion `want`; the exchange fails on an error, and
  // with the phase's time-out reason once the deadline has passed (WinHTTP's
  // own time-outs are not relied on).
  auto await = [&](DWORD want) -> Status {
    DWORD wait = ::WaitForSingleObject(exchange.done, left());
    if (wait == WAIT_TIMEOUT) {
      call.abandoned = true;
      return failWith(ERROR_WINHTTP_TIMEOUT);
    }
    if (wait != WAIT_OBJECT_0)
      return failWith(::GetLastError());
    if (exchange.completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
      return failWith(exchange.error);
    if (exchange.completion != want)
      return Fail("unexpected completion " + std::to_string(exchange.completion));
    return {};
  };

  const std::string* body = request.body ? &*request.body : nullptr;
  DWORD bodySize = body ? static_cast<DWORD>(body->size()) : 0;
  if (!::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                            bodySize, bodySize, context)) {
    return failWith(::GetLastError());
  }
  if (auto sent = await(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE); !sent)
    return std::unexpected(sent.error());
  if (!::WinHttpReceiveResponse(handle, nullptr))
    return failWith(::GetLastError());
  if (auto received = await(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE); !received)
    return std::unexpected(received.error());
  headersDone = true;

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return failWith(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
  response.status = static_cast<int>(status);
  // Only a proxy answers 407: to a tunnel, or to an http request it forwards.
  if (status == 407 && !proxyAddress.empty())
    return Fail(ProxyRequiresAuth(proxyAddress));
  size = 0;
  ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
    std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
    if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                              location.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(size / sizeof(wchar_t));
      response.location = WideToUtf8(location);
    }
  }

  // WinHTTP ends a body that the server cut short without an error; the
  // declared length tells.
  std::optional<unsigned long long> declared;
  wchar_t lengthText[32];
  size = sizeof lengthText;
  if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                            lengthText, &size, WINHTTP_NO_HEADER_INDEX)) {
    declared = 0;
    for (std::size_t i = 0; i < size / sizeof(wchar_t); ++i) {
      if (lengthText[i] < L'0' || lengthText[i] > L'9') {
        declared.reset();
        break;
      }
      *declared = *declared * 10 + static_cast<unsigned long long>(lengthText[i] - L'0');
      if (*declared > request.maxBody && request.method != "HEAD" && status != 204 && status != 304)
        return Fail(BodyTooLarge(request.maxBody));
    }
  }

  std::string chunk;
  for (;;) {
    if (!::WinHttpQueryDataAvailable(handle, nullptr))
      return failWith(::GetLastError());
    if (auto available = await(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE); !available)
      return std::unexpected(available.error());
    if (exchange.bytes == 0)
      break;
    if (exchange.bytes > request.maxBody - response.body.size())
      return Fail(BodyTooLarge(request.maxBody));
    chunk.resize(exchange.bytes);
    if (!::WinHttpReadData(handle, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr))
      return failWith(::GetLastError());
    if (auto read = await(WINHTTP_CALLBACK_STATUS_READ_COMPLETE); !read)
      return std::unexpected(read.error());
    if (exchange.bytes == 0)
      break;
    response.body.append(chunk.data(), exchange.bytes);
  }
  if (declared && response.body.size() < *declared && request.method != "HEAD")
    return failWith(ERROR_WINHTTP_CONNECTION_ERROR);
  return response;
}

}  // namespace kavri::client
