// The records the service returns, how their JSON members map to fields, and
// the request paths and addresses of the service.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "config/json.h"

namespace kavri::client {

/// A user account.
struct User {
  std::string ID;
  std::string Username;
  std::string DisplayName;

  static constexpr auto kFields = config::json::Fields<User>({
      {"id", &User::ID},
      {"username", &User::Username},
      {"display_name", &User::DisplayName},
  });
};

/// An organization.
struct Organization {
  std::string ID;
  std::string Name;
  std::string DisplayName;
  std::string Description;

  static constexpr auto kFields = config::json::Fields<Organization>({
      {"id", &Organization::ID},
      {"name", &Organization::Name},
      {"display_name", &Organization::DisplayName},
      {"description", &Organization::Description},
  });
};

/// One member of an organization.
struct OrgMember {
  std::string UserID;
  std::string Username;
  std::string Role;

  static constexpr auto kFields = config::json::Fields<OrgMember>({
      {"user_id", &OrgMember::UserID},
      {"username", &OrgMember::Username},
      {"role", &OrgMember::Role},
  });
};

/// An SSH public key of the user.
struct SSHKey {
  std::string ID;
  std::string Name;
  std::string KeyType;
  std::string Fingerprint;
  std::string CreatedAt;

  static constexpr auto kFields = config::json::Fields<SSHKey>({
      {"id", &SSHKey::ID},
      {"name", &SSHKey::Name},
      {"key_type", &SSHKey::KeyType},
      {"fingerprint", &SSHKey::Fingerprint},
      {"created_at", &SSHKey::CreatedAt},
  });
};

/// A repository. The optional fields are absent when their member is
/// missing or null, and present (possibly empty) for any JSON string.
struct Repository {
  std::string ID;
  std::optional<std::string> OwnerID;
  std::optional<std::string> OrgID;
  std::string OwnerUsername;
  std::string Name;
  std::string Description;
  std::string Visibility;  ///< "private", "public" or "link_only", as received
  std::optional<std::string> LinkToken;
  std::string DefaultBranch;
  std::string CreatedAt;
  std::optional<std::string> PushedAt;

  static constexpr auto kFields = config::json::Fields<Repository>({
      {"id", &Repository::ID},
      {"owner_id", &Repository::OwnerID},
      {"org_id", &Repository::OrgID},
      {"owner_username", &Repository::OwnerUsername},
      {"name", &Repository::Name},
      {"description", &Repository::Description},
      {"visibility", &Repository::Visibility},
      {"link_token", &Repository::LinkToken},
      {"default_branch", &Repository::DefaultBranch},
      {"created_at", &Repository::CreatedAt},
      {"pushed_at", &Repository::PushedAt},
  });
};

/// The body of an error response.
struct ErrorBody {
  std::string Error;

  static constexpr auto kFields = config::json::Fields<ErrorBody>({
      {"error", &ErrorBody::Error},
  });
};

/// Request paths, relative to BaseURL + "/api/v1". Inserted values are
/// placed as typed, without escaping; an owner/repo brings its own "/".
namespace paths {

inline constexpr std::string_view kUser = "/user";
inline constexpr std::string_view kUserOrgs = "/user/orgs";
inline constexpr std::string_view kOrgs = "/orgs";
inline constexpr std::string_view kRepos = "/repos";
inline constexpr std::string_view kSSHKeys = "/user/ssh-keys";

/// "/orgs/" + name
std::string Org(std::string_view name);
/// "/orgs/" + name + "/members"
std::string OrgMembers(std::string_view name);
/// "/orgs/" + org + "/repos"
std::string OrgRepos(std::string_view org);
/// "/repos/" + ownerRepo
std::string Repo(std::string_view ownerRepo);
/// "/repos/" + ownerRepo + "/forks"
std::string RepoForks(std::string_view ownerRepo);
/// "/user/ssh-keys/" + id
std::string SSHKey(std::string_view id);

}  // namespace paths

/// The clone address BaseURL + "/" + ownerRepo + ".git", for an owner/repo
/// argument or for OwnerUsername + "/" + Name. User information in BaseURL
/// is left out, here and in ShareURL: these addresses are shown and handed
/// to git, which would store it.
std::string CloneURL(std::string_view baseURL, std::string_view ownerRepo);

/// The share address BaseURL + "/" + owner + "/" + linkToken of a
/// link-only repository.
std::string ShareURL(std::string_view baseURL, std::string_view owner, std::string_view linkToken);

}  // namespace kavri::client
