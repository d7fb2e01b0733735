// Account commands run through the command tree in a fake world.
#include "cmd/user.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/command_case.h"

namespace kavri::cmd {
namespace {

using fakes::Case;
using fakes::Request;

TEST(UserRename, Cases) {
  const Case cases[] = {
      {.name = "the service's name is shown",
       .args = {"user", "rename", "alice2"},
       .replies = {{200, R"({"id": "1", "username": "Alice2", "display_name": "A"})"}},
       .sent = {Request("PATCH", "/user", R"({"username":"alice2"})")},
       .out = "Username changed to: Alice2\n"},
      {.name = "the name is sent as JSON text",
       .args = {"user", "rename", "\xc3\xa9 \"q\"<"},
       .replies = {{200, R"({"username": "\u00e9 \"q\"<"})"}},
       .sent = {Request("PATCH", "/user", "{\"username\":\"\xc3\xa9 \\\"q\\\"\\u003c\"}")},
       .out = "Username changed to: \xc3\xa9 \"q\"<\n"},
      {.name = "an empty name is sent; a missing one prints as nothing",
       .args = {"user", "rename", ""},
       .replies = {{200, "{}"}},
       .sent = {Request("PATCH", "/user", R"({"username":""})")},
       .out = "Username changed to: \n"},
      {.name = "an error member",
       .args = {"user", "rename", "taken"},
       .replies = {{409, R"({"error": "name already taken: taken"})"}},
       .sent = {Request("PATCH", "/user", R"({"username":"taken"})")},
       .error = "name already taken: taken (HTTP 409)"},
      {.name = "an error page",
       .args = {"user", "rename", "x"},
       .replies = {{502, "<html>\r\n<p>bad gateway</p>\r\n</html>\r\n"}},
       .sent = {Request("PATCH", "/user", R"({"username":"x"})")},
       .error = "HTTP 502: <html>^M\n<p>bad gateway</p>^M\n</html>^M\n"},
      {.name = "an answer that does not decode",
       .args = {"user", "rename", "x"},
       .replies = {{200, R"({"username": ["x"]})"}},
       .sent = {Request("PATCH", "/user", R"({"username":"x"})")},
       .error = R"(json: cannot read array into text field "username")"},
      {.name = "two arguments",
       .args = {"user", "rename", "a", "b"},
       .error = "accepts 1 arg(s), received 2"},
      {.name = "a flag the command does not have",
       .args = {"user", "rename", "-f", "x"},
       .error = "unknown shorthand flag: 'f' in -f"},
  };
  fakes::Check(cases);
}

}  // namespace
}  // namespace kavri::cmd
