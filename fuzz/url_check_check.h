// Properties of the URL check that must hold for any input; checked by the
// fuzz target and replayed on kept inputs by the unit tests. The input is a
// request URL, optionally followed by a NUL byte and a redirect location.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "client/url.h"
#include "property.h"

namespace kavri::fuzz {

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only bytes allowed in a path or (with '?') a query, and every '%'
// starts a complete escape.
inline bool IsClean(std::string_view part, bool query) {
  static constexpr const char* kAllowed = "-._~!$&'()*+,;=:@/";
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '%') {
      if (i + 2 >= part.size() || !IsHexDigit(part[i + 1]) || !IsHexDigit(part[i + 2]))
        return false;
      continue;
    }
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (c == '\0' || std::strchr(kAllowed, c) == nullptr) && !(query && c == '?'))
      return false;
  }
  return true;
}

// A checked URL is clean, and checking its text again changes nothing.
inline void CheckParsed(const client::Url& url) {
  Require(IsClean(url.path, false), "path holds a byte that must be encoded");
  Require(IsClean(url.query, true), "query holds a byte that must be encoded");
  const std::string text = url.Text();
  Require(text.find('#') == std::string::npos, "text holds a fragment");
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    Require(b >= 0x20 && b != 0x7f && b != ' ', "text holds a control character or blank");
  }
  auto again = client::ParseUrl(text);
  Require(again.has_value(), "the text of a checked URL fails the check");
  Require(again->Text() == text, "checking the text of a checked URL changes it");
}

inline void CheckUrl(std::string_view input) {
  std::string_view first = input.substr(0, input.find('\0'));
  // The path check reads any bytes, UTF-8 or not, and refuses in its own words.
  if (auto checked = client::CheckPathSegments(input); !checked)
    Require(checked.error().message.starts_with("invalid path \""), "path refusal is misworded");
  auto url = client::ParseUrl(first);
  // Each of the three places that may hold a password (user information, a
  // port that is no number, user information after the first "/") becomes
  // "***" at most.
  Require(client::RedactPassword(first).size() <= first.size() + 9, "redaction grows the text");
  if (!url) {
    Require(url.error().message.rfind("parse \"", 0) == 0, "error is not a parse error");
    return;
  }
  CheckParsed(*url);
  // What is shown or handed on never keeps a password.
  if (auto stripped = client::ParseUrl(client::WithoutUserinfo(first)))
    Require(!stripped->hasUserinfo, "user information survives its removal");
  if (url->hasUserinfo && url->userinfo.find(':') != std::string::npos) {
    const std::string redacted = client::RedactPassword(first);
    if (auto shown = client::ParseUrl(redacted)) {
      auto colon = shown->userinfo.find(':');
      Require(colon != std::string::npos && shown->userinfo.substr(colon) == ":***",
              "a password survives redaction");
    } else {
      // Redaction may reach further than the parser (a "@" in a query or
      // fragment): it hides more, but it still hides the password.
      Require(redacted.find(":***@") != std::string::npos, "a password survives redaction");
    }
  }
  Require(client::IsDomainOrSubdomain(url->Hostname(), url->Hostname()),
          "a host is not its own domain");

  // Redirect targets are resolved only against URLs that reached a host.
  if (first.size() == input.size() || !url->hasAuthority || url->host.empty())
    return;
  auto ref = client::ParseUrl(input.substr(first.size() + 1));
  if (!ref)
    return;
  CheckParsed(*ref);
  client::Url target = client::Resolve(*url, *ref);
  // A target without a host is refused before anything is sent to it, so
  // only targets with one must check again as written.
  if (!target.host.empty())
    CheckParsed(target);
  // A target with a scheme of its own stands alone (and may lack a host).
  Require(!ref->scheme.empty() || target.hasAuthority, "a resolved target lost its authority");
}

}  // namespace kavri::fuzz
