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
      {.name = "an answer that does not decode",
       .args = {"user", "rename", "x"},
       .replies = {{200, R"({"username": ["x"]})"}},
       .sent = {Request("PATCH", "/user", R"({"username":"x"})")},
       .error = R"(json: cannot read array into text field "username")"},
      {.name = "a flag the command does not have",
       .args = {"user", "rename", "-f", "x"},
       .error = "unknown shorthand flag: 'f' in -f"},
  };
  fakes::Check(cases);
}

}  // namespace
}  // namespace kavri::cmd
