#include "client/url.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/ascii.h"

namespace kavri::client {
namespace {

bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool IsAlnum(unsigned char c) {
  return IsAlpha(c) || IsDigit(c);
}

bool In(unsigned char c, const char* set) {
  return c != 0 && std::strchr(set, c) != nullptr;
}

// Unreserved characters and sub-delimiters: allowed in every part.
constexpr const char* kMarks = "-._~!$&'()*+,;=";

bool IsPathByte(unsigned char c) {
  return IsAlnum(c) || In(c, kMarks) || In(c, ":@/");
}

bool IsQueryByte(unsigned char c) {
  return IsPathByte(c) || c == '?';
}

// Percent-encodes the bytes that `allowed` rejects; '%' starts an escape that
// the caller has already checked.
std::string Encode(std::string_view text, bool (*allowed)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '%' || allowed(c)) {
      out += ch;
    } else {
      out += '%';
      ascii::AppendHex(out, c, 2, ascii::kUpperHexDigits);
    }
  }
  return out;
}

// Quotes a fragment of a URL for a message, with control characters escaped.
std::string QuotePiece(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          ascii::AppendHex(out, c, 2);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Checks and splits "userinfo@host:port"; returns the reason on failure.
std::string ParseAuthority(std::string_view authority, Url& url) {
  url.hasAuthority = true;
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    for (char ch : userinfo) {
      auto c = static_cast<unsigned char>(ch);
      if (!IsAlnum(c) && !In(c, kMarks) && !In(c, ":%@"))
        return "invalid userinfo";
    }
    url.hasUserinfo = true;
    url.userinfo = std::string(userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos)
      return "missing ']' in host";
    std::string_view after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty()) {
      if (after[0] != ':')
        return "invalid port " + QuotePiece(after) + " after host";
      hasPort = true;
      port = after.substr(1);
    }
    for (char ch : host.substr(1, host.size() - 2)) {
      auto c = static_cast<unsigned char>(ch);
      if (!IsAlnum(c) && !In(c, ":.%-_~"))
        return "invalid character " + QuotePiece(std::string_view(&ch, 1)) + " in host name";
    }
  } else {
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      hasPort = true;
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    for (char ch : host) {
      auto c = static_cast<unsigned char>(ch);
      if (!IsAlnum(c) && !In(c, kMarks) && c < 0x80)
        return "invalid character " + QuotePiece(std::string_view(&ch, 1)) + " in host name";
    }
  }
  if (hasPort) {
    for (char ch : port) {
      if (!IsDigit(static_cast<unsigned char>(ch))) {
        std::string shown = ":";
        shown += port;
        return "invalid port " + QuotePiece(shown) + " after host";
      }
    }
  }
  url.host = std::string(host);
  url.port = std::string(port);
  return "";
}

// Removes "." and ".." segments of a path.
std::string RemoveDotSegments(std::string_view in) {
  auto dropLast = [](std::string& out) {
    auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLast(out);
    } else if (in == "/..") {
      in = "/";
      dropLast(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto end = in.find('/', 1);
      if (end == std::string_view::npos)
        end = in.size();
      out += in.substr(0, end);
      in.remove_prefix(end);
    }
  }
  return out;
}

// Where the authority of a URL text begins: after "scheme://", after a
// leading "//", or at the start for a text without a scheme ("user:pw@host").
std::size_t AuthorityStart(std::string_view text) {
  if (text.starts_with("//"))
    return 2;
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !IsAlpha(static_cast<unsigned char>(text[0])))
    return 0;
  for (char ch : text.substr(1, sep - 1)) {
    auto c = static_cast<unsigned char>(ch);
    if (!IsAlnum(c) && !In(c, "+-."))
      return 0;
  }
  return sep + 3;
}

// True when `authority` reads as a host with an optional numeric port.
bool IsHostAndPort(std::string_view authority) {
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos)
      return false;
    std::string_view after = authority.substr(close + 1);
    if (after.empty())
      return true;
    if (after[0] != ':')
      return false;
    port = after.substr(1);
  } else {
    auto colon = authority.find(':');
    if (colon == std::string_view::npos)
      return true;
    port = authority.substr(colon + 1);
  }
  for (char c : port) {
    if (!IsDigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

// The user information of a URL text: from `start` up to the "@" at `at`.
struct UserinfoSpan {
  std::size_t start;
  std::size_t at;
};

// Finds the user information for hiding it, erring towards hiding too much.
// The host after it holds no "/", so it ends at the last "@" before the
// first "/" that follows an "@". An "@" that comes only after a "/", "?" or
// "#" belongs to the path, query or fragment, unless what precedes that
// character cannot be a host and port: then it is a password holding it
// ("user:pa/ss@host").
std::optional<UserinfoSpan> FindUserinfo(std::string_view text) {
  const std::size_t start = AuthorityStart(text);
  const std::size_t firstAt = text.find('@', start);
  if (firstAt == std::string_view::npos)
    return std::nullopt;
  const std::size_t authorityEnd = std::min(text.find_first_of("/?#", start), text.size());
  if (firstAt > authorityEnd) {
    std::string_view authority = text.substr(start, authorityEnd - start);
    if (authority.find(':') == std::string_view::npos || IsHostAndPort(authority))
      return std::nullopt;
  }
  const std::size_t hostEnd = std::min(text.find('/', firstAt), text.size());
  return UserinfoSpan{start, text.rfind('@', hostEnd - 1)};
}

bool IsIPv4(std::string_view host) {
  if (host.empty())
    return false;
  for (char c : host) {
    if (!IsDigit(static_cast<unsigned char>(c)) && c != '.')
      return false;
  }
  return true;
}

}  // namespace

std::string Url::Text() const {
  std::string out;
  if (!scheme.empty())
    out += scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (hasUserinfo)
      out += userinfo + "@";
    out += host;
    if (!port.empty())
      out += ":" + port;
  } else if (path.starts_with("//")) {
    out += "/.";  // keeps the path from reading as an authority
  }
  out += path;
  if (hasQuery)
    out += "?" + query;
  return out;
}

