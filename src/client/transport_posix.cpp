// libcurl behind the Transport interface.
#include "client/transport_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#ifdef KAVRI_LAZY_OPENSSL
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#endif

#include "base/ascii.h"
#include "base/version.h"
#include "client/lookup_probe_posix.h"
#include "client/url.h"
#include "platform/platform.h"

#ifdef KAVRI_LAZY_OPENSSL
// Starting OpenSSL (its configuration file, engines and tables) costs more
// than a whole plain HTTP exchange, and libcurl does it in curl_global_init
// whatever the first request needs. With libcurl and OpenSSL linked in,
// every call of OPENSSL_init_ssl comes here (-Wl,--wrap): the call made
// while libcurl initialises is held back and its options are added to the
// next call, which OpenSSL makes itself when the first TLS context is
// created. Commands that send nothing or speak plain HTTP never start it.
namespace {
thread_local bool holdOpenSslInit = false;
std::atomic<std::uint64_t> heldOpenSslOptions{0};
}  // namespace

extern "C" int __real_OPENSSL_init_ssl(std::uint64_t options,
                                       const OPENSSL_INIT_SETTINGS* settings);
extern "C" int __wrap_OPENSSL_init_ssl(std::uint64_t options,
                                       const OPENSSL_INIT_SETTINGS* settings);

extern "C" int __wrap_OPENSSL_init_ssl(std::uint64_t options,
                                       const OPENSSL_INIT_SETTINGS* settings) {
  if (holdOpenSslInit) {
    heldOpenSslOptions |= options;
    return 1;
  }
  return __real_OPENSSL_init_ssl(options | heldOpenSslOptions.load(), settings);
}
#endif

namespace kavri::client {

namespace {

constexpr const char* kNoCaCertificates =
    "tls: no CA certificates found (set SSL_CERT_FILE or SSL_CERT_DIR)";

// Once per process, before the first handle.
Status InitCurl() {
  static const CURLcode kInitResult = [] {
#ifdef KAVRI_LAZY_OPENSSL
    holdOpenSslInit = true;
#endif
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef KAVRI_LAZY_OPENSSL
    holdOpenSslInit = false;
#endif
    return code;
  }();
  if (kInitResult != CURLE_OK)
    return Fail("cannot start the HTTP library");
  return {};
}

// libcurl refuses a longer header line as if out of memory; a block of
// shorter lines stops at our own limit first.
static_assert(kMaxResponseHeaders <= CURL_MAX_HTTP_HEADER);

// What the callbacks collect during one exchange, and how far it got: a
// time-out names the step that was under way.
struct Exchange {
  std::size_t maxBody = 0;
  bool head = false;  // a HEAD request: announced lengths come with no body
  std::string body;
  std::string location;
  long status = 0;
  bool socketOpened = false;  // the name lookup is done
  bool connected = false;     // TCP, proxy tunnel and TLS: the request goes out
  std::size_t headerBytes = 0;
  bool headersDone = false;
  bool outOfMemory = false;
  bool tooLarge = false;
  bool headersTooLarge = false;
  // What a proxy said of itself: the status line and the header that marks
  // an answer as the proxy's own (ProxyOwnError), of the last response and
  // of the proxy's answer to CONNECT.
  std::string statusLine;
  std::string proxyError;
  std::string tunnelStatusLine;
  std::string tunnelProxyError;
};

int OnSocket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Exchange*>(user)->socketOpened = true;
  return CURL_SOCKOPT_OK;
}

int OnConnected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string& body = exchange->body;
  const std::size_t n = size * count;
  if (n > exchange->maxBody - body.size()) {
    exchange->tooLarge = true;
    return 0;
  }
  try {
    // Grows as a string does, but never past the limit.
    if (n > body.capacity() - body.size()) {
      body.reserve(std::min(std::max(body.capacity() * 2, body.size() + n), exchange->maxBody));
    }
    body.append(data, n);
  } catch (...) {
    exchange->outOfMemory = true;
    return 0;
  }
  return size * count;
}

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii::EqualFold(text.substr(0, prefix.size()), prefix);
}

