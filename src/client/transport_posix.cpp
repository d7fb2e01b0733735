// libcurl behind the Transport interface. Only the headers are used at build
// time; the library itself is opened with dlopen on the first request.
#include "client/transport_posix.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include "base/ascii.h"
#include "base/version.h"
#include "client/url.h"
#include "platform/platform.h"

namespace kavri::client {

/// The libcurl functions kavri calls, looked up in the loaded library.
struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easyPerform)(CURL* handle);
  CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...);
  void (*easyReset)(CURL* handle);
  void (*easyCleanup)(CURL* handle);
  const char* (*easyStrerror)(CURLcode code);
  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);
  curl_version_info_data* (*versionInfo)(CURLversion age);
};

namespace {

constexpr const char* kSystemCertDir = "/etc/ssl/certs";

template <class F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// Opens `name` once per process; the library stays loaded until exit.
Result<const CurlApi*> LoadCurl(const std::string& name) {
  static std::map<std::string, CurlApi> loaded;
  if (auto it = loaded.find(name); it != loaded.end())
    return &it->second;
  auto fail = [](std::string reason) { return Fail("cannot load the HTTP library: " + reason); };
  // Lazy binding: a command calls few of the functions of libcurl and its
  // thirty-odd libraries, and binding them all up front costs about a sixth
  // of a plain HTTP request.
  void* library = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    return fail(reason ? reason : name + ": cannot open");
  }
  CurlApi api{};
  if (!Bind(library, "curl_global_init", api.globalInit) ||
      !Bind(library, "curl_easy_init", api.easyInit) ||
      !Bind(library, "curl_easy_setopt", api.easySetopt) ||
      !Bind(library, "curl_easy_perform", api.easyPerform) ||
      !Bind(library, "curl_easy_getinfo", api.easyGetinfo) ||
      !Bind(library, "curl_easy_reset", api.easyReset) ||
      !Bind(library, "curl_easy_cleanup", api.easyCleanup) ||
      !Bind(library, "curl_easy_strerror", api.easyStrerror) ||
      !Bind(library, "curl_slist_append", api.slistAppend) ||
      !Bind(library, "curl_slist_free_all", api.slistFreeAll) ||
      !Bind(library, "curl_version_info", api.versionInfo)) {
    const char* reason = ::dlerror();
    return fail(reason ? reason : name + ": missing functions");
  }
  if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return fail(name + ": initialisation failed");
  return &loaded.emplace(name, api).first->second;
}

// True when `dir` holds certificates under their hashed names ("5ad8a5d6.0"),
// which lets OpenSSL load only the certificates a handshake needs.
bool HasHashedCerts(const char* dir) {
  DIR* handle = ::opendir(dir);
  if (handle == nullptr)
    return false;
  bool found = false;
  while (dirent* entry = ::readdir(handle)) {
    std::string_view name = entry->d_name;
    auto dot = name.find('.');
    if (dot != 8 || dot + 1 >= name.size())
      continue;
    found = name.find_first_not_of("0123456789abcdef") == dot &&
            name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos;
    if (found)
      break;
  }
  ::closedir(handle);
  return found;
}

// What the callbacks collect during one exchange.
struct Exchange {
  std::size_t maxBody = 0;
  bool head = false;  // a HEAD request: announced lengths come with no body
  std::string body;
  std::string location;
  long status = 0;
  bool headersDone = false;
  bool outOfMemory = false;
  bool tooLarge = false;
};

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
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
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

