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
      // A port that is no number may be a password: it is never quoted.
      {"http://h:8o/x", R"(parse "http://h:***/x": invalid port after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port after host)"},
      {"http://alice:hunter2/api", R"(parse "http://alice:***/api": invalid port after host)"},
      {"http://127.0.0.1:1@alice:hunter2",
       R"(parse "http://127.0.0.1:***@alice:***": invalid port after host)"},
      {"http://alice:hunter2%40127.0.0.1:1",
       R"(parse "http://alice:***%40127.0.0.1:1": invalid character ":" in host name)"},
      {"http://alice:50%off/x",
       R"(parse "http://alice:***/x": invalid URL escape in host or port)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://a%41/", R"(parse "http://a%41/": invalid character "%" in host name)"},
      {"http://u\"@h/", R"(parse "http://u\"@h/": invalid userinfo)"},
      {"http://u:pw@h/%zz", R"(parse "http://u:***@h/%zz": invalid URL escape "%zz")"},
      // No reason quotes a piece of a password.
      {"http://u:50%off@h/", R"(parse "http://u:***@h/": invalid userinfo)"},
      {"http://u:se/cret@h/", R"(parse "http://u:***@h/": invalid userinfo)"},
      {"http://u:se?cret@h/", R"(parse "http://u:***@h/": invalid userinfo)"},
      {"http://u:p@s#x@h/y", R"(parse "http://u:***@h/y": invalid userinfo)"},
      // A host that connections read as an IPv4 address is written as one.
      {"http://0x7f.1/",
       R"(parse "http://0x7f.1/": IPv4 address "0x7f.1" must be written as 127.0.0.1)"},
      {"http://127.0.0.010:80/",
       R"(parse "http://127.0.0.010:80/": IPv4 address "127.0.0.010" must be written as 127.0.0.8)"},
      {"http://2130706433/",
       R"(parse "http://2130706433/": IPv4 address "2130706433" must be written as 127.0.0.1)"},
      {"http://127.0.0.1./",
       R"(parse "http://127.0.0.1./": IPv4 address "127.0.0.1." must be written as 127.0.0.1)"},
      {"http://127.1.0X1/",
       R"(parse "http://127.1.0X1/": IPv4 address "127.1.0X1" must be written as 127.1.0.1)"},
      {"http://1.2.3.4.5/", R"(parse "http://1.2.3.4.5/": invalid IPv4 address "1.2.3.4.5")"},
      {"http://1.2.3.256/", R"(parse "http://1.2.3.256/": invalid IPv4 address "1.2.3.256")"},
      {"http://1.256.3/", R"(parse "http://1.256.3/": invalid IPv4 address "1.256.3")"},
      {"http://127.0.0.08/", R"(parse "http://127.0.0.08/": invalid IPv4 address "127.0.0.08")"},
      {"http://4294967296/", R"(parse "http://4294967296/": invalid IPv4 address "4294967296")"},
      {"http://name.123/", R"(parse "http://name.123/": invalid IPv4 address "name.123")"},
      // Written out again, these would read as another authority.
      {"http://:/x", R"(parse "http://:/x": empty host and port)"},
      {"http:////x", R"(parse "http:////x": empty host before a path beginning with "//")"},
      {"http:///\xff/u@h", "parse \"http:///\xff/u@h\": ambiguous authority"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseUrl(c.in);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().message, c.message);
  }
  // Names, and addresses in the one spelling, pass.
  for (const char* host : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "1.2.3.4", "[::1]", "a1.b2",
                           "123.example", "0x7f.example", "1.2.3.4a"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(ParseUrl(std::string("http://") + host + ":1/").has_value());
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
  // Without a path, a query gets "/": else an "@" in it would read as the end
  // of the user information.
  const std::pair<const char*, const char*> pathless[] = {
      {"g", "http://u@a/g"},
      {"?y@x", "http://u@a/?y@x"},
      {"", "http://u@a"},
  };
  for (auto [ref, want] : pathless) {
    SCOPED_TRACE(ref);
    const Url target = Resolve(*ParseUrl("http://u@a"), *ParseUrl(ref));
    EXPECT_EQ(target.Text(), want);
    auto again = ParseUrl(target.Text());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->host, "a");
  }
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
      // Typed without "@", or with it after the first "/" or with "%3A" for
      // ":": what could be a password is hidden all the same.
      {"https://[::1]/a:b@c", "https://[::1]/a:***@c", "https://[::1]/a:b@c"},
      {"http://alice:hunter2%40127.0.0.1:8080", "http://alice:***%40127.0.0.1:8080",
       "http://alice:hunter2%40127.0.0.1:8080"},
      {"http://127.0.0.1:8080@alice:hunter2", "http://127.0.0.1:***@alice:***",
       "http://alice:hunter2"},
      {"http://alice%3Ahunter2@127.0.0.1:8080", "http://alice%3A***@127.0.0.1:8080",
       "http://127.0.0.1:8080"},
      {"http://alice:hunter2", "http://alice:***", "http://alice:hunter2"},
      {"http://x/alice:hunter2@127.0.0.1:8080/api", "http://x/alice:***@127.0.0.1:8080/api",
       "http://x/alice:hunter2@127.0.0.1:8080/api"},
      {"http://[::1]:pw/x", "http://[::1]:***/x", "http://[::1]:pw/x"},
      {"https://h?q=a:b@c", "https://h?q=a:b@c", "https://h?q=a:b@c"},
      {"localhost:8080/api/v1/a:b@c", "localhost:8080/api/v1/a:b@c", "localhost:8080/api/v1/a:b@c"},
      {"/api/v1/a:b@c", "/api/v1/a:b@c", "/api/v1/a:b@c"},
      {"https://h", "https://h", "https://h"},
      {"", "", ""},
      // Mistyped schemes, and blanks in front.
      {"http:/u:pw@h/x", "http:/u:***@h/x", "http:/h/x"},
      {"http:///u:pw@h/x", "http:///u:***@h/x", "http:///h/x"},
      {"http//u:pw@h/x", "http//u:***@h/x", "http//h/x"},
      {"http;//u:pw@h/x", "http;//u:***@h/x", "http;//h/x"},
      {"http:\\\\u:pw@h", "http:\\\\u:***@h", "http:\\\\h"},
      {" http://u:pw@h", " http://u:***@h", " http://h"},
      {"\thttp://u:pw@h", "\thttp://u:***@h", "\thttp://h"},
      {"\" http://u:pw@h", "\" http://u:***@h", "\" http://h"},
      {"http:u:pw@h", "http:***@h", "h"},
      {"ht tp://u:p/w@h/x", "ht tp://u:***@h/x", "ht tp://h/x"},
      {"u:se/cret@proxy:3128", "u:***@proxy:3128", "proxy:3128"},
      // Relative references with an "@" in the path.
      {"/x@y", "/x@y", "/x@y"},
      {"/x:1@y", "/x:1@y", "/x:1@y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactPassword(c.in), c.redacted);
    EXPECT_EQ(WithoutUserinfo(c.in), c.without);
    EXPECT_EQ(HasUserinfo(c.in), std::string_view(c.in) != c.without);
  }
  EXPECT_EQ(QuoteUrl("u:pa\"ss@h\n"), R"("u:***@h\n")");
}

// A proxy text is read once, strictly: an "@" that could end user
// information elsewhere than the HTTP library reads it is refused, and no
// piece of the password shows.
TEST(ParseProxyUrl, RefusesUserinfoThatReadsTwoWays) {
  const std::pair<const char*, const char*> refused[] = {
      {"http://alice:pr0xy:p@ss/w#rd?@127.0.0.1:3128",
       R"(invalid proxy "http://alice:***@127.0.0.1:3128")"},
      {"http://alice:se/cret@proxy:3128", R"(invalid proxy "http://alice:***@proxy:3128")"},
      {"http://alice:se?cret@proxy", R"(invalid proxy "http://alice:***@proxy")"},
      {"http://alice:a@b@proxy", R"(invalid proxy "http://alice:***@proxy")"},
      {"http://alice%3Aa@b@proxy", R"(invalid proxy "http://alice%3A***@proxy")"},
      {"alice:se#cret@proxy", R"(invalid proxy "alice:***@proxy")"},
      {"http://proxy:3128/@x", R"(invalid proxy "http://proxy:***@x")"},
      {"http://alice:pw@proxy:3128/x@y:pw", R"(invalid proxy "http://alice:***@y:***")"},
      {"http://alice:pw@proxy", nullptr},
      {"proxy:3128", nullptr},
      {"http://alice:p%40ss%2Fw%23rd%3F@127.0.0.1:3128", nullptr},
  };
  for (auto [text, error] : refused) {
    SCOPED_TRACE(text);
    auto parsed = ParseProxyUrl(text);
    if (error == nullptr) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
      continue;
    }
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, error);
  }
}

TEST(CheckPathSegments, RefusesWhatServersReadAsDotSegments) {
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
      // Decoded again and again.
      "/repos/%252e%252e",
      "/repos/a/%25252e./b",
      "/repos/%%32e./x",
      "/repos/..%252f",
      // ";" parameters, and what decodes to one, "?" or "#".
      "/repos/..;x/b",
      "/repos/.;/b",
      "/repos/..%3Bx",
      "/repos/..%3fx",
      "/repos/..%23",
      // What folds (NFKC) to dots, and to "/" between segments; overlong
      // UTF-8 read as what it spells.
      "/repos/\xef\xbc\x8e\xef\xbc\x8e/b",
      "/repos/%EF%BC%8E%EF%BC%8E",
      "/repos/.\xe2\x80\xa4",
      "/repos/\xef\xb9\x92",
      "/repos/alice/\xe2\x80\xa5/user",
      "/repos/alice/%E2%80%A5/user",
      "/repos/\xef\xb8\xb0",
      "/repos/%c0%ae%c0%ae/b",
      "/repos/a\xef\xbc\x8f..",
      // Trimmed of blanks and trailing dots, invisible characters dropped.
      "/repos/..%20",
      "/repos/.. ",
      "/repos/ ..",
      "/repos/..%C2%A0",
      "/repos/..%E3%80%80/b",
      "/repos/...",
      "/repos/a/. . .",
      "/repos/..%E2%80%8B",
      "/repos/.%EF%BB%BF.",
      "/repos/\xe2\x80\x8e..;x",
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    auto checked = CheckPathSegments(path);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message,
              "invalid path " + QuoteUrl(path) + ": \".\" and \"..\" segments are not allowed");
  }
  const std::pair<std::string_view, const char*> refusedBytes[] = {
      {"/repos/a\\b", "backslashes are not allowed"},
      {"/repos/..\\x", "backslashes are not allowed"},
      {"/repos/a%5Cb", "backslashes are not allowed"},
      {"/repos/a%5cb", "backslashes are not allowed"},
      {"/repos/a%255cb", "backslashes are not allowed"},
      {"/repos/a\xef\xbc\xbc", "backslashes are not allowed"},
      {"/repos/a%EF%B9%A8b", "backslashes are not allowed"},
      {"/repos/a%C1%9C", "backslashes are not allowed"},
      {"/repos/x;a\\b", "backslashes are not allowed"},
      {"/repos/a%00b", "NUL bytes are not allowed"},
      {"/repos/a%2500", "NUL bytes are not allowed"},
      {"/repos/a%C0%80", "NUL bytes are not allowed"},
      {"/repos/..%09", "control characters are not allowed"},
      {"/repos/a%0Ab", "control characters are not allowed"},
      {"/repos/a%7F", "control characters are not allowed"},
      {"/repos/a%C2%85", "control characters are not allowed"},
      {std::string_view("/repos/a\0b", 9), "NUL bytes are not allowed"},
  };
  for (auto [path, why] : refusedBytes) {
    SCOPED_TRACE(path);
    auto checked = CheckPathSegments(path);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, "invalid path " + QuoteUrl(path) + ": " + why);
  }
  const char* allowed[] = {
      "/repos/a/b",
      "/repos/a/..b",
      "/repos/a/b.",
      "/repos/a/..\xcc\x81",
      "/repos/a b",
      "/repos/a?x",
      "/repos/a#x",
      "/repos/a?/..",
      "/repos/a#/../b",
      "/repos/a//b",
      "/repos/a/%2",
      "/repos/a/%zz",
      "/repos/my.repo",
      "/repos/v1.2",
      "/repos/a/.x",
      "/repos/a;b",
      "/repos/100%",
      "/repos/%25zz",
      "/repos/a?\\x",
      "/repos/a/.\xef\xbc\x8ex",
      "/repos/caf\xc3\xa9",
      "",
      // Folds that leave more than dots and blanks, or none at all.
      "/repos/\xc2\xa8..",
      "/repos/\xe2\x92\x88",
      "/repos/%20",
      "/repos/a\xe2\x80\x8d"
      "b",
      "/repos/\xe2\x88\x95..",
      "/repos/%FF..",
  };
  for (const char* path : allowed) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(CheckPathSegments(path).has_value());
  }
}

}  // namespace
}  // namespace kavri::client
