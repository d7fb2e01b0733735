#include "client/proxy_relay_windows.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <windows.h>

#include <algorithm>
#include <condition_variable>

#include "base/ascii.h"
#include "client/proxy_rules.h"
#include "client/transport.h"
#include "platform/windows_text.h"

namespace kavri::client {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting relay looks whether it is to stop.
constexpr long kTickMs = 100;
// The most a tunnel request written by WinHTTP may hold.
constexpr std::size_t kMaxRequestHead = 64 << 10;
// Rounds of sign-in that a tunnel request may take (Negotiate and NTLM take two).
constexpr int kMaxTunnelRequests = 4;

struct WinsockOnce {
  WinsockOnce() {
    WSADATA data;
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  bool ok = false;
};

bool StartWinsock() {
  static const WinsockOnce once;
  return once.ok;
}

std::string SocketErrorText(int code) {
  if (code == WSAECONNREFUSED)
    return "connection refused";
  if (code == WSAECONNRESET)
    return "connection reset by peer";
  if (code == WSAENETUNREACH || code == WSAEHOSTUNREACH)
    return "no route to host";
  return ascii::LowerFirst(platform::WindowsErrorText(static_cast<DWORD>(code)));
}

long MsUntil(Clock::time_point when) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<long>(std::clamp<long long>(ms, 0, 1L << 30));
}

// Waits up to `ms` for `s` to be readable (or writable); true when it is.
bool WaitFor(SOCKET s, bool write, long ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set fail;
  FD_ZERO(&fail);
  FD_SET(s, &fail);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &fail, &tv);
  return n > 0;
}

// Sends all of `data`; false when the connection failed.
bool SendAll(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    int n =
        ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The outcome of reading a header block.
enum class Read { kDone, kClosed, kTooLarge, kStopped };

// Reads from `s` into `buffer` until a whole header block is there, giving
// up on bytes of another protocol (a TLS record after a refused tunnel).
Read ReadHead(SOCKET s, std::string& buffer, std::size_t limit, std::string_view start,
              const std::atomic<bool>& stop, Clock::time_point deadline) {
  char chunk[4096];
  while (HeadEnd(buffer) == std::string::npos) {
    if (buffer.size() > limit)
      return Read::kTooLarge;
    if (stop || MsUntil(deadline) == 0)
      return Read::kStopped;
    if (!WaitFor(s, false, std::min(kTickMs, MsUntil(deadline))))
      continue;
    int n = ::recv(s, chunk, sizeof chunk, 0);
    if (n <= 0)
      return Read::kClosed;
    buffer.append(chunk, static_cast<std::size_t>(n));
    const std::size_t known = std::min(buffer.size(), start.size());
    if (!start.empty() && buffer.compare(0, known, start.substr(0, known)) != 0)
      return Read::kClosed;
  }
  return Read::kDone;
}

}  // namespace

// A lookup runs on a thread of its own, so that one still running at the
// deadline is left to end there.
struct ResolvedAddresses {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int error = 0;
  ADDRINFOW* result = nullptr;
  std::vector<const ADDRINFOW*> list;
  ~ResolvedAddresses() {
    if (result != nullptr)
      ::FreeAddrInfoW(result);
  }
};

std::shared_ptr<const ResolvedAddresses> ResolveAddresses(const std::string& host,
                                                          const std::string& port,
                                                          Clock::time_point deadline,
                                                          bool& timedOut,
                                                          const std::atomic<bool>* stop) {
  timedOut = false;
  if (!StartWinsock())
    return nullptr;
  auto lookup = std::make_shared<ResolvedAddresses>();
  std::thread([lookup, host = platform::Utf8ToWide(host), port = platform::Utf8ToWide(port)] {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* result = nullptr;
    int error = ::GetAddrInfoW(host.c_str(), port.c_str(), &hints, &result);
    std::lock_guard lock(lookup->mutex);
    lookup->error = error;
    lookup->result = result;
    for (const ADDRINFOW* a = result; a != nullptr; a = a->ai_next)
      lookup->list.push_back(a);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  while (!lookup->finished) {
    if (Clock::now() >= deadline || (stop != nullptr && *stop)) {
      timedOut = true;
      return nullptr;
    }
    lookup->done.wait_for(lock, std::chrono::milliseconds(kTickMs));
  }
  if (lookup->error != 0 || lookup->list.empty())
    return nullptr;
  return lookup;
}

std::size_t AddressCount(const ResolvedAddresses& addresses) {
  return addresses.list.size();
}

Result<std::unique_ptr<ProxyRelay>> ProxyRelay::ThroughProxy(std::string address, std::string basic,
                                                             std::vector<std::string> targets,
                                                             Clock::time_point deadline) {
  std::unique_ptr<ProxyRelay> relay(new ProxyRelay);
  relay->address_ = std::move(address);
  relay->basic_ = std::move(basic);
  relay->targets_ = std::move(targets);
  relay->deadline_ = deadline;
  return Listen(std::move(relay));
}

Result<std::unique_ptr<ProxyRelay>> ProxyRelay::Direct(
    std::string hostPort, std::shared_ptr<const ResolvedAddresses> addresses,
    std::vector<std::string> targets, Clock::time_point deadline) {
  std::unique_ptr<ProxyRelay> relay(new ProxyRelay);
  relay->address_ = std::move(hostPort);
  relay->addresses_ = std::move(addresses);
  relay->targets_ = std::move(targets);
  relay->deadline_ = deadline;
  return Listen(std::move(relay));
}

Result<std::unique_ptr<ProxyRelay>> ProxyRelay::Listen(std::unique_ptr<ProxyRelay> relay) {
  if (!StartWinsock())
    return Fail("cannot start the HTTP library: Winsock");
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET)
    return Fail("cannot start the HTTP library: " + SocketErrorText(::WSAGetLastError()));
  // Nobody else may take the port over.
  BOOL exclusive = TRUE;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof where;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
    int code = ::WSAGetLastError();
    ::closesocket(listener);
    return Fail("cannot start the HTTP library: " + SocketErrorText(code));
  }
  relay->listener_ = listener;
  relay->name_ = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
  relay->thread_ = std::thread([r = relay.get()] { r->Run(); });
  return relay;
}

