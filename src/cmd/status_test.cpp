// The top-level status command run through the command tree in a fake world.
#include "cmd/status.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/command_case.h"

namespace kavri::cmd {
namespace {

using fakes::Case;
using fakes::Failure;
using fakes::Request;
using fakes::StoredConfig;

TEST(Status, ShowsTheHostAndWhetherTheTokenIsAccepted) {
  const std::string url = "https://kavri.test";
  const std::string ann = R"({"username": "ann"})";
  const Case cases[] = {
      {.name = "no file: the default host, no request",
       .args = {"status"},
       .config = std::nullopt,
       .out = "Host: " + std::string(config::DefaultHost) + "\nAuth: not logged in\n"},
      {.name = "empty token",
       .args = {"status"},
       .config = StoredConfig(url, ""),
       .out = "Host: " + url + "\nAuth: not logged in\n"},
      {.name = "token accepted, arguments ignored",
       .args = {"status", "extra", "words"},
       .config = StoredConfig(url, "tok"),
       .replies = {{200, ann}},
       .sent = {Request("GET", "/user", std::nullopt, url, "tok")},
       .out = "Host: " + url + "\nAuth: ann\n"},
      {.name = "token revoked",
       .args = {"status"},
       .config = StoredConfig(url, "old"),
       .replies = {{401, R"({"error": "revoked"})"}},
       .sent = {Request("GET", "/user", std::nullopt, url, "old")},
       .out = "Host: " + url + "\nAuth: token invalid (" +
              fakes::ServiceMessage(401, R"({"error": "revoked"})") + ")\n"},
      {.name = "undecodable user",
       .args = {"status"},
       .config = StoredConfig(url, "tok"),
       .replies = {{200, R"({"username": 7})"}},
       .sent = {Request("GET", "/user", std::nullopt, url, "tok")},
       .out = "Host: " + url +
              "\nAuth: token invalid (json: cannot read number into text field \"username\")\n"},
      {.name = "server unreachable",
       .args = {"status"},
       .config = StoredConfig(url, "tok"),
       .replies = {Failure{"connection refused"}},
       .sent = {Request("GET", "/user", std::nullopt, url, "tok")},
       .out = "Host: " + url + "\nAuth: token invalid (Get \"" + url +
              "/api/v1/user\": connection refused)\n"},
      {.name = "token without a host: the label alone, then the failed request",
       .args = {"status"},
       .config = StoredConfig("", "tok"),
       .out = "Host: \nAuth: token invalid (Get \"/api/v1/user\": unsupported protocol scheme "
              "\"\")\n"},
      {.name = "stored user information is neither sent nor shown",
       .args = {"status"},
       .config = StoredConfig("https://alice:s3cret@kavri.test", "tok"),
       .replies = {{200, ann}},
       .sent = {Request("GET", "/user", std::nullopt, url, "tok")},
       .out = "Host: " + url + "\nAuth: ann\n"},
      {.name = "stored user information is not shown when the request fails",
       .args = {"status"},
       .config = StoredConfig("alice:s3/cret@kavri.test", "tok"),
       .out = "Host: kavri.test\nAuth: token invalid (Get \"kavri.test/api/v1/user\": "
              "unsupported protocol scheme \"\")\n"},
  };
  fakes::Check(cases);
}

}  // namespace
}  // namespace kavri::cmd
