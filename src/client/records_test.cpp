/*
 * Checks that the kFields tables of the records map JSON members to the right fields, and that the
 * path and address helpers join their arguments unchanged. The record tests feed literal JSON to
 * config::json::Read and compare the fields, or just whether the read succeeded.
 */
#include "client/records.h"

#include <gtest/gtest.h>

namespace kavri::client {
namespace {

TEST(Records, ReadEveryMember) {
  User user;
  // "USERNAME" must still fill Username, as member names match without regard to case, and the
  // unknown "extra" is skipped although its value is an array.
  ASSERT_TRUE(config::json::Read(
      R"({"id":"u1","USERNAME":"alice","display_name":"Alice","extra":[1]})", user));
  EXPECT_EQ(user.ID, "u1");
  EXPECT_EQ(user.Username, "alice");
  EXPECT_EQ(user.DisplayName, "Alice");

  Organization org;
  ASSERT_TRUE(config::json::Read(
      R"({"id":"o1","name":"acme","display_name":"Acme","description":"d"})", org));
  EXPECT_EQ(org.Name, "acme");
  EXPECT_EQ(org.DisplayName, "Acme");
  EXPECT_EQ(org.Description, "d");

  std::vector<OrgMember> members;
  ASSERT_TRUE(
      config::json::Read(R"([{"user_id":"u1","username":"alice","role":"owner"}])", members));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].UserID, "u1");
  EXPECT_EQ(members[0].Role, "owner");

  SSHKey key;
  ASSERT_TRUE(config::json::Read(
      R"({"id":"7","name":"laptop","key_type":"ssh-ed25519","fingerprint":"SHA256:x","created_at":"t"})",
      key));
  EXPECT_EQ(key.ID, "7");
  EXPECT_EQ(key.KeyType, "ssh-ed25519");
  EXPECT_EQ(key.Fingerprint, "SHA256:x");
  EXPECT_EQ(key.CreatedAt, "t");

  Repository repo;
  ASSERT_TRUE(
      config::json::Read(R"({"id":"r1","owner_id":"u1","org_id":"o1","owner_username":"alice",
      "name":"tools","description":"d","visibility":"link_only","link_token":"abc",
      "default_branch":"main","created_at":"c","pushed_at":"p"})",
                         repo));
  EXPECT_EQ(repo.ID, "r1");
  // An optional compared with a string is equal only if it holds that value, so these lines check
  // presence as well.
  EXPECT_EQ(repo.OwnerID, "u1");
  EXPECT_EQ(repo.OrgID, "o1");
  EXPECT_EQ(repo.OwnerUsername, "alice");
  EXPECT_EQ(repo.Name, "tools");
  EXPECT_EQ(repo.Visibility, "link_only");
  EXPECT_EQ(repo.LinkToken, "abc");
  EXPECT_EQ(repo.DefaultBranch, "main");
  EXPECT_EQ(repo.CreatedAt, "c");
  EXPECT_EQ(repo.PushedAt, "p");
}

TEST(Records, OptionalFieldsAreAbsentOnlyWhenMissingOrNull) {
  struct Case {
    const char* json;
    std::optional<std::string> linkToken;
  };
  // An empty string is a present value, distinct from null. When a member is repeated the later
  // one wins, so the null clears the "t" read before it.
  const Case cases[] = {
      {R"({"name":"x"})", std::nullopt},
      {R"({"link_token":null})", std::nullopt},
      {R"({"link_token":""})", ""},
      {R"({"link_token":"t","link_token":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Repository repo;
    ASSERT_TRUE(config::json::Read(c.json, repo));
    EXPECT_EQ(repo.LinkToken, c.linkToken);
    EXPECT_FALSE(repo.PushedAt.has_value());
    EXPECT_FALSE(repo.OwnerID.has_value());
  }
}

// Starts from a fresh record on each call, so one input cannot affect the next.
template <class R>
bool Reads(std::string_view input) {
  R record;
  return config::json::Read(input, record).has_value();
}

TEST(Records, ANonTextMemberFailsTheWholeRead) {
  for (const char* input : {R"({"id":1})", R"({"id":true})", R"({"id":{}})"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(Reads<User>(input));
    EXPECT_FALSE(Reads<Organization>(input));
    EXPECT_FALSE(Reads<SSHKey>(input));
    EXPECT_FALSE(Reads<Repository>(input));
  }
  // OrgMember has no "id" member, so the inputs above would not test it; it needs a wrong type in
  // "user_id".
  EXPECT_FALSE(Reads<OrgMember>(R"({"user_id":1})"));
  // Being optional covers a missing or null member, not one of the wrong type.
  EXPECT_FALSE(Reads<Repository>(R"({"link_token":5})"));
}

TEST(Records, ListsTakeArraysOrNull) {
  struct Case {
    const char* json;
    bool ok;
    std::size_t size;
  };
  const Case cases[] = {
      {"null", true, 0},
      {"[]", true, 0},
      {R"([{"name":"a"},{"name":"b"}])", true, 2},
      {R"({"name":"a"})", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Starts with three elements, so a size of 0 for null or [], or 2 for two objects, shows that
    // Read replaces the old content instead of appending.
    std::vector<Repository> list(3);
    EXPECT_EQ(config::json::Read(c.json, list).has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(list.size(), c.size);
    }
  }
}

TEST(Records, PathsAndAddressesKeepArgumentsAsTyped) {
  EXPECT_EQ(paths::Org("acme"), "/orgs/acme");
  EXPECT_EQ(paths::OrgMembers("acme"), "/orgs/acme/members");
  EXPECT_EQ(paths::OrgRepos("acme"), "/orgs/acme/repos");
  EXPECT_EQ(paths::Repo("alice/tools"), "/repos/alice/tools");
  EXPECT_EQ(paths::RepoForks("alice/a b#c"), "/repos/alice/a b#c/forks");
  EXPECT_EQ(paths::SSHKey("7"), "/user/ssh-keys/7");
  EXPECT_EQ(CloneURL("https://kavri.dev/", "alice/tools"), "https://kavri.dev//alice/tools.git");
  EXPECT_EQ(ShareURL("https://kavri.dev", "alice", "abc"), "https://kavri.dev/alice/abc");
}

// Userinfo is cut up to the "@" even with a "/" in the password, without a scheme, or with a user
// name alone; the port 8080 stays.
TEST(Records, AddressesLeaveOutUserinfo) {
  EXPECT_EQ(CloneURL("https://alice:s3/cret@h/", "bob/tools"), "https://h//bob/tools.git");
  EXPECT_EQ(CloneURL("alice:s3cret@h:8080", "bob/tools"), "h:8080/bob/tools.git");
  EXPECT_EQ(ShareURL("https://alice@h", "bob", "abc"), "https://h/bob/abc");
}

}  // namespace
}  // namespace kavri::client
