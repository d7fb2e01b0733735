// What the program decides about proxies on its own, whatever library sends
// the requests: the tunnel request a proxy sees, how its answer is read, the
// answer to a proxy that asks for sign-in, and the proxy lists and exception
// lists that a system's settings or a setup script give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavri::client {

/// Where the header block at the start of `data` ends, just past its blank
/// line; npos while it is incomplete.
std::size_t HeadEnd(std::string_view data);

/// The tunnel request `head` (a whole header block, as an HTTP library wrote
/// it) reduced to what a proxy needs: its request line and its Host,
/// User-Agent, Proxy-Authorization and Proxy-Connection lines, nothing of the
/// request that the tunnel will carry. `basic` ("Basic ...", may be empty)
/// is added when the head has no Proxy-Authorization of its own. Fails with
/// "not a tunnel request" unless the request line is "CONNECT TARGET ...".
Result<std::string> CleanConnect(std::string_view head, std::string_view target,
                                 std::string_view basic);

/// The request `head` that an HTTP library wrote for a proxy
/// ("GET http://host:port/path HTTP/1.1") as the service itself takes it:
/// the request line in origin form ("GET /path HTTP/1.1") and without the
/// Proxy-Connection line, every other line as it was. Fails with "not a
/// request for TARGET" unless the URL's authority is `target`.
Result<std::string> OriginFormRequest(std::string_view head, std::string_view target);

/// A proxy's answer to a tunnel request, its header block parsed.
struct ProxyReply {
  int status = 0;
  std::size_t bodyLength = 0;  ///< from Content-Length; 0 without one
  bool closes = false;         ///< "Connection: close" or HTTP/1.0 without keep-alive
  /// The schemes that Proxy-Authenticate offers ("Basic", "NTLM"), as written.
  std::vector<std::string> schemes;
};

/// Parses the complete header block `head` of a proxy's answer. Fails with
/// "malformed HTTP response".
Result<ProxyReply> ParseProxyReply(std::string_view head);

/// "Basic BASE64" for the user information of a proxy text
/// ("http://user:pass@proxy:3128"), its escapes decoded; empty when the text
/// has none.
std::string BasicCredentials(std::string_view proxy);

/// What to do about a 407: answer it once with the signed-in user's own
/// credentials, when the proxy offers Negotiate or NTLM and the program has
/// not done so yet; otherwise the request fails as refused.
enum class ProxySignIn { kFail, kUseLogon };
ProxySignIn DecideProxySignIn(const std::vector<std::string>& offered, bool loggedOnAlready);

/// One entry of a proxy list: a proxy's "HOST:PORT", or empty for a direct
/// connection.
using ProxyChoice = std::string;

/// The proxies of a setup script's answer ("PROXY a:1; PROXY b:2; DIRECT")
/// or of a system setting ("a:1;b:2", "https=a:1 http=b:2"), in the order
/// they are to be tried, for a request of `scheme`. Entries that name
/// another kind of proxy (SOCKS) or another scheme are left out; an empty
/// result means none can be used.
std::vector<ProxyChoice> ParseProxyList(std::string_view list, std::string_view scheme);

/// True when the system's exception list `bypass` ("<local>;*.corp;10.*",
/// separated by ";", "," or blanks) sends a request to `host` (lower case,
/// without port or brackets) directly: "<local>" matches a name without a
/// dot, other entries match the host whole, case-insensitively, with "*"
/// standing for any run of characters.
bool Bypasses(std::string_view bypass, std::string_view host);

}  // namespace kavri::client