ProxyRelay::~ProxyRelay() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  ::closesocket(static_cast<SOCKET>(listener_));
}

std::string ProxyRelay::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void ProxyRelay::SetFailure(std::string reason) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
}

void ProxyRelay::Run() {
  const auto listener = static_cast<SOCKET>(listener_);
  while (!stop_) {
    if (!WaitFor(listener, false, kTickMs))
      continue;
    SOCKET down = ::accept(listener, nullptr, nullptr);
    if (down == INVALID_SOCKET)
      continue;
    Serve(down);
    // Out of time: WinHTTP keeps waiting on the connection, so that the
    // caller's own deadline names the step that ran out.
    while (!stop_ && MsUntil(deadline_) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    ::closesocket(down);
  }
}

std::uintptr_t ProxyRelay::ConnectAny(const ResolvedAddresses& addresses, int& lastError) {
  // Each address in turn; all but the last get a tenth of the time left.
  lastError = WSAETIMEDOUT;
  const std::size_t n = addresses.list.size();
  for (std::size_t i = 0; i < n && !stop_; ++i) {
    const ADDRINFOW* a = addresses.list[i];
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastError = ::WSAGetLastError();
      continue;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    const Clock::time_point giveUp =
        i + 1 == n ? deadline_ : Clock::now() + (deadline_ - Clock::now()) / 10;
    bool connected = false;
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      connected = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      lastError = WSAETIMEDOUT;
      while (!stop_ && MsUntil(giveUp) > 0) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        FD_ZERO(&failed);
        FD_SET(s, &failed);
        long ms = std::min(kTickMs, MsUntil(giveUp));
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        if (::select(0, nullptr, &writable, &failed, &tv) <= 0)
          continue;
        int error = 0;
        int length = sizeof error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (FD_ISSET(s, &failed) || error != 0)
          lastError = error != 0 ? error : WSAECONNREFUSED;
        else
          connected = true;
        break;
      }
    } else {
      lastError = ::WSAGetLastError();
    }
    if (connected) {
      nonBlocking = 0;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
      return s;
    }
    ::closesocket(s);
  }
  return INVALID_SOCKET;
}

void ProxyRelay::Pipe(std::uintptr_t downHandle, std::uintptr_t upHandle) {
  const auto down = static_cast<SOCKET>(downHandle);
  const auto up = static_cast<SOCKET>(upHandle);
  char buffer[16384];
  while (!stop_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(down, &readable);
    FD_SET(up, &readable);
    timeval tv{0, kTickMs * 1000};
    if (::select(0, &readable, nullptr, nullptr, &tv) < 0)
      return;
    for (auto [from, to] : {std::pair{down, up}, std::pair{up, down}}) {
      if (!FD_ISSET(from, &readable))
        continue;
      int got = ::recv(from, buffer, sizeof buffer, 0);
      if (got <= 0 || !SendAll(to, std::string_view(buffer, static_cast<std::size_t>(got))))
        return;
    }
  }
}

// Closes a socket when it goes out of scope.
namespace {
struct SocketCloser {
  SOCKET& s;
  ~SocketCloser() {
    if (s != INVALID_SOCKET)
      ::closesocket(s);
  }
};
}  // namespace

void ProxyRelay::ServeDirect(std::uintptr_t downHandle, std::string& fromDown,
                             const std::string& head) {
  const auto down = static_cast<SOCKET>(downHandle);
  const bool tunnel = head.starts_with("CONNECT ");
  Result<std::string> request = Fail("not a request");
  for (const std::string& target : targets_) {
    request = tunnel ? CleanConnect(head, target, "") : OriginFormRequest(head, target);
    if (request)
      break;
  }
  if (!request)
    return;
  step_ = Step::kConnecting;
  int lastError = 0;
  SOCKET up = static_cast<SOCKET>(ConnectAny(*addresses_, lastError));
  SocketCloser closeUp{up};
  if (up == INVALID_SOCKET) {
    if (lastError != WSAETIMEDOUT)
      SetFailure("dial tcp " + address_ + ": connect: " + SocketErrorText(lastError));
    return;
  }
  step_ = Step::kTunnelled;
  if (tunnel ? !SendAll(down, "HTTP/1.1 200 Connection established\r\n\r\n")
             : !SendAll(up, *request))
    return;
  if (!SendAll(up, fromDown))
    return;
  Pipe(downHandle, up);
}