// Sees the header lines of every response of the exchange (interim ones
// included) and keeps what the last one says.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      exchange->location.clear();
      exchange->headersDone = false;
      exchange->status = 0;
      auto blank = line.find(' ');
      if (blank != std::string_view::npos && line.size() >= blank + 4) {
        long status = 0;
        for (char c : line.substr(blank + 1, 3))
          status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        exchange->status = status;
      }
    } else if (ascii::Trim(line).empty()) {
      exchange->headersDone = exchange->status >= 200;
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

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string ErrnoText(long err, const char* fallback) {
  return err != 0 ? LowerFirst(std::strerror(static_cast<int>(err))) : fallback;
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

// `proxy` is the address of the proxy in use, empty without one.
std::string Reason(const CurlApi& api, CURL* handle, CURLcode code, const Exchange& exchange,
                   const Url& url, const std::string& proxy) {
  long osErrno = 0;
  api.easyGetinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
  std::string port = !url.port.empty() ? url.port : (url.scheme == "https" ? "443" : "80");
  if (!proxy.empty()) {
    // An answer to CONNECT other than 2xx: the proxy refused the tunnel.
    long connectStatus = 0;
    api.easyGetinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (connectStatus == 407)
      return ProxyRequiresAuth(proxy);
    if (connectStatus != 0 && (connectStatus < 200 || connectStatus > 299))
      return ProxyRefused(proxy, static_cast<int>(connectStatus));
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
        return "proxyconnect tcp " + proxy + ": lookup " + proxy.substr(0, proxy.rfind(':')) +
               ": no such host";
      case CURLE_COULDNT_CONNECT:
        return "proxyconnect tcp " + proxy +
               ": connect: " + ErrnoText(osErrno, "connection failed");
      case CURLE_PROXY:
        return "proxy " + proxy + ": " + LowerFirst(api.easyStrerror(code));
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
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxyconnect: cannot resolve the proxy's host name";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "lookup " + url.Hostname() + ": no such host";
    case CURLE_COULDNT_CONNECT:
      return "dial tcp " + url.host + ":" + port +
             ": connect: " + ErrnoText(osErrno, "connection failed");
    case CURLE_OPERATION_TIMEDOUT:
      return exchange.headersDone ? kTimeoutReadingBody : kTimeoutAwaitingHeaders;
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
      api.easyGetinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result);
      return "tls: failed to verify certificate: " + VerifyText(result, url.Hostname());
    }
    case CURLE_SSL_CONNECT_ERROR:
      return "tls: handshake failed";
    case CURLE_SSL_CACERT_BADFILE:
      return "tls: cannot load CA certificates";
    case CURLE_BAD_CONTENT_ENCODING:
      return "bad content encoding of response body";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    case CURLE_WRITE_ERROR:
      if (exchange.tooLarge)
        return BodyTooLarge(exchange.maxBody);
      if (exchange.outOfMemory)
        return "out of memory reading response";
      break;
    default:
      break;
  }
  return LowerFirst(api.easyStrerror(code));
}

}  // namespace

CurlTransport::CurlTransport(CurlOptions options) : options_(std::move(options)) {}

CurlTransport::~CurlTransport() {
  if (api_ == nullptr)
    return;
  if (handle_ != nullptr)
    api_->easyCleanup(static_cast<CURL*>(handle_));
  api_->slistFreeAll(static_cast<curl_slist*>(resolve_));
}

Status CurlTransport::Start() {
  auto api = LoadCurl(options_.library);
  if (!api)
    return std::unexpected(api.error());
  CURL* handle = (*api)->easyInit();
  if (handle == nullptr)
    return Fail("cannot start the HTTP library");
  curl_slist* resolve = nullptr;
  for (const std::string& entry : FixedResolutions()) {
    curl_slist* next = (*api)->slistAppend(resolve, entry.c_str());
    if (next == nullptr) {
      (*api)->slistFreeAll(resolve);
      (*api)->easyCleanup(handle);
      return Fail("out of memory");
    }
    resolve = next;
  }
  api_ = *api;
  handle_ = handle;
  resolve_ = resolve;

  // As OpenSSL-based tools do, SSL_CERT_FILE and SSL_CERT_DIR replace the
  // default file and directory. Without them the hashed system directory,
  // when there is one, replaces the bundle file, whose parsing at every
  // handshake costs more than the whole rest of a command.
  std::string file = platform::GetEnv("SSL_CERT_FILE");
  std::string dir = platform::GetEnv("SSL_CERT_DIR");
  bool hashed = dir.empty() && HasHashedCerts(kSystemCertDir);
  if (!file.empty())
    caFile_ = file;
  else if (hashed)
    caFile_ = "";
  if (!dir.empty())
    caDir_ = dir;
  else if (hashed)
    caDir_ = kSystemCertDir;
  return {};
}