// Checks the body length that a Content-Length header announces against the
// limit, and makes room for the whole body so that a large one is neither
// copied as it grows nor held twice meanwhile. False when it is too long.
bool ReserveBody(Exchange& exchange, std::string_view length) {
  std::size_t size = 0;
  for (char c : length) {
    if (c < '0' || c > '9')
      return true;  // not a length: left to libcurl
    size = size * 10 + static_cast<std::size_t>(c - '0');
    if (size > exchange.maxBody) {
      exchange.tooLarge = !exchange.head;
      return exchange.head;
    }
  }
  if (exchange.head)
    return true;
  try {
    exchange.body.reserve(size);
  } catch (const std::bad_alloc&) {
  }
  return true;
}

// The most of a proxy's status line or header kept for a message.
constexpr std::size_t kMaxProxySaid = 200;

// The value of the header `line` that marks a response as the proxy's own
// answer, not the service's passed on: squid's "X-Squid-Error", or a
// "Proxy-Status" that names an error. Empty for any other line.
std::string_view ProxyOwnError(std::string_view line) {
  if (StartsWithFold(line, "x-squid-error:") ||
      (StartsWithFold(line, "proxy-status:") && line.find("error=") != std::string_view::npos))
    return ascii::Trim(line);
  return {};
}

// The proxy's answer to CONNECT, which comes before the connection is
// made; kept apart from the service's response.
void OnTunnelHeader(Exchange& exchange, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    exchange.tunnelStatusLine = ascii::Trim(line).substr(0, kMaxProxySaid);
    exchange.tunnelProxyError.clear();
  } else if (std::string_view own = ProxyOwnError(line); !own.empty()) {
    exchange.tunnelProxyError = own.substr(0, kMaxProxySaid);
  }
}

// Sees the header lines of every response of the exchange (interim ones
// included) and keeps what the last one says.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (!exchange->connected) {
    try {
      OnTunnelHeader(*exchange, line);
    } catch (...) {
      exchange->outOfMemory = true;
      return 0;
    }
    return size * count;
  }
  if (line.size() > kMaxResponseHeaders - exchange->headerBytes) {
    exchange->headersTooLarge = true;
    return 0;
  }
  exchange->headerBytes += line.size();
  try {
    if (line.starts_with("HTTP/")) {
      exchange->location.clear();
      exchange->headersDone = false;
      exchange->status = 0;
      exchange->statusLine = ascii::Trim(line).substr(0, kMaxProxySaid);
      exchange->proxyError.clear();
      auto blank = line.find(' ');
      if (blank != std::string_view::npos && line.size() >= blank + 4) {
        long status = 0;
        for (char c : line.substr(blank + 1, 3))
          status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        exchange->status = status;
      }
    } else if (ascii::Trim(line).empty()) {
      exchange->headersDone = exchange->status >= 200;
    } else if (std::string_view own = ProxyOwnError(line); !own.empty()) {
      exchange->proxyError = own.substr(0, kMaxProxySaid);
    } else if (StartsWithFold(line, "location:") && exchange->location.empty()) {
      exchange->location = std::string(ascii::Trim(line.substr(9)));
    } else if (StartsWithFold(line, "content-length:") && exchange->status >= 200 &&
               exchange->status != 204 && exchange->status != 304) {
      if (!ReserveBody(*exchange, ascii::Trim(line.substr(15))))
        return 0;
    }
  } catch (...) {
    exchange->outOfMemory = true;
    return 0;
  }
  return size * count;
}

std::string ErrnoText(long err, const char* fallback) {
  return err != 0 ? ascii::LowerFirst(std::strerror(static_cast<int>(err))) : fallback;
}