std::string Url::Hostname() const {
  std::string_view name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  return ascii::Lower(name);
}

Result<Url> ParseUrl(std::string_view text) {
  auto fail = [&](const std::string& reason) {
    return Fail("parse " + QuoteUrl(text) + ": " + reason);
  };
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f)
      return fail("invalid control character in URL");
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && (i + 2 >= text.size() || ascii::HexValue(text[i + 1]) < 0 ||
                           ascii::HexValue(text[i + 2]) < 0)) {
      return fail("invalid URL escape " + QuotePiece(text.substr(i, 3)));
    }
  }

  Url url;
  std::string_view rest = text.substr(0, text.find('#'));
  for (std::size_t i = 0; i < rest.size(); ++i) {
    auto c = static_cast<unsigned char>(rest[i]);
    if (IsAlpha(c))
      continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0)
        break;
      continue;
    }
    if (c == ':') {
      if (i == 0)
        return fail("missing protocol scheme");
      url.scheme = ascii::Lower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?");
    if (end == std::string_view::npos)
      end = rest.size();
    std::string reason = ParseAuthority(rest.substr(0, end), url);
    if (!reason.empty())
      return fail(reason);
    rest.remove_prefix(end);
  }
  auto question = rest.find('?');
  url.path = Encode(rest.substr(0, question), IsPathByte);
  if (question != std::string_view::npos) {
    url.hasQuery = true;
    url.query = Encode(rest.substr(question + 1), IsQueryByte);
  }
  return url;
}

Url Resolve(const Url& base, const Url& ref) {
  Url out;
  if (!ref.scheme.empty()) {
    out = ref;
    out.path = RemoveDotSegments(ref.path);
    return out;
  }
  if (ref.hasAuthority) {
    out = ref;
    out.path = RemoveDotSegments(ref.path);
  } else {
    out = base;
    if (ref.path.empty()) {
      if (ref.hasQuery) {
        out.hasQuery = true;
        out.query = ref.query;
      }
      return out;
    }
    if (ref.path.starts_with('/')) {
      out.path = RemoveDotSegments(ref.path);
    } else if (base.hasAuthority && base.path.empty()) {
      out.path = RemoveDotSegments("/" + ref.path);
    } else {
      auto slash = base.path.rfind('/');
      std::string merged =
          (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
      out.path = RemoveDotSegments(merged);
    }
    out.hasQuery = ref.hasQuery;
    out.query = ref.query;
  }
  out.scheme = base.scheme;
  return out;
}

bool IsDomainOrSubdomain(std::string_view host, std::string_view parent) {
  if (host == parent)
    return true;
  if (parent.empty() || IsIPv4(parent) || host.find_first_of(":%") != std::string_view::npos)
    return false;
  return HasDomainSuffix(host, parent);
}

bool HasDomainSuffix(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool HasUserinfo(std::string_view text) {
  return FindUserinfo(text).has_value();
}

std::string WithoutUserinfo(std::string_view text) {
  // Taking one away can expose another ("a@b://c@h" read without a scheme
  // leaves "b://c@h"); each pass shortens the text, so this ends.
  std::string out(text);
  while (auto span = FindUserinfo(out))
    out.erase(span->start, span->at + 1 - span->start);
  return out;
}

std::string RedactPassword(std::string_view text) {
  auto span = FindUserinfo(text);
  if (!span)
    return std::string(text);
  auto colon = text.substr(span->start, span->at - span->start).find(':');
  if (colon == std::string_view::npos)
    return std::string(text);
  return std::string(text.substr(0, span->start + colon + 1)) + "***" +
         std::string(text.substr(span->at));
}

Status CheckPathSegments(std::string_view path) {
  std::string_view sent = path.substr(0, path.find_first_of("?#"));
  // Decoded as a normalising server would see it: "%2f" splits segments too.
  std::string decoded;
  decoded.reserve(sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '%' && i + 2 < sent.size() && ascii::HexValue(sent[i + 1]) >= 0 &&
        ascii::HexValue(sent[i + 2]) >= 0) {
      decoded +=
          static_cast<char>(ascii::HexValue(sent[i + 1]) * 16 + ascii::HexValue(sent[i + 2]));
      i += 2;
    } else {
      decoded += sent[i];
    }
  }
  std::string_view rest = decoded;
  while (true) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..")
      return Fail("invalid path " + QuotePiece(path) +
                  ": \".\" and \"..\" segments are not allowed");
    if (slash == std::string_view::npos)
      return {};
    rest.remove_prefix(slash + 1);
  }
}

std::string QuoteUrl(std::string_view text) {
  return QuotePiece(RedactPassword(text));
}

}  // namespace kavri::client
