#include "client/proxy_rules.h"

#include <gtest/gtest.h>

namespace kavri::client {
namespace {

TEST(ProxyRulesTest, HeadEnd) {
  EXPECT_EQ(HeadEnd("HTTP/1.1 200 OK\r\n\r\nrest"), 19u);
  EXPECT_EQ(HeadEnd("HTTP/1.1 200 OK\n\nrest"), 17u);
  EXPECT_EQ(HeadEnd("HTTP/1.1 200 OK\r\nA: b\r\n"), std::string_view::npos);
}

TEST(ProxyRulesTest, TunnelRequestCarriesNothingOfTheService) {
  const std::string head =
      "CONNECT git.test:8443 HTTP/1.1\r\n"
      "Host: git.test:8443\r\n"
      "Authorization: Bearer secret-token\r\n"
      "Content-Type: application/json\r\n"
      "Cookie: a=b\r\n"
      "User-Agent: kavri/1\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "\r\n";
  auto clean = CleanConnect(head, "git.test:8443", "");
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_EQ(*clean,
            "CONNECT git.test:8443 HTTP/1.1\r\nHost: git.test:8443\r\nUser-Agent: kavri/1\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");

  // The URL's credentials are added, unless the library answers a challenge itself.
  auto withBasic = CleanConnect(head, "git.test:8443", "Basic dTpw");
  ASSERT_TRUE(withBasic);
  EXPECT_NE(withBasic->find("Proxy-Authorization: Basic dTpw\r\n\r\n"), std::string::npos);
  auto own = CleanConnect("CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: NTLM abc\r\n\r\n",
                          "h:443", "Basic dTpw");
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: NTLM abc\r\n\r\n");

  // Anything but a tunnel to the expected place is refused.
  for (const char* other : {"GET / HTTP/1.1\r\n\r\n", "CONNECT evil.test:443 HTTP/1.1\r\n\r\n",
                            "CONNECT git.test:84430 HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(CleanConnect(other, "git.test:8443", ""));
  }
}

TEST(ProxyRulesTest, OriginFormRequest) {
  const std::string head =
      "GET http://multi.test:8080/api/v1/repos?page=2 HTTP/1.1\r\n"
      "Host: multi.test:8080\r\n"
      "Authorization: Bearer t\r\n"
      "Proxy-Connection: Keep-Alive\r\n\r\n";
  auto direct = OriginFormRequest(head, "multi.test:8080");
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(*direct,
            "GET /api/v1/repos?page=2 HTTP/1.1\r\nHost: multi.test:8080\r\n"
            "Authorization: Bearer t\r\n\r\n");
  EXPECT_EQ(*OriginFormRequest("GET http://h:80 HTTP/1.1\r\n\r\n", "h:80"),
            "GET / HTTP/1.1\r\n\r\n");
  for (const char* other : {"GET http://h:8080.evil/ HTTP/1.1\r\n\r\n",
                            "GET http://other:8080/ HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(OriginFormRequest(other, "h:8080"));
  }
}

TEST(ProxyRulesTest, ProxyReply) {
  auto reply = ParseProxyReply(
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Negotiate\r\n"
      "Proxy-Authenticate: NTLM\r\n"
      "proxy-authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 12\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 407);
  EXPECT_EQ(reply->bodyLength, 12u);
  EXPECT_FALSE(reply->closes);
  EXPECT_EQ(reply->schemes, (std::vector<std::string>{"Negotiate", "NTLM", "Basic"}));

  EXPECT_TRUE(ParseProxyReply("HTTP/1.0 200 Connection established\r\n\r\n")->closes);
  EXPECT_TRUE(ParseProxyReply("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n")->closes);
  for (const char* bad : {"SSH-2.0-x\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n",
                          "HTTP/1.1 200\r\n"
                          "Content-Length: -1\r\n\r\n",
                          "\x16\x03\x01\r\n\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseProxyReply(bad));
  }
}

TEST(ProxyRulesTest, BasicCredentials) {
  EXPECT_EQ(BasicCredentials("http://proxy:3128"), "");
  // "Aladdin:open sesame", the password escaped as the README asks.
  EXPECT_EQ(BasicCredentials("http://Aladdin:open%20sesame@proxy:3128"),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(BasicCredentials("u:p%40x@proxy:3128"), "Basic dTpwQHg=");
  EXPECT_EQ(BasicCredentials("http://u@proxy:3128"), "Basic dTo=");
}

TEST(ProxyRulesTest, SignInOnlyOnceAndOnlyWithWindowsSchemes) {
  struct Case {
    std::vector<std::string> offered;
    bool already;
    ProxySignIn want;
  } cases[] = {
      {{"Negotiate", "NTLM"}, false, ProxySignIn::kUseLogon},
      {{"Basic", "ntlm"}, false, ProxySignIn::kUseLogon},
      {{"Negotiate"}, true, ProxySignIn::kFail},
      {{"Basic realm"}, false, ProxySignIn::kFail},
      {{"Digest"}, false, ProxySignIn::kFail},
      {{}, false, ProxySignIn::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered));
    EXPECT_EQ(DecideProxySignIn(c.offered, c.already), c.want);
  }
}

TEST(ProxyRulesTest, ProxyLists) {
  using L = std::vector<ProxyChoice>;
  struct Case {
    const char* list;
    const char* scheme;
    L want;
  } cases[] = {
      {"PROXY a:1; PROXY b:2; DIRECT", "https", L{"a:1", "b:2", ""}},
      {"DIRECT", "https", L{""}},
      {"SOCKS s:1080; PROXY a:1", "https", L{"a:1"}},
      {"SOCKS s:1080", "https", L{}},
      {"proxy a:1;direct", "http", L{"a:1", ""}},
      {"a:3128", "https", L{"a:3128"}},
      {"http=h:80;https=s:443", "https", L{"s:443"}},
      {"http=h:80 https=s:443", "http", L{"h:80"}},
      {"ftp=f:21", "https", L{}},
      {"http://a:3128 b:1", "http", L{"a:3128", "b:1"}},
      {"", "https", L{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(ParseProxyList(c.list, c.scheme), c.want);
  }
}

TEST(ProxyRulesTest, Exceptions) {
  struct Case {
    const char* bypass;
    const char* host;
    bool want;
  } cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "git.corp.test", false},
      {"<local>", "::1", false},
      {"*.corp.test", "git.corp.test", true},
      {"*.corp.test", "corp.test", false},
      {"*.CORP.test", "git.corp.test", true},
      {"git.corp.test", "git.corp.test", true},
      {"git.corp.test", "xgit.corp.test", false},
      {"10.*;192.168.*", "10.1.2.3", true},
      {"10.*, 192.168.*", "192.168.0.1", true},
      {"10.*", "110.1.2.3", false},
      {"*", "anything.test", true},
      {"", "anything.test", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bypass) + " / " + c.host);
    EXPECT_EQ(Bypasses(c.bypass, c.host), c.want);
  }
}

}  // namespace
}  // namespace kavri::client
