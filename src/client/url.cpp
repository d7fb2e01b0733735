#include "client/url.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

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
        return "invalid port after host";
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
    if (std::string reason = CheckIpv4Spelling(host); !reason.empty())
      return reason;
  }
  // A port that is no number is not quoted: it may be a password typed
  // without its "@" ("alice:pw").
  if (hasPort) {
    for (char ch : port) {
      if (!IsDigit(static_cast<unsigned char>(ch)))
        return "invalid port after host";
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

// Where the authority of a URL text begins, read as loosely as a mistyped
// URL still gets read: after the first run of "/" or "\" when it holds two
// or more ("//h", "http://", "http:///", "http//", "http;//"), or one after
// a ":" (" http:/"), unless an "@", "?" or "#" comes before it. Else at the
// start ("user:pw@host").
std::size_t AuthorityStart(std::string_view text) {
  const std::size_t slash = text.find_first_of("/\\");
  if (slash == std::string_view::npos)
    return 0;
  const std::size_t after = std::min(text.find_first_not_of("/\\", slash), text.size());
  const std::string_view prefix = text.substr(0, slash);
  if (slash > 0 && prefix.find_first_of("@?#") != std::string_view::npos)
    return 0;
  if (after - slash >= 2 || (slash > 0 && prefix.back() == ':'))
    return after;
  return 0;
}

// True when `authority` reads as a host with an optional numeric port.
bool IsHostAndPort(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos)
      return false;
    std::string_view after = authority.substr(close + 1);
    host = {};
    if (after.empty())
      return true;
    if (after[0] != ':')
      return false;
    port = after.substr(1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    if (!IsAlnum(c) && !In(c, kMarks) && c < 0x80)
      return false;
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

// Finds the user information for hiding it, erring towards hiding too much:
// whatever the text looks like, it is everything from the start of the
// authority up to the last "@" before the host. The host holds no "/", so
// that is the last "@" before the first "/" that follows an "@". An "@" that
// comes only after a "/", "?", "#" or "\" belongs to the path, query or
// fragment, unless what precedes that character cannot be a host and port:
// then it is a password holding it ("user:pa/ss@host").
std::optional<UserinfoSpan> FindUserinfo(std::string_view text) {
  const std::size_t start = AuthorityStart(text);
  const std::size_t firstAt = text.find('@', start);
  if (firstAt == std::string_view::npos)
    return std::nullopt;
  const std::size_t authorityEnd = std::min(text.find_first_of("/?#\\", start), text.size());
  if (firstAt > authorityEnd && IsHostAndPort(text.substr(start, authorityEnd - start)))
    return std::nullopt;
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

// One part of an IPv4 address as connections read it: hexadecimal after
// "0x", octal after a leading "0", else decimal. Absent when it is none, or
// beyond 32 bits.
std::optional<std::uint64_t> ReadIpv4Part(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  } else if (part.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = ascii::HexValue(c);
    if (digit < 0 || digit >= base)
      return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xffffffffu)
      return std::nullopt;
  }
  return value;
}

// True when `label` is a number: decimal digits, or "0x" and hexadecimal ones.
bool IsNumberLabel(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    label.remove_prefix(2);
    return std::all_of(label.begin(), label.end(), [](char c) { return ascii::HexValue(c) >= 0; });
  }
  return !label.empty() &&
         std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A fully percent-decoded copy of `text`: an escape that decoding brings
// about ("%252e" -> "%2e") is decoded too, as a server that decodes again
// would, in one pass.
std::string DecodeRepeatedly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    out += ch;
    while (out.size() >= 3 && out[out.size() - 3] == '%' &&
           ascii::HexValue(out[out.size() - 2]) >= 0 && ascii::HexValue(out.back()) >= 0) {
      const char decoded = static_cast<char>(ascii::HexValue(out[out.size() - 2]) * 16 +
                                             ascii::HexValue(out.back()));
      out.resize(out.size() - 3);
      out += decoded;
    }
  }
  return out;
}

// What compatibility normalisation (NFKC) makes of the code points that
// matter to the path check, and which code points are invisible or blank.
struct Fold {
  char32_t code;
  std::string_view form;
};
struct CodeRange {
  char32_t first;
  char32_t last;
};
#include "client/fold_table.inc"

constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The code point at the start of `text` (not empty) and its length in bytes,
// read as a lenient decoder reads it: an overlong form ("\xc0\xae") gives the
// code point it spells ("."). A byte that starts no sequence reads alone as
// kNotUtf8.
std::pair<char32_t, std::size_t> ReadCodePoint(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t size = 0;
  char32_t code = 0;
  if (lead < 0x80)
    return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    size = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4;
    code = lead & 0x07;
  } else {
    return {kNotUtf8, 1};
  }
  if (text.size() < size)
    return {kNotUtf8, 1};
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80)
      return {kNotUtf8, 1};
    code = (code << 6) | (next & 0x3F);
  }
  if (code > 0x10FFFF)
    return {kNotUtf8, 1};
  return {code, size};
}

bool IsIgnorable(char32_t code) {
  auto it = std::upper_bound(std::begin(kIgnorable), std::end(kIgnorable), code,
                             [](char32_t c, const CodeRange& range) { return c < range.first; });
  return it != std::begin(kIgnorable) && code <= std::prev(it)->last;
}

// `text` as a server that folds names reads it, for the path check: code
// points in their NFKC form where that holds a character the check looks at,
// format characters dropped, overlong forms read as what they spell. Other
// code points, and bytes that are no UTF-8, stay as they are.
std::string FoldForCheck(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [code, size] = ReadCodePoint(text);
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code == kNotUtf8) {
      out += text.front();
    } else if (!IsIgnorable(code)) {
      auto fold = std::lower_bound(std::begin(kFolds), std::end(kFolds), code,
                                   [](const Fold& f, char32_t c) { return f.code < c; });
      if (fold != std::end(kFolds) && fold->code == code)
        out += fold->form;
      else
        out += text.substr(0, size);
    }
    text.remove_prefix(size);
  }
  return out;
}

bool IsBlank(char32_t code) {
  return code == ' ' ||
         std::find(std::begin(kBlanks), std::end(kBlanks), code) != std::end(kBlanks);
}

// True when the folded `segment` reads as "." or ".." once blanks and
// trailing dots are trimmed: it holds dots and blanks only, one dot at least
// ("...", " .. ").
bool IsDotSegment(std::string_view segment) {
  bool dot = false;
  while (!segment.empty()) {
    const auto [code, size] = ReadCodePoint(segment);
    if (code == '.')
      dot = true;
    else if (!IsBlank(code))
      return false;
    segment.remove_prefix(size);
  }
  return dot;
}

