#include "client/proxy_rules.h"

#include <array>

#include "base/ascii.h"
#include "client/url.h"

namespace kavri::client {
namespace {

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii::EqualFold(text.substr(0, prefix.size()), prefix);
}

// The header lines of `head` after its first line, without line ends.
std::vector<std::string_view> HeaderLines(std::string_view head, std::string_view& first) {
  std::vector<std::string_view> lines;
  bool isFirst = true;
  while (!head.empty()) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (isFirst) {
      first = line;
      isFirst = false;
    } else if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && ascii::HexValue(text[i + 1]) >= 0 &&
        ascii::HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(ascii::HexValue(text[i + 1]) * 16 + ascii::HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Base64(std::string_view data) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto byte = [data](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[k]));
  };
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i + 1 == data.size()) {
    const unsigned v = byte(i) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Whether `text` matches `pattern`, case-insensitively, "*" matching any run.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ascii::Lower(pattern[p]) == ascii::Lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

// The pieces of `list` between any of the characters of `separators`.
std::vector<std::string_view> Split(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> parts;
  while (!list.empty()) {
    std::size_t end = list.find_first_of(separators);
    std::string_view part = ascii::Trim(list.substr(0, end));
    if (!part.empty())
      parts.push_back(part);
    if (end == std::string_view::npos)
      break;
    list.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

std::size_t HeadEnd(std::string_view data) {
  // Lines may end in a bare LF, as HTTP allows readers to accept.
  for (std::size_t i = data.find('\n'); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n')
      return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n')
      return i + 3;
  }
  return std::string_view::npos;
}

Result<std::string> CleanConnect(std::string_view head, std::string_view target,
                                 std::string_view basic) {
  std::string_view first;
  std::vector<std::string_view> lines = HeaderLines(head, first);
  const std::string expected = "CONNECT " + std::string(target) + " ";
  if (!first.starts_with(expected))
    return Fail("not a tunnel request");
  static constexpr std::array<std::string_view, 4> kKept = {
      "host:", "user-agent:", "proxy-authorization:", "proxy-connection:"};
  std::string out(first);
  out += "\r\n";
  bool hasAuthorization = false;
  for (std::string_view line : lines) {
    for (std::string_view name : kKept) {
      if (StartsWithFold(line, name)) {
        out.append(line);
        out += "\r\n";
        hasAuthorization = hasAuthorization || name == "proxy-authorization:";
        break;
      }
    }
  }
  if (!hasAuthorization && !basic.empty()) {
    out += "Proxy-Authorization: ";
    out.append(basic);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

Result<std::string> OriginFormRequest(std::string_view head, std::string_view target) {
  std::string_view first;
  std::vector<std::string_view> lines = HeaderLines(head, first);
  const std::size_t blank = first.find(' ');
  const std::string prefix = "http://" + std::string(target);
  if (blank == std::string_view::npos || !StartsWithFold(first.substr(blank + 1), prefix))
    return Fail("not a request for " + std::string(target));
  std::string_view rest = first.substr(blank + 1 + prefix.size());
  if (!rest.starts_with("/") && !rest.starts_with("?") && !rest.starts_with(" "))
    return Fail("not a request for " + std::string(target));
  std::string out(first.substr(0, blank + 1));
  if (!rest.starts_with("/"))
    out += "/";
  out.append(rest);
  out += "\r\n";
  for (std::string_view line : lines) {
    if (StartsWithFold(line, "proxy-connection:"))
      continue;
    out.append(line);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

Result<ProxyReply> ParseProxyReply(std::string_view head) {
  std::string_view first;
  std::vector<std::string_view> lines = HeaderLines(head, first);
  // "HTTP/1.1 407 Reason"
  if (!first.starts_with("HTTP/1.") || first.size() < 12 || first[8] != ' ')
    return Fail("malformed HTTP response");
  ProxyReply reply;
  for (std::size_t i = 9; i < 12; ++i) {
    if (first[i] < '0' || first[i] > '9')
      return Fail("malformed HTTP response");
    reply.status = reply.status * 10 + (first[i] - '0');
  }
  if (first.size() > 12 && first[12] != ' ')
    return Fail("malformed HTTP response");
  bool keepAlive = first[7] != '0';
  for (std::string_view line : lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view name = ascii::Trim(line.substr(0, colon));
    std::string_view value = ascii::Trim(line.substr(colon + 1));
    if (ascii::EqualFold(name, "proxy-authenticate")) {
      std::string_view scheme = value.substr(0, value.find_first_of(" ,"));
      if (!scheme.empty())
        reply.schemes.emplace_back(scheme);
    } else if (ascii::EqualFold(name, "content-length")) {
      std::size_t length = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || length > (std::size_t{1} << 40))
          return Fail("malformed HTTP response");
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
      reply.bodyLength = length;
    } else if (ascii::EqualFold(name, "connection") || ascii::EqualFold(name, "proxy-connection")) {
      if (ascii::EqualFold(value, "close"))
        keepAlive = false;
      else if (ascii::EqualFold(value, "keep-alive"))
        keepAlive = true;
    }
  }
  reply.closes = !keepAlive;
  return reply;
}

std::string BasicCredentials(std::string_view proxy) {
  auto url = ParseProxyUrl(proxy);
  if (!url || !url->hasUserinfo)
    return {};
  std::string_view info = url->userinfo;
  std::size_t colon = info.find(':');
  std::string user = PercentDecode(info.substr(0, colon));
  std::string password =
      colon == std::string_view::npos ? std::string() : PercentDecode(info.substr(colon + 1));
  return "Basic " + Base64(user + ":" + password);
}

ProxySignIn DecideProxySignIn(const std::vector<std::string>& offered, bool loggedOnAlready) {
  if (loggedOnAlready)
    return ProxySignIn::kFail;
  for (const std::string& scheme : offered) {
    if (ascii::EqualFold(scheme, "Negotiate") || ascii::EqualFold(scheme, "NTLM"))
      return ProxySignIn::kUseLogon;
  }
  return ProxySignIn::kFail;
}

std::vector<ProxyChoice> ParseProxyList(std::string_view list, std::string_view scheme) {
  std::vector<ProxyChoice> choices;
  std::vector<std::string_view> parts = Split(list, "; \t\r\n");
  // A setup script's answer: "PROXY host:port", "DIRECT", each after ";".
  bool script = false;
  for (std::string_view part : parts) {
    if (ascii::EqualFold(part, "PROXY") || ascii::EqualFold(part, "DIRECT") ||
        ascii::EqualFold(part, "SOCKS") || ascii::EqualFold(part, "HTTPS") ||
        ascii::EqualFold(part, "HTTP") || ascii::EqualFold(part, "SOCKS4") ||
        ascii::EqualFold(part, "SOCKS5"))
      script = true;
  }
  if (script) {
    for (std::string_view entry : Split(list, ";")) {
      std::size_t blank = entry.find_first_of(" \t");
      std::string_view kind = entry.substr(0, blank);
      std::string_view where =
          blank == std::string_view::npos ? std::string_view() : ascii::Trim(entry.substr(blank));
      if (ascii::EqualFold(kind, "DIRECT"))
        choices.emplace_back();
      else if ((ascii::EqualFold(kind, "PROXY") || ascii::EqualFold(kind, "HTTP")) &&
               !where.empty())
        choices.emplace_back(where);
    }
    return choices;
  }
  // A system setting: "host:port" for every scheme, or "scheme=host:port".
  for (std::string_view part : parts) {
    std::size_t equals = part.find('=');
    if (equals != std::string_view::npos) {
      if (!ascii::EqualFold(part.substr(0, equals), scheme))
        continue;
      part.remove_prefix(equals + 1);
    }
    if (StartsWithFold(part, "http://"))
      part.remove_prefix(7);
    if (!part.empty() && part.find("://") == std::string_view::npos)
      choices.emplace_back(part);
  }
  return choices;
}

bool Bypasses(std::string_view bypass, std::string_view host) {
  for (std::string_view entry : Split(bypass, ";, \t\r\n")) {
    if (ascii::EqualFold(entry, "<local>")) {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos)
        return true;
    } else if (WildcardMatch(entry, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace kavri::client