void ProxyRelay::Serve(std::uintptr_t downHandle) {
  const auto down = static_cast<SOCKET>(downHandle);
  std::string fromDown;
  if (addresses_ != nullptr) {
    if (ReadHead(down, fromDown, kMaxRequestHead, "", stop_, deadline_) != Read::kDone)
      return;
    const std::size_t end = HeadEnd(fromDown);
    const std::string head = fromDown.substr(0, end);
    fromDown.erase(0, end);
    return ServeDirect(downHandle, fromDown, head);
  }

  SOCKET up = INVALID_SOCKET;
  SocketCloser closeUp{up};
  for (int round = 0; round < kMaxTunnelRequests; ++round) {
    if (ReadHead(down, fromDown, kMaxRequestHead, "CONNECT ", stop_, deadline_) != Read::kDone)
      return;  // the reason of the last answer, if any, stands
    std::size_t end = HeadEnd(fromDown);
    const std::string head = fromDown.substr(0, end);
    fromDown.erase(0, end);
    Result<std::string> clean = Fail("not a tunnel request");
    for (const std::string& target : targets_) {
      clean = CleanConnect(head, target, basic_);
      if (clean)
        break;
    }
    if (!clean)
      return;
    SetFailure({});

    if (up == INVALID_SOCKET) {
      step_ = Step::kResolving;
      const std::size_t colon = address_.rfind(':');
      std::string host = address_.substr(0, colon);
      if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      bool timedOut = false;
      auto addresses =
          ResolveAddresses(host, address_.substr(colon + 1), deadline_, timedOut, &stop_);
      if (addresses == nullptr) {
        if (!timedOut)
          SetFailure(ProxyUnresolved(address_));
        return;  // else the caller's deadline names the lookup
      }
      step_ = Step::kConnecting;
      int lastError = 0;
      up = static_cast<SOCKET>(ConnectAny(*addresses, lastError));
      if (up == INVALID_SOCKET) {
        if (lastError != WSAETIMEDOUT)
          SetFailure(ProxyConnectFailed(address_, SocketErrorText(lastError)));
        return;
      }
    }

    step_ = Step::kAwaitingReply;
    if (!SendAll(up, *clean))
      return SetFailure(ProxyConnectFailed(address_, "connection reset by peer"));
    std::string fromUp;
    switch (ReadHead(up, fromUp, kMaxResponseHeaders, "HTTP/", stop_, deadline_)) {
      case Read::kDone:
        break;
      case Read::kTooLarge:
        return SetFailure(HeadersTooLarge(kMaxResponseHeaders));
      case Read::kClosed:
        return SetFailure("proxy " + address_ +
                          ": server closed the connection without a response");
      case Read::kStopped:
        return;
    }
    end = HeadEnd(fromUp);
    if (end > kMaxResponseHeaders)
      return SetFailure(HeadersTooLarge(kMaxResponseHeaders));
    auto reply = ParseProxyReply(std::string_view(fromUp).substr(0, end));
    if (!reply)
      return SetFailure("proxy " + address_ + ": malformed HTTP response");
    if (reply->status >= 200 && reply->status <= 299) {
      step_ = Step::kTunnelled;
      // The answer for WinHTTP carries nothing of the proxy's own headers.
      if (!SendAll(down, "HTTP/1.1 200 Connection established\r\n\r\n") ||
          !SendAll(down, std::string_view(fromUp).substr(end)) || !SendAll(up, fromDown))
        return;
      return Pipe(downHandle, up);
    }
    if (reply->status != 407)
      return SetFailure(ProxyRefused(address_, reply->status));
    SetFailure(ProxyRequiresAuth(address_));
    // WinHTTP may answer a Negotiate or NTLM challenge with the user's own
    // sign-in; any other 407 ends here.
    if (DecideProxySignIn(reply->schemes, false) != ProxySignIn::kUseLogon || reply->closes)
      return;
    std::string body = fromUp.substr(end);
    char chunk[4096];
    while (body.size() < reply->bodyLength && body.size() <= kMaxResponseHeaders) {
      if (stop_ || MsUntil(deadline_) == 0)
        return;
      if (!WaitFor(up, false, std::min(kTickMs, MsUntil(deadline_))))
        continue;
      int n = ::recv(up, chunk, sizeof chunk, 0);
      if (n <= 0)
        return;
      body.append(chunk, static_cast<std::size_t>(n));
    }
    if (!SendAll(down, fromUp.substr(0, end)) ||
        !SendAll(down, body.substr(0, std::min(body.size(), reply->bodyLength))))
      return;
    step_ = Step::kWaiting;
  }
}

}  // namespace kavri::client