Result<HttpResponse> CurlTransport::RoundTrip(const HttpRequest& request) {
  if (api_ == nullptr) {
    if (auto started = Start(); !started)
      return std::unexpected(started.error());
  }
  const CurlApi& api = *api_;
  auto* handle = static_cast<CURL*>(handle_);

  auto left = std::chrono::ceil<std::chrono::milliseconds>(request.deadline -
                                                           std::chrono::steady_clock::now());
  if (left.count() <= 0)
    return Fail(kTimeoutAwaitingHeaders);

  // A reset keeps the connection cache, so redirects and the second request
  // of a command reuse the connection.
  api.easyReset(handle);
  Exchange exchange;
  exchange.maxBody = request.maxBody;
  exchange.head = request.method == "HEAD";
  Url url;
  if (auto parsed = ParseUrl(request.url))
    url = std::move(*parsed);
  // The proxy is chosen here, by the rules the other platforms share, and
  // handed to libcurl, so that an error can name the proxy in the way.
  const std::optional<std::string> proxy = EnvironmentProxy(url);
  const std::string proxyAddress = proxy && !proxy->empty() ? ProxyAddress(*proxy) : "";

  struct HeaderList {
    const CurlApi& api;
    curl_slist* list = nullptr;
    ~HeaderList() { api.slistFreeAll(list); }
  } headers{api};
  bool hasContentType = false;
  auto add = [&](const std::string& line) {
    curl_slist* next = api.slistAppend(headers.list, line.c_str());
    if (next == nullptr)
      return false;
    headers.list = next;
    return true;
  };
  for (const Header& header : request.headers) {
    if (StartsWithFold(header.name, "content-type") && header.name.size() == 12)
      hasContentType = true;
    if (!add(header.name + ": " + header.value))
      return Fail("out of memory");
  }
  // No "100-continue" round trip, and no form content type of libcurl's own.
  if (!add("Expect:") || (request.body && !hasContentType && !add("Content-Type:")))
    return Fail("out of memory");

  auto set = [&](CURLoption option, auto value) { return api.easySetopt(handle, option, value); };
  set(CURLOPT_URL, request.url.c_str());
  if (set(CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK)
    set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (caFile_) {
    const char* file = caFile_->empty() ? nullptr : caFile_->c_str();
    set(CURLOPT_CAINFO, file);
    set(CURLOPT_PROXY_CAINFO, file);
  }
  if (caDir_) {
    set(CURLOPT_CAPATH, caDir_->c_str());
    set(CURLOPT_PROXY_CAPATH, caDir_->c_str());
  }
  set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // No compression is asked for, and a body sent compressed all the same is
  // kept as it came: a small body must not inflate to gigabytes.
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_USERAGENT, version::kUserAgent);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  set(CURLOPT_HTTPHEADER, headers.list);
  if (resolve_ != nullptr)
    set(CURLOPT_RESOLVE, static_cast<curl_slist*>(resolve_));
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST")
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = api.easyPerform(handle);
  if (code != CURLE_OK)
    return Fail(Reason(api, handle, code, exchange, url, proxyAddress));
  long status = 0;
  api.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a proxy answers 407, here for an http request that it forwards.
  if (status == 407 && !proxyAddress.empty())
    return Fail(ProxyRequiresAuth(proxyAddress));
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.location = std::move(exchange.location);
  response.body = std::move(exchange.body);
  return response;
}

}  // namespace kavri::client