// X.509 verification results that users meet, by their OpenSSL numbers.
std::string VerifyText(long result, const std::string& host) {
  switch (result) {
    case 0:
    case 1:  // libcurl's own host name check reports "unspecified"
      return "certificate is not valid for " + host;
    case 2:
      return "unable to get issuer certificate";
    case 9:
      return "certificate is not yet valid";
    case 10:
      return "certificate has expired";
    case 18:
      return "self-signed certificate";
    case 19:
      return "self-signed certificate in certificate chain";
    case 20:
      return "unable to get local issuer certificate";
    case 21:
      return "unable to verify the first certificate";
    case 23:
      return "certificate revoked";
    case 62:
      return "certificate is not valid for " + host;
    default:
      return "verify error " + std::to_string(result);
  }
}

// Names the step of the exchange that ran out of time. `proxy` is the
// address of the proxy in use, empty without one.
std::string TimeoutReason(CURL* handle, const Exchange& exchange, const std::string& hostPort,
                          const std::string& host, const std::string& proxy) {
  if (exchange.headersDone)
    return kTimeoutReadingBody;
  if (exchange.headerBytes > 0)
    return kTimeoutReadingHeaders;
  if (exchange.connected)
    return kTimeoutAwaitingHeaders;
  // Still on the way to the service, or to the proxy in front of it.
  if (!exchange.socketOpened)
    return proxy.empty() ? LookupTimeout(host) : ProxyLookupTimeout(proxy);
  long localPort = 0;  // known once TCP is connected
  curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &localPort);
  if (localPort == 0)
    return proxy.empty() ? ConnectTimeout(hostPort) : ProxyConnectTimeout(proxy);
  long connectStatus = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (!proxy.empty() && connectStatus == 0)
    return ProxySilent(proxy);
  return kTlsHandshakeTimeout;
}

// Why the lookup of `host` failed, asked of the system's name servers
// again until `deadline`: the C library, and so libcurl, tells a name that
// does not exist from one whose name servers failed or kept silent only by
// codes that libcurl does not pass on.
std::string LookupReason(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  return LookupFailureReason(host, ProbeLookup(host, SystemResolverConfig(), deadline));
}

// The statuses with which a proxy reports a failure of its own on the way
// to the service (its lookup of the name, its connection), not a refusal.
bool IsProxyFailure(long status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

// What a proxy said: its status line without the version, and the header
// that marks the answer as its own.
std::string ProxySaid(std::string_view statusLine, std::string_view ownError) {
  std::string said(statusLine.substr(std::min(statusLine.find(' ') + 1, statusLine.size())));
  said.insert(0, "HTTP ");
  if (!ownError.empty())
    said.append("; ").append(ownError);
  return said;
}

// `proxy` is the address of the proxy in use, empty without one.
std::string Reason(CURL* handle, CURLcode code, const Exchange& exchange, const Url& url,
                   const std::string& proxy, std::chrono::steady_clock::time_point deadline) {
  long osErrno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
  std::string port = !url.port.empty() ? url.port : (url.scheme == "https" ? "443" : "80");
  if (!proxy.empty()) {
    // An answer to CONNECT other than 2xx: the proxy refused the tunnel.
    long connectStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (connectStatus == 407)
      return ProxyRequiresAuth(proxy);
    if (IsProxyFailure(connectStatus))
      return ProxyFailed(proxy, url.host + ":" + port,
                         ProxySaid(exchange.tunnelStatusLine, exchange.tunnelProxyError));
    if (connectStatus != 0 && (connectStatus < 200 || connectStatus > 299))
      return ProxyRefused(proxy, static_cast<int>(connectStatus));
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
        return "proxyconnect tcp " + proxy + ": " +
               LookupReason(proxy.substr(0, proxy.rfind(':')), deadline);
      case CURLE_COULDNT_CONNECT:
        return ProxyConnectFailed(proxy, ErrnoText(osErrno, "connection failed"));
      case CURLE_PROXY:
        return "proxy " + proxy + ": " + ascii::LowerFirst(curl_easy_strerror(code));
      default:
        break;
    }
  }
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The scheme was checked before sending: this is an HTTP/0.9 reply.
      return "malformed HTTP response";
    case CURLE_URL_MALFORMAT:
      return "malformed URL";
    case CURLE_COULDNT_RESOLVE_HOST:
      return LookupReason(url.Hostname(), deadline);
    case CURLE_COULDNT_CONNECT:
      return "dial tcp " + url.host + ":" + port +
             ": connect: " + ErrnoText(osErrno, "connection failed");
    case CURLE_OPERATION_TIMEDOUT:
      return TimeoutReason(handle, exchange, url.host + ":" + port, url.Hostname(), proxy);
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_GOT_NOTHING:
      return "server closed the connection without a response";
    case CURLE_SEND_ERROR:
      return "write: " + ErrnoText(osErrno, "connection failed");
    case CURLE_RECV_ERROR:
      return "read: " + ErrnoText(osErrno, "connection failed");
    case CURLE_WEIRD_SERVER_REPLY:
      return "malformed HTTP response";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "http2: protocol error";
    case CURLE_PEER_FAILED_VERIFICATION: {
      long result = 0;
      curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result);
      return "tls: failed to verify certificate: " + VerifyText(result, url.Hostname());
    }
    case CURLE_SSL_CONNECT_ERROR:
      return "tls: handshake failed";
    case CURLE_SSL_CACERT_BADFILE:
      return "tls: cannot load CA certificates";
    case CURLE_BAD_CONTENT_ENCODING:
      return "bad content encoding of response body";
    case CURLE_OUT_OF_MEMORY:
      // How libcurl refuses a header line beyond its limit.
      if (exchange.connected && !exchange.headersDone)
        return HeadersTooLarge(kMaxResponseHeaders);
      return "out of memory";
    case CURLE_WRITE_ERROR:
      if (exchange.headersTooLarge)
        return HeadersTooLarge(kMaxResponseHeaders);
      if (exchange.tooLarge)
        return BodyTooLarge(exchange.maxBody);
      if (exchange.outOfMemory)
        return "out of memory reading response";
      break;
    default:
      break;
  }
  return ascii::LowerFirst(curl_easy_strerror(code));
}

