// The URL check applied before anything is sent: request URLs and redirect
// targets are parsed here, so the HTTP library only ever sees clean text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavri::client {

/// A checked URL or relative reference, fragment dropped. Every part holds
/// the text that is sent: bytes not allowed in a path or query are
/// percent-encoded, existing escapes are kept as written.
struct Url {
  std::string scheme;  ///< lower case; empty for a reference without one
  bool hasAuthority = false;
  bool hasUserinfo = false;
  std::string userinfo;  ///< without the "@"
  std::string host;      ///< as written; an IPv6 literal keeps its brackets
  std::string port;      ///< decimal digits, or empty
  std::string path;
  bool hasQuery = false;
  std::string query;  ///< without the "?"

  /// The URL as text.
  std::string Text() const;
  /// The host in lower case, without port and brackets, as compared for
  /// passing on credentials.
  std::string Hostname() const;
};

/// Parses and checks `text`. Fails with "parse \"TEXT\": reason" on a control
/// character, a "%" not followed by two hexadecimal digits, a malformed
/// authority (user information, host or port), a host refused by
/// CheckIpv4Spelling or a text starting with ":". User information that
/// HasUserinfo reads otherwise than this parser would (a password holding
/// "/", "?" or "#") is refused as "invalid userinfo", so that no reason
/// quotes a piece of a password.
Result<Url> ParseUrl(std::string_view text);

/// Resolves the reference `ref` against the absolute URL `base`, as a
/// redirect target is resolved against the URL that answered. A query alone
/// given to a base with a host but no path gets the path "/", as it is sent.
Url Resolve(const Url& base, const Url& ref);

/// True when `host` is `parent` or one of its subdomains (both lower case,
/// without port). An IP address only matches itself.
bool IsDomainOrSubdomain(std::string_view host, std::string_view parent);

/// True when `host` is `domain` or ends with "." and `domain`, as text alone:
/// no check that either is a name rather than an address. `domain` is not
/// empty.
bool HasDomainSuffix(std::string_view host, std::string_view domain);

/// True when `text` carries user information ("user:password@" or "user@")
/// in front of its host, with or without a scheme, also when the scheme is
/// mistyped (" http:/", "http//", "http:///") or the password holds "/",
/// "?", "#" or "@": user information then runs on to the last "@" before the
/// host. Errs towards finding it.
bool HasUserinfo(std::string_view text);

/// `text` with its user information and the "@" after it removed; unchanged
/// when it has none. How a stored base URL is shown and handed on.
std::string WithoutUserinfo(std::string_view text);

/// `text` with the password of its user information, if any, replaced by
/// "***", for showing a URL in a message.
std::string RedactPassword(std::string_view text);

/// Parses a proxy text as the environment gives it ("http://user:pw@proxy:3128";
/// without a scheme it reads as http), once and strictly, before anything is
/// looked up or sent. Fails with `invalid proxy "PROXY"`, everything up to the
/// last "@" but the user name hidden, when an "@" comes after the first "/",
/// "?", "#" or "\" of the authority or more than one "@" is given (a password
/// whose "/ ? # @" were left unencoded); with "invalid proxy: parse ..." for a
/// text that ParseUrl refuses; and with `invalid proxy "PROXY"` (password
/// hidden) for one whose host and port are not what AuthorityText finds.
Result<Url> ParseProxyUrl(std::string_view proxy);

/// The host and port of a URL text as HasUserinfo finds them: after the
/// scheme and slashes, however mistyped, and after any user information, up
/// to the next "/", "?", "#" or "\". How a proxy is named in a message.
std::string_view AuthorityText(std::string_view text);

/// The IPv4 address that connections read in `host`, in any spelling they
/// accept (hexadecimal, octal, fewer parts, a trailing dot); absent for a
/// name (not ending in a number) and for a number they do not read.
std::optional<std::uint32_t> ReadIpv4(std::string_view host);

/// Empty when `host` does not end in a number, as a name does, or is an IPv4
/// address in dotted decimal form ("127.0.0.1"). Otherwise the reason to
/// refuse it: "IPv4 address \"0x7f.1\" must be written as 127.0.0.1" for
/// what connections read as an address in another spelling (hexadecimal,
/// octal, fewer parts: "127.0.0.010", "2130706433"), which a comparison as
/// text would miss; "invalid IPv4 address \"HOST\"" for one they do not read.
std::string CheckIpv4Spelling(std::string_view host);

/// Fails with `invalid path "PATH": "." and ".." segments are not allowed`
/// when `path`, up to its first "?" or "#", holds a segment that a lenient
/// server reads as "." or "..": one that, percent-decoded again and again
/// ("%2e%2e", "..%2f", "%252e"), folded as by compatibility normalisation
/// (NFKC; invisible format characters dropped, overlong UTF-8 read as what it
/// spells), cut at its ";" parameters ("..;x") and trimmed of blanks and
/// trailing dots, reads "." or "..": it holds dots and blanks only ("...",
/// "..%20", "\u2025"). A server or proxy that resolves it would act on
/// another resource than the one named. Fails with "...: backslashes are not
/// allowed", "...: NUL bytes are not allowed" or "...: control characters
/// are not allowed" for a "\" ("%5C", "\uFE68"), NUL ("%00") or other control
/// ("%09", "%C2%85") anywhere in the path so read, which servers read as a
/// separator or an end; a path holding a C0 control or DEL as such is left
/// to ParseUrl, which refuses it in its own words.
Status CheckPathSegments(std::string_view path);

/// `text` with its password redacted, in double quotes, with quotes,
/// backslashes and control characters escaped: how messages show a URL.
std::string QuoteUrl(std::string_view text);

}  // namespace kavri::client
