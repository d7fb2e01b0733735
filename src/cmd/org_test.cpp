// Organization commands run through the command tree in a fake world.
#include "cmd/org.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/command_case.h"

namespace kavri::cmd {
namespace {

using fakes::Case;
using fakes::Failure;
using fakes::Request;
using fakes::Sent;

const Sent kGetOrgs = Request("GET", "/user/orgs");
const Sent kGetAcme = Request("GET", "/orgs/acme");
const Sent kGetAcmeMembers = Request("GET", "/orgs/acme/members");

TEST(OrgList, Cases) {
  const Case cases[] = {
      {.name = "table in the order received; missing and null fields print as nothing",
       .args = {"org", "list", "ignored"},
       .replies = {{200, R"([
          {"id": "1", "name": "acme", "display_name": "Acme Corp", "description": "Main"},
          {"id": "2", "name": "r-and-d", "display_name": "Sölo Ünit", "description": ""},
          {"name": "ops", "display_name": null, "description": "Operations team", "x": 1}])"}},
       .sent = {kGetOrgs},
       .out = "NAME     DISPLAY NAME  DESCRIPTION\n"
              "acme     Acme Corp     Main\n"
              "r-and-d  Sölo Ünit     \n"
              "ops                    Operations team\n"},
      {.name = "empty array",
       .args = {"org", "list"},
       .replies = {{200, "[]"}},
       .sent = {kGetOrgs},
       .out = "No organizations.\n"},
      {.name = "without a stored token no credential is sent",
       .args = {"org", "list"},
       .config = R"({"host": "https://kavri.test"})",
       .replies = {{401, R"({"error": "login required"})"}},
       .sent = {Request("GET", "/user/orgs", std::nullopt, fakes::kTestHost, "")},
       .error = fakes::ServiceMessage(401, R"({"error": "login required"})")},
      {.name = "unknown flag",
       .args = {"org", "list", "--bogus"},
       .error = "unknown flag: --bogus"},
  };
  fakes::Check(cases);
}

TEST(OrgCreate, Cases) {
  const std::string plain = R"({"description":"","display_name":"acme","name":"acme"})";
  const Case cases[] = {
      {.name = "no flags: the name is the display name; the answer's name is printed",
       .args = {"org", "create", "acme"},
       .replies = {{201, R"({"id": "1", "name": "ACME", "display_name": "whatever"})"}},
       .sent = {Request("POST", "/orgs", plain)},
       .out = "Created organization: ACME\n"},
      {.name = "an empty display name counts as none",
       .args = {"org", "create", "acme", "--display-name", ""},
       .replies = {{201, R"({"name": "acme"})"}},
       .sent = {Request("POST", "/orgs", plain)},
       .out = "Created organization: acme\n"},
      {.name = "both flags, short description, flags around the name",
       .args = {"org", "create", "-d", "Main", "acme", "--display-name", "Acme Corp"},
       .replies = {{201, R"({"name": "acme"})"}},
       .sent = {Request("POST", "/orgs",
                        R"({"description":"Main","display_name":"Acme Corp","name":"acme"})")},
       .out = "Created organization: acme\n"},
      {.name = "long description with characters that JSON escapes",
       .args = {"org", "create", "--description=a<b & \"c\"\n", "acme"},
       .replies = {{201, R"({"name": "acme"})"}},
       .sent = {Request(
           "POST", "/orgs",
           R"({"description":"a\u003cb \u0026 \"c\"\n","display_name":"acme","name":"acme"})")},
       .out = "Created organization: acme\n"},
  };
  fakes::Check(cases);
}

TEST(OrgView, Cases) {
  const std::string acme =
      R"({"id": "1", "name": "acme", "display_name": "Acme Corp", "description": "Main"})";
  const std::string members = R"([{"user_id": "7", "username": "alice", "role": "owner"},
                                  {"user_id": "8", "username": "bob", "role": "member"}])";
  const std::string head = "acme (Acme Corp)\n  Main\n";
  const std::string memberLines = "\nMembers (2):\n  alice (owner)\n  bob (member)\n";
  const std::vector<Sent> both = {kGetAcme, kGetAcmeMembers};
  // 20000 empty members in 60 kB: far more memory as records than the body.
  std::string manyEmpty = "[{}";
  for (int i = 1; i < 20000; ++i)
    manyEmpty += ",{}";
  manyEmpty += "]";
  const Case cases[] = {
      {.name = "name, display name, description and members",
       .args = {"org", "view", "acme"},
       .replies = {{200, acme}, {200, members}},
       .sent = both,
       .out = head + memberLines},
      {.name = "display name equal to the name is not repeated",
       .args = {"org", "view", "acme"},
       .replies = {{200, R"({"name": "acme", "display_name": "acme", "description": "Main"})"},
                   {200, members}},
       .sent = both,
       .out = "acme\n  Main\n" + memberLines},
      {.name = "display name differing only in case is shown",
       .args = {"org", "view", "acme"},
       .replies = {{200, R"({"name": "acme", "display_name": "ACME"})"}, {200, "[]"}},
       .sent = both,
       .out = "acme (ACME)\n\nMembers (0):\n"},
      {.name = "no display name, no description, null members",
       .args = {"org", "view", "acme"},
       .replies = {{200, R"({"name": "acme", "display_name": ""})"}, {200, "null"}},
       .sent = both,
       .out = "acme\n\nMembers (0):\n"},
      {.name = "member fields missing",
       .args = {"org", "view", "acme"},
       .replies = {{200, acme}, {200, R"([{"username": "carol"}])"}},
       .sent = both,
       .out = head + "\nMembers (1):\n  carol ()\n"},
      {.name = "members refused by the service are left out",
       .args = {"org", "view", "acme"},
       .replies = {{200, acme}, {500, R"({"error": "boom"})"}},
       .sent = both,
       .out = head},
      {.name = "members that do not decode are left out",
       .args = {"org", "view", "acme"},
       .replies = {{200, acme}, {200, R"([{"user_id": 7}])"}},
       .sent = both,
       .out = head},
      {.name = "members beyond the list bound are left out",
       .args = {"org", "view", "acme"},
       .replies = {{200, acme}, {200, manyEmpty}},
       .sent = both,
       .out = head},
      {.name = "members as one object are left out",
       .args = {"org", "view", "acme"},
       .replies = {{200, acme}, {200, "{}"}},
       .sent = both,
       .out = head},
      {.name = "failed members exchange is left out",
       .args = {"org", "view", "acme"},
       .replies = {{200, R"({"name": "acme"})"}, Failure{"connection reset by peer"}},
       .sent = both,
       .out = "acme\n"},
      {.name = "organization that does not decode",
       .args = {"org", "view", "acme"},
       .replies = {{200, "[]"}},
       .sent = {kGetAcme},
       .error = "json: cannot read array into record"},
      {.name = "a slash in the name goes into the path unescaped",
       .args = {"org", "view", "a/b"},
       .replies = {{200, R"({"name": "a/b"})"}, {200, "[]"}},
       .sent = {Request("GET", "/orgs/a/b"), Request("GET", "/orgs/a/b/members")},
       .out = "a/b\n\nMembers (0):\n"},
  };
  fakes::Check(cases);
}

TEST(OrgRename, Cases) {
  const Case cases[] = {
      {.name = "prints the name that the service returns",
       .args = {"org", "rename", "acme", "acme2"},
       .replies = {{200, R"({"id": "1", "name": "Acme2"})"}},
       .sent = {Request("PATCH", "/orgs/acme", R"({"name":"acme2"})")},
       .out = "Organization renamed to: Acme2\n"},
      {.name = "a slash in the current name goes into the path unescaped",
       .args = {"org", "rename", "x/y", "z"},
       .replies = {{200, R"({"name": "z"})"}},
       .sent = {Request("PATCH", "/orgs/x/y", R"({"name":"z"})")},
       .out = "Organization renamed to: z\n"},
  };
  fakes::Check(cases);
}

}  // namespace
}  // namespace kavri::cmd