// True when `text` holds a control character other than NUL: C0, DEL or C1.
bool HasControl(std::string_view text) {
  while (!text.empty()) {
    const auto [code, size] = ReadCodePoint(text);
    if ((code > 0 && code < 0x20) || (code >= 0x7F && code <= 0x9F))
      return true;
    text.remove_prefix(size);
  }
  return false;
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

namespace {

Result<Url> ParseUrlOnce(std::string_view text) {
  auto fail = [&](const std::string& reason) {
    return Fail("parse " + QuoteUrl(text) + ": " + reason);
  };
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f)
      return fail("invalid control character in URL");
  }
  // Nothing of a password may appear in a reason: user information is
  // refused as a whole where the parser would read it otherwise than the
  // messages hide it (a password holding "/", "?" or "#"), or where it holds
  // a bad escape.
  const auto userinfo = FindUserinfo(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && (i + 2 >= text.size() || ascii::HexValue(text[i + 1]) < 0 ||
                           ascii::HexValue(text[i + 2]) < 0)) {
      if (userinfo && i >= userinfo->start && i < userinfo->at)
        return fail("invalid userinfo");
      // Nor is a bad escape of the host and port quoted, for the same reason.
      const std::size_t start = AuthorityStart(text);
      if (start > 0 && i >= start && i < text.find_first_of("/?#\\", start))
        return fail("invalid URL escape in host or port");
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
    const std::size_t authorityEnd = static_cast<std::size_t>(rest.data() - text.data()) + end;
    if (userinfo && userinfo->at >= authorityEnd)
      return fail("invalid userinfo");
    std::string reason = ParseAuthority(rest.substr(0, end), url);
    if (!reason.empty())
      return fail(reason);
    rest.remove_prefix(end);
    // An authority that is only ":", or a path that begins with "//" after
    // no host, would read as another authority once the URL is written out.
    if (url.host.empty() && url.port.empty() && !url.hasUserinfo && end > 0)
      return fail("empty host and port");
    if (url.host.empty() && rest.starts_with("//"))
      return fail("empty host before a path beginning with \"//\"");
  }
  auto question = rest.find('?');
  url.path = Encode(rest.substr(0, question), IsPathByte);
  if (question != std::string_view::npos) {
    url.hasQuery = true;
    url.query = Encode(rest.substr(question + 1), IsQueryByte);
  }
  return url;
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  KAVRI_TRY_ASSIGN(Url url, ParseUrlOnce(text));
  // The text kavri writes for the URL must read as the same URL: a raw byte
  // that it escapes, or a piece it leaves out, must not move the line between
  // user information, host and path.
  auto again = ParseUrlOnce(url.Text());
  if (!again || again->Text() != url.Text())
    return Fail("parse " + QuoteUrl(text) + ": ambiguous authority");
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
        // An empty path is sent as "/" anyway; written out, it keeps an "@"
        // of the query from reading as the end of the user information.
        if (out.hasAuthority && out.path.empty())
          out.path = "/";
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

namespace {

// Where the password of `userinfo` begins: after its first ":", or, with
// none, after a "%3A" meant as one ("alice%3Apw"). npos when it has neither.
std::size_t PasswordStart(std::string_view userinfo) {
  if (const std::size_t colon = userinfo.find(':'); colon != std::string_view::npos)
    return colon + 1;
  for (std::size_t i = 0; i + 3 <= userinfo.size(); ++i) {
    if (ascii::EqualFold(userinfo.substr(i, 3), "%3a"))
      return i + 3;
  }
  return std::string_view::npos;
}

// `piece` with its password replaced by "***", or unchanged without one.
std::string HidePassword(std::string_view piece) {
  const std::size_t start = PasswordStart(piece);
  if (start == std::string_view::npos)
    return std::string(piece);
  return std::string(piece.substr(0, start)) + "***";
}

}  // namespace

std::string RedactPassword(std::string_view text) {
  // Everything that could be a password is hidden, however the text was
  // mistyped: user information as HasUserinfo finds it, or up to a "%40"
  // meant as its "@" ("alice:pw%40host"); a port that is no number, which is
  // a password without its "@" ("alice:pw", "127.0.0.1:1@alice:pw"); and
  // user information after the first "/" ("http://host/alice:pw@...").
  const std::size_t start = AuthorityStart(text);
  std::string out;
  std::size_t host = 0;  // where the host begins
  if (auto span = FindUserinfo(text)) {
    out = std::string(text.substr(0, span->start)) +
          HidePassword(text.substr(span->start, span->at - span->start));
    host = span->at;
  } else {
    const std::size_t end = std::min(text.find_first_of("/?#\\", start), text.size());
    const std::size_t at = text.substr(start, end - start).rfind("%40");
    if (at != std::string_view::npos) {
      out = std::string(text.substr(0, start)) + HidePassword(text.substr(start, at));
      host = start + at;
    } else {
      out = std::string(text.substr(0, start));
      host = start;
    }
  }
  const std::size_t hostEnd = std::min(text.find_first_of("/?#\\", host), text.size());
  std::string_view authority = text.substr(host, hostEnd - host);
  std::size_t colon = std::string_view::npos;
  if (authority.find('[') != std::string_view::npos) {
    const std::size_t close = authority.find(']');
    if (close != std::string_view::npos && close + 1 < authority.size() &&
        authority[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = authority.find(':');
  }
  if (colon != std::string_view::npos &&
      authority.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) {
    out += std::string(authority.substr(0, colon + 1)) + "***";
  } else {
    out += authority;
  }
  std::string_view rest = text.substr(hostEnd);
  if (start > 0 && rest.starts_with('/')) {
    const std::size_t segmentEnd = std::min(rest.find_first_of("/?#", 1), rest.size());
    const std::size_t at = rest.substr(0, segmentEnd).rfind('@');
    if (at != std::string_view::npos) {
      out += HidePassword(rest.substr(0, at));
      rest.remove_prefix(at);
    }
  }
  out += rest;
  return out;
}

std::optional<std::uint32_t> ReadIpv4(std::string_view host) {
  std::string_view name = host;
  if (name.ends_with('.'))
    name.remove_suffix(1);
  if (!IsNumberLabel(name.substr(name.rfind('.') + 1)))
    return std::nullopt;
  std::uint32_t address = 0;
  int parts = 0;
  std::uint64_t last = 0;
  for (std::string_view rest = name;; ++parts) {
    const std::size_t dot = rest.find('.');
    auto value = ReadIpv4Part(rest.substr(0, dot));
    if (!value || parts == 4)
      return std::nullopt;
    if (dot == std::string_view::npos) {
      last = *value;
      ++parts;
      break;
    }
    if (*value > 255)
      return std::nullopt;
    address = (address << 8) | static_cast<std::uint32_t>(*value);
    rest.remove_prefix(dot + 1);
  }
  const int lastBytes = 5 - parts;
  if (lastBytes < 4 && last >> (8 * lastBytes) != 0)
    return std::nullopt;
  return static_cast<std::uint32_t>((std::uint64_t{address} << (8 * lastBytes)) | last);
}

std::string CheckIpv4Spelling(std::string_view host) {
  std::string_view name = host;
  if (name.ends_with('.'))
    name.remove_suffix(1);
  if (!IsNumberLabel(name.substr(name.rfind('.') + 1)))
    return "";
  const std::optional<std::uint32_t> read = ReadIpv4(host);
  if (!read)
    return "invalid IPv4 address " + QuotePiece(host);
  const std::uint32_t address = *read;
  std::string dotted;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!dotted.empty())
      dotted += '.';
    dotted += std::to_string((address >> shift) & 0xff);
  }
  if (dotted == host)
    return "";
  return "IPv4 address " + QuotePiece(host) + " must be written as " + dotted;
}

Status CheckPathSegments(std::string_view path) {
  const std::string_view sent = path.substr(0, path.find_first_of("?#"));
  auto refuse = [&](const char* why) {
    return Fail("invalid path " + QuoteUrl(path) + ": " + why);
  };
  // Read as a lenient server may read it: decoded until no escape is left
  // ("%2f" splits segments too), then folded; ";" parameters are dropped per
  // segment below.
  const std::string folded = FoldForCheck(DecodeRepeatedly(sent));
  if (folded.find('\\') != std::string::npos)
    return refuse("backslashes are not allowed");
  if (folded.find('\0') != std::string::npos)
    return refuse("NUL bytes are not allowed");
  // A control typed as such is the URL check's to refuse, in its own words.
  const bool typed = std::any_of(sent.begin(), sent.end(),
                                 [](char c) { return (c > 0 && c < 0x20) || c == 0x7f; });
  if (!typed && HasControl(folded))
    return refuse("control characters are not allowed");
  std::string_view rest = folded;
  while (true) {
    const std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    segment = segment.substr(0, segment.find_first_of(";?#"));
    if (IsDotSegment(segment))
      return refuse("\".\" and \"..\" segments are not allowed");
    if (slash == std::string_view::npos)
      return {};
    rest.remove_prefix(slash + 1);
  }
}

Result<Url> ParseProxyUrl(std::string_view proxy) {
  // An "@" after the host's end, or a second one, is a password whose "/",
  // "?", "#" or "@" were left unencoded: read one way here and another by
  // the HTTP library, it would send part of the password to a host named by
  // the rest. Everything up to the last "@" is hidden.
  const std::size_t start = AuthorityStart(proxy);
  const std::string_view rest = proxy.substr(start);
  const std::size_t at = rest.find('@');
  if (at != std::string_view::npos &&
      (rest.find('@', at + 1) != std::string_view::npos || rest.find_first_of("/?#\\") < at)) {
    const std::size_t last = proxy.rfind('@');
    return Fail("invalid proxy " + QuotePiece(std::string(proxy.substr(0, start)) +
                                              HidePassword(proxy.substr(start, last - start)) +
                                              RedactPassword(proxy.substr(last))));
  }
  std::string text(proxy);
  if (text.find("://") == std::string::npos)
    text.insert(0, "http://");
  auto parsed = ParseUrl(text);
  if (!parsed)
    return std::unexpected(Wrap("invalid proxy: ", std::move(parsed.error())));
  const std::string address =
      parsed->port.empty() ? parsed->host : parsed->host + ":" + parsed->port;
  if (parsed->scheme.empty() || parsed->host.empty() || address != AuthorityText(proxy))
    return Fail("invalid proxy " + QuoteUrl(proxy));
  return parsed;
}

std::string_view AuthorityText(std::string_view text) {
  const auto span = FindUserinfo(text);
  text.remove_prefix(span ? span->at + 1 : AuthorityStart(text));
  return text.substr(0, text.find_first_of("/?#\\"));
}

std::string QuoteUrl(std::string_view text) {
  return QuotePiece(RedactPassword(text));
}

}  // namespace kavri::client
