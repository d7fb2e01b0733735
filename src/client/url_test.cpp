#include "client/url.h"

#include <gtest/gtest.h>

namespace kavri::client {
namespace {

TEST(ParseUrl, NormalisesWhatIsSent) {
  struct Case {
    std::string_view in;
    const char* text;
  };
  const Case cases[] = {
      {"https://h/api/v1/repos/a b", "https://h/api/v1/repos/a%20b"},
      {"https://h/api/v1/repos/a#b/c", "https://h/api/v1/repos/a"},
      {"https://h/api/v1/repos?q=a b&c=/?#f", "https://h/api/v1/repos?q=a%20b&c=/?"},
      {"https://h/a%2Fb%20c", "https://h/a%2Fb%20c"},
      {"https://h/\"<>\\^`{|}[]", "https://h/%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"https://h/\xc3\xa9", "https://h/%C3%A9"},
      {"https://h/!$&'()*+,;=:@-._~", "https://h/!$&'()*+,;=:@-._~"},
      {"HTTPS://Host:8443", "https://Host:8443"},
      {"http://u:p@[::1]:80/x/../y", "http://u:p@[::1]:80/x/../y"},
      {"/api/v1/user", "/api/v1/user"},
      {"", ""},
      {"localhost:8080/api", "localhost:8080/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseUrl(c.in);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->Text(), c.text);
  }
}

TEST(ParseUrl, SplitsTheParts) {
  auto url = ParseUrl("HTTP://User:Secret@[::1]:8080/p?q#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->userinfo, "User:Secret");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->Hostname(), "::1");
  EXPECT_EQ(url->port, "8080");
  EXPECT_EQ(url->path, "/p");
  EXPECT_EQ(url->query, "q");

  auto noScheme = ParseUrl("localhost:8080/api");
  ASSERT_TRUE(noScheme.has_value());
  EXPECT_EQ(noScheme->scheme, "localhost");
  EXPECT_FALSE(noScheme->hasAuthority);
  EXPECT_EQ(ParseUrl("Sub.LocalHost:1")->Hostname(), "");
  EXPECT_EQ(ParseUrl("http://Sub.LocalHost:1")->Hostname(), "sub.localhost");
}

TEST(ParseUrl, RejectsMalformedText) {
  struct Case {
    std::string_view in;
    const char* message;
  };
  const Case cases[] = {
      {"http://h/a%zz", R"(parse "http://h/a%zz": invalid URL escape "%zz")"},
      {"http://h/a%4", R"(parse "http://h/a%4": invalid URL escape "%4")"},
      {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
      {"http://h/a%g1b", R"(parse "http://h/a%g1b": invalid URL escape "%g1")"},
      {"http://h/a#%zz", R"(parse "http://h/a#%zz": invalid URL escape "%zz")"},
      {"http://h/a\nb", R"(parse "http://h/a\nb": invalid control character in URL)"},
      {"http://h/a\x7f", R"(parse "http://h/a\x7f": invalid control character in URL)"},
      {"http://h/a\tb", R"(parse "http://h/a\tb": invalid control character in URL)"},
      {std::string_view("http://h/\0", 10),
       R"(parse "http://h/\x00": invalid control character in URL)"},
      {":8080/x", R"(parse ":8080/x": missing protocol scheme)"},
      {"http://h:8o/x", R"(parse "http://h:8o/x": invalid port ":8o" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://a%41/", R"(parse "http://a%41/": invalid character "%" in host name)"},
      {"http://u\"@h/", R"(parse "http://u\"@h/": invalid userinfo)"},
      {"http://u:pw@h/%zz", R"(parse "http://u:***@h/%zz": invalid URL escape "%zz")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseUrl(c.in);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().message, c.message);
  }
}

TEST(Resolve, FollowsReferenceResolution) {
  auto base = ParseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"//g:81/x", "http://g:81/x"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g/.", "http://a/g/"},
      {"g h", "http://a/b/c/g%20h"},
      {"HTTPS://other:8443/x/../y?z", "https://other:8443/y?z"},
      {"http:/.//g", "http:/.//g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto ref = ParseUrl(c.ref);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(Resolve(*base, *ref).Text(), c.want);
  }
  EXPECT_EQ(Resolve(*ParseUrl("http://a"), *ParseUrl("g")).Text(), "http://a/g");
}

TEST(IsDomainOrSubdomain, MatchesOnlyTheHostAndItsSubdomains) {
  struct Case {
    const char* host;
    const char* parent;
    bool want;
  };
  const Case cases[] = {
      {"localhost", "localhost", true},
      {"sub.localhost", "localhost", true},
      {"a.b.localhost", "localhost", true},
      {"evillocalhost", "localhost", false},
      {"localhost", "sub.localhost", false},
      {"other.test", "localhost", false},
      {"1.127.0.0.1", "127.0.0.1", false},
      {"::1", "::1", true},
      {"x.", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.parent);
    EXPECT_EQ(IsDomainOrSubdomain(c.host, c.parent), c.want);
  }
}

TEST(Userinfo, IsHiddenInMessagesAndDroppedWhereShown) {
  struct Case {
    const char* in;
    const char* redacted;  // RedactPassword
    const char* without;   // WithoutUserinfo; HasUserinfo when it differs from `in`
  };
  const Case cases[] = {
      {"https://u:secret@h/x", "https://u:***@h/x", "https://h/x"},
      {"https://u:a@b@h/x?y", "https://u:***@h/x?y", "https://h/x?y"},
      {"https://u@h/x", "https://u@h/x", "https://h/x"},
      {"https://@h", "https://@h", "https://h"},
      {"//u:p@h", "//u:***@h", "//h"},
      {"HTTP://u:p@[::1]:8080/x", "HTTP://u:***@[::1]:8080/x", "HTTP://[::1]:8080/x"},
      // Without a scheme.
      {"u:secret@h", "u:***@h", "h"},
      {"u:secret@h:8080/api/v1/user", "u:***@h:8080/api/v1/user", "h:8080/api/v1/user"},
      // Passwords holding "/", "?", "#" or "@".
      {"https://u:pa/ss@h/api/v1/user", "https://u:***@h/api/v1/user", "https://h/api/v1/user"},
      {"https://u:pa?ss@h/x", "https://u:***@h/x", "https://h/x"},
      {"https://u:pa#ss@h/x", "https://u:***@h/x", "https://h/x"},
      {"https://u:p@s#x@h/y", "https://u:***@h/y", "https://h/y"},
      {"https://u:p/a@s#s@h/x", "https://u:***@h/x", "https://h/x"},
      {"u:a/b@h/api/v1/user", "u:***@h/api/v1/user", "h/api/v1/user"},
      // An "@" later in the path is not user information.
      {"https://u:p@h/api/v1/repos/a@b", "https://u:***@h/api/v1/repos/a@b",
       "https://h/api/v1/repos/a@b"},
      {"https://h/x@y:z", "https://h/x@y:z", "https://h/x@y:z"},
      {"https://h:8080/api/v1/repos/a:b@c", "https://h:8080/api/v1/repos/a:b@c",
       "https://h:8080/api/v1/repos/a:b@c"},
      {"https://[::1]/a:b@c", "https://[::1]/a:b@c", "https://[::1]/a:b@c"},
      {"https://h?q=a:b@c", "https://h?q=a:b@c", "https://h?q=a:b@c"},
      {"localhost:8080/api/v1/a:b@c", "localhost:8080/api/v1/a:b@c", "localhost:8080/api/v1/a:b@c"},
      {"/api/v1/a:b@c", "/api/v1/a:b@c", "/api/v1/a:b@c"},
      {"https://h", "https://h", "https://h"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactPassword(c.in), c.redacted);
    EXPECT_EQ(WithoutUserinfo(c.in), c.without);
    EXPECT_EQ(HasUserinfo(c.in), std::string_view(c.in) != c.without);
  }
  EXPECT_EQ(QuoteUrl("u:pa\"ss@h\n"), R"("u:***@h\n")");
}

TEST(CheckPathSegments, RefusesDotSegmentsBeforeQueryAndFragment) {
  const char* refused[] = {
      "/repos/a/../b",
      "/repos/a/./b",
      "/repos/..",
      "/repos/.",
      "/repos/a/..",
      "/repos/a/%2e%2e/b",
      "/repos/a/.%2E/b",
      "/repos/a/%2E",
      "/repos/a/..%2f",
      "/repos/a/..%2Fb",
      "/repos/../x?y",
      "/user/ssh-keys/..#x",
      "..",
      "a/./b",
      "/repos/%2e.",
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    auto checked = CheckPathSegments(path);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message,
              "invalid path " + QuoteUrl(path) + ": \".\" and \"..\" segments are not allowed");
  }
  const char* allowed[] = {
      "/repos/a/b",        "/repos/a/..b",
      "/repos/a/b.",       "/repos/a/...",
      "/repos/a b",        "/repos/a?x",
      "/repos/a#x",        "/repos/a?/..",
      "/repos/a#/../b",    "/repos/a//b",
      "/repos/a/%2",       "/repos/a/%zz",
      "/repos/%252e%252e", "",
  };
  for (const char* path : allowed) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(CheckPathSegments(path).has_value());
  }
}

}  // namespace
}  // namespace kavri::client