// What the handle points to during one exchange, besides the request: the
// header lines to send and the certificates handed over as text.
struct Attached {
  curl_slist* headers = nullptr;
  curl_blob pem{};

  Attached() = default;
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  ~Attached() { curl_slist_free_all(headers); }
};

// The request's header lines, then ours: no "100-continue" round trip, and
// no form content type of libcurl's own. False when out of memory.
bool AddHeaders(curl_slist*& list, const HttpRequest& request) {
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr)
      return false;
    list = next;
    return true;
  };
  bool hasContentType = false;
  for (const Header& header : request.headers) {
    if (ascii::EqualFold(header.name, "content-type"))
      hasContentType = true;
    if (!add(header.name + ": " + header.value))
      return false;
  }
  return add("Expect:") && (!request.body || hasContentType || add("Content-Type:"));
}

template <class T>
void Set(CURL* handle, CURLoption option, T value) {
  curl_easy_setopt(handle, option, value);
}

// Trusts only the certificates found (`ca`), none of the library's defaults,
// for the service and for a proxy reached over TLS.
void SetTrust(CURL* handle, const CaTrust& ca, curl_blob& pem) {
  // Null turns a default of the library off: only what was found is
  // trusted. The bundle was read here, bounded, and is handed over as text.
  const char* dir = ca.dir.empty() ? nullptr : ca.dir.c_str();
  Set(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  Set(handle, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  if (!ca.pem.empty()) {
    pem = curl_blob{const_cast<char*>(ca.pem.data()), ca.pem.size(), CURL_BLOB_NOCOPY};
    Set(handle, CURLOPT_CAINFO_BLOB, &pem);
    Set(handle, CURLOPT_PROXY_CAINFO_BLOB, &pem);
  }
  Set(handle, CURLOPT_CAPATH, dir);
  Set(handle, CURLOPT_PROXY_CAPATH, dir);
}

// Opening: where the exchange goes and how it gets there, within
// `timeoutMs`, with the steps it reaches recorded in `exchange`.
void SetUpConnection(CURL* handle, const std::string& url, const std::optional<std::string>& proxy,
                     const CaTrust* ca, curl_slist* resolve, long timeoutMs, Exchange& exchange,
                     Attached& attached) {
  Set(handle, CURLOPT_URL, url.c_str());
  if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK)
    Set(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  Set(handle, CURLOPT_FOLLOWLOCATION, 0L);
  Set(handle, CURLOPT_NOSIGNAL, 1L);
  Set(handle, CURLOPT_PATH_AS_IS, 1L);
  Set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  Set(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  Set(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (ca != nullptr)
    SetTrust(handle, *ca, attached.pem);
  Set(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  // The proxy URL's credentials go to the proxy alone, in the strongest of
  // its schemes that this libcurl has; schemes it was built without are
  // left out by libcurl itself.
  Set(handle, CURLOPT_PROXYAUTH,
      static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM |
                                 CURLAUTH_NEGOTIATE));
  Set(handle, CURLOPT_NOPROXY, "");
  // The proxy's answer to CONNECT reaches OnHeader, which keeps it apart.
  Set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
  // The deadline covers the name lookup too: libcurl resolves on a thread of
  // its own, and a lookup still running at the deadline is left to end there
  // instead of being waited for.
  Set(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  Set(handle, CURLOPT_QUICK_EXIT, 1L);
  Set(handle, CURLOPT_SOCKOPTFUNCTION, &OnSocket);
  Set(handle, CURLOPT_SOCKOPTDATA, static_cast<void*>(&exchange));
  Set(handle, CURLOPT_PREREQFUNCTION, &OnConnected);
  Set(handle, CURLOPT_PREREQDATA, static_cast<void*>(&exchange));
  if (resolve != nullptr)
    Set(handle, CURLOPT_RESOLVE, resolve);
}

// Sending: the method, the header lines and the body.
void SetUpRequest(CURL* handle, const HttpRequest& request, curl_slist* headers) {
  // No compression is asked for, and a body sent compressed all the same is
  // kept as it came: a small body must not inflate to gigabytes.
  Set(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  Set(handle, CURLOPT_USERAGENT, version::kUserAgent);
  Set(handle, CURLOPT_HTTPHEADER, headers);
  if (request.body) {
    Set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    Set(handle, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST")
      Set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    Set(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    Set(handle, CURLOPT_NOBODY, 1L);
  } else {
    Set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Reading the headers and the body, into `exchange`.
void SetUpReading(CURL* handle, Exchange& exchange) {
  Set(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  Set(handle, CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
  Set(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  Set(handle, CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
}

// The response once the exchange is done. `proxy` is the address of the
// proxy in use, empty without one.
Result<HttpResponse> Response(CURL* handle, Exchange& exchange, const Url& url,
                              const std::string& proxy) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a proxy answers 407, here for an http request that it forwards.
  if (status == 407 && !proxy.empty())
    return Fail(ProxyRequiresAuth(proxy));
  // The proxy's own failure on the way to the service, marked as its own.
  if (!proxy.empty() && IsProxyFailure(status) && !exchange.proxyError.empty())
    return Fail(ProxyFailed(
        proxy,
        url.host + ":" + (!url.port.empty() ? url.port : (url.scheme == "https" ? "443" : "80")),
        ProxySaid(exchange.statusLine, exchange.proxyError)));
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.location = std::move(exchange.location);
  response.body = std::move(exchange.body);
  return response;
}

}  // namespace

CurlTransport::~CurlTransport() {
  if (handle_ != nullptr)
    curl_easy_cleanup(static_cast<CURL*>(handle_));
  curl_slist_free_all(static_cast<curl_slist*>(resolve_));
}

Status CurlTransport::Start() {
  // OpenSSL reads its configuration as libcurl starts it (in the static
  // program, at the first TLS exchange) with no deadline: a FIFO there, or
  // one that it includes, would hang the command.
  if (Status checked = CheckOpenSslConfig(platform::GetEnv("OPENSSL_CONF")); !checked)
    return std::unexpected(Wrap("OPENSSL_CONF: ", std::move(checked.error())));
  KAVRI_TRY(InitCurl());
  CURL* handle = curl_easy_init();
  if (handle == nullptr)
    return Fail("cannot start the HTTP library");
  curl_slist* resolve = nullptr;
  for (const std::string& entry : places_.resolve) {
    curl_slist* next = curl_slist_append(resolve, entry.c_str());
    if (next == nullptr) {
      curl_slist_free_all(resolve);
      curl_easy_cleanup(handle);
      return Fail("out of memory");
    }
    resolve = next;
  }
  handle_ = handle;
  resolve_ = resolve;
  return {};
}

const Result<CaTrust>& CurlTransport::Certificates() {
  if (!ca_) {
    // As OpenSSL-based tools do, SSL_CERT_FILE and SSL_CERT_DIR name the
    // certificates to trust; without them the system's are looked for. The
    // directory named by the environment is checked before OpenSSL opens its
    // files; the system's are the system's.
    const std::string envFile = platform::GetEnv("SSL_CERT_FILE");
    const std::string envDir = platform::GetEnv("SSL_CERT_DIR");
    std::optional<CaLocations> where = FindCaCertificates(
        envFile, envDir, places_.caPlaces ? *places_.caPlaces : SystemCaCandidates());
    if (!where) {
      ca_ = Fail(kNoCaCertificates);
    } else if (auto loaded = LoadCaCertificates(*where, !envDir.empty()); !loaded) {
      ca_ = std::unexpected(Wrap("tls: cannot load CA certificates: ", std::move(loaded.error())));
    } else {
      ca_ = std::move(*loaded);
    }
  }
  return *ca_;
}

Result<const CaTrust*> CurlTransport::TrustFor(const Url& url,
                                               const std::optional<std::string>& proxy) {
  // Certificates are looked for on the first exchange that needs them, a
  // proxy reached over TLS included.
  if (url.scheme != "https" && !(proxy && StartsWithFold(*proxy, "https://")))
    return nullptr;
  const Result<CaTrust>& trust = Certificates();
  if (!trust)
    return std::unexpected(trust.error());
  return &*trust;
}

Result<HttpResponse> CurlTransport::RoundTrip(const HttpRequest& request) {
  if (handle_ == nullptr)
    KAVRI_TRY(Start());
  auto* handle = static_cast<CURL*>(handle_);

  auto left = std::chrono::ceil<std::chrono::milliseconds>(request.deadline -
                                                           std::chrono::steady_clock::now());
  if (left.count() <= 0)
    return Fail(kTimeoutAwaitingHeaders);

  // A reset keeps the connection cache, so redirects and the second request
  // of a command reuse the connection.
  curl_easy_reset(handle);
  Exchange exchange;
  exchange.maxBody = request.maxBody;
  exchange.head = request.method == "HEAD";
  Url url;
  if (auto parsed = ParseUrl(request.url))
    url = std::move(*parsed);
  // The proxy is chosen here, by the rules the other platforms share, and
  // handed to libcurl, so that an error can name the proxy in the way.
  KAVRI_TRY_ASSIGN(const std::optional<std::string> proxy, EnvironmentProxy(url, env_));
  const std::string proxyAddress = proxy && !proxy->empty() ? ProxyAddress(*proxy) : "";
  KAVRI_TRY_ASSIGN(const CaTrust* ca, TrustFor(url, proxy));

  Attached attached;
  if (!AddHeaders(attached.headers, request))
    return Fail("out of memory");
  SetUpConnection(handle, request.url, proxy, ca, static_cast<curl_slist*>(resolve_),
                  static_cast<long>(left.count()), exchange, attached);
  SetUpRequest(handle, request, attached.headers);
  SetUpReading(handle, exchange);
  if (CURLcode code = curl_easy_perform(handle); code != CURLE_OK)
    return Fail(Reason(handle, code, exchange, url, proxyAddress, request.deadline));
  return Response(handle, exchange, url, proxyAddress);
}

}  // namespace kavri::client
