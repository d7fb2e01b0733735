// The service's state, kept in memory: accounts, organizations, repositories
// and SSH keys, and the answer of every API call as a status and JSON text.
// Thread-safe: every call takes one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavri::sandbox {

class GitHost;

using Id = std::int64_t;

/// A refused call: the HTTP status and the text of the "error" member.
struct ApiError {
  int status;
  std::string message;
};

/// A successful answer; `json` is null for an answer without a body.
struct Reply {
  int status = 200;
  std::shared_ptr<const std::string> json;
};

using ApiResult = std::expected<Reply, ApiError>;

/// The members of a request body, a JSON object of strings.
using Fields = std::map<std::string, std::string>;

class Store {
 public:
  /// `git` keeps a bare repository for every repository created or forked;
  /// without it (null) repositories have no Git data.
  explicit Store(const GitHost* git);

  /// Accepts `token` for `username`, creating the account on first sight.
  /// Call before serving. Fails with a reason for a bad or repeated token.
  std::expected<void, std::string> AddToken(const std::string& token, const std::string& username);

  /// Gives the first account `count` repositories without Git data, for
  /// benchmarks. Call before serving.
  void SeedRepos(std::size_t count);

  /// The account of a bearer token.
  std::optional<Id> Authenticate(std::string_view token) const;

  ApiResult GetUser(Id uid);
  ApiResult RenameUser(Id uid, const Fields& body);
  ApiResult ListUserOrgs(Id uid);
  ApiResult CreateOrg(Id uid, const Fields& body);
  ApiResult GetOrg(Id uid, const std::string& name);
  ApiResult ListOrgMembers(Id uid, const std::string& name);
  ApiResult UpdateOrg(Id uid, const std::string& name, const Fields& body);
  /// Adds an account to an organization; only its owners may.
  ApiResult AddOrgMember(Id uid, const std::string& name, const Fields& body);
  ApiResult ListRepos(Id uid);
  /// Creates a repository of the caller, or of organization `org` when given.
  ApiResult CreateRepo(Id uid, const std::optional<std::string>& org, const Fields& body);
  ApiResult GetRepo(Id uid, const std::string& owner, const std::string& name);
  ApiResult UpdateRepo(Id uid, const std::string& owner, const std::string& name,
                       const Fields& body);
  ApiResult ForkRepo(Id uid, const std::string& owner, const std::string& name, const Fields& body);
  ApiResult DeleteRepo(Id uid, const std::string& owner, const std::string& name);
  ApiResult ListKeys(Id uid);
  ApiResult AddKey(Id uid, const Fields& body);
  ApiResult DeleteKey(Id uid, const std::string& id);

  /// True when owner/name exists and has Git data to serve.
  bool HasGitData(std::string_view owner, std::string_view name) const;

 private:
  struct User {
    Id id;
    std::string username;
    std::string displayName;
  };
  struct Member {
    Id uid;
    std::string role;
  };
  struct Org {
    Id id;
    std::string name;
    std::string displayName;
    std::string description;
    std::vector<Member> members;
  };
  /// An account or an organization: they share one name space.
  struct Owner {
    bool isOrg;
    Id id;
  };
  struct Repo {
    Id id;
    Owner owner;
    std::string name;
    std::string description;
    std::string visibility;
    std::optional<std::string> linkToken;
    std::string defaultBranch;
    std::string createdAt;
    std::optional<std::string> pushedAt;
    bool hasGit;
    std::string json;  ///< the record as sent, kept current by Render
  };
  struct Key {
    Id id;
    Id uid;
    std::string name;
    std::string keyType;
    std::string fingerprint;
    std::string createdAt;
  };

  const std::string& OwnerName(const Owner& owner) const;
  bool CanWrite(Id uid, const Owner& owner) const;
  bool CanRead(Id uid, const Repo& repo) const;
  Repo* FindRepo(std::string_view owner, std::string_view name);
  const Org* FindOrg(std::string_view name) const;
  bool IsOrgOwner(Id uid, const Org& org) const;
  Org* FindOrg(std::string_view name);
  std::expected<Repo*, ApiError> ReadableRepo(Id uid, const std::string& owner,
                                              const std::string& name);
  std::expected<void, ApiError> RenameOwner(const Owner& owner, const std::string& from,
                                            const std::string& to);
  void Render(Repo& repo) const;
  /// The JSON list of the repositories of `uid`, cached until the next change.
  std::shared_ptr<const std::string> RepoList(Id uid);
  void Insert(Repo repo);
  /// Records a new repository (its Git data already made) and answers 201 with it.
  ApiResult AddRepo(const Owner& owner, const std::string& name, const std::string& description,
                    const std::string& visibility, const std::string& defaultBranch);
  std::string UserJson(const User& user) const;
  std::string OrgJson(const Org& org) const;
  std::string KeyJson(const Key& key) const;

  const GitHost* git_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Id> tokens_;  // fixed once serving starts
  std::map<Id, User> users_;
  std::map<Id, Org> orgs_;
  std::map<Id, Repo> repos_;  // in creation order
  std::map<Id, Key> keys_;
  std::unordered_map<std::string, Owner> owners_;    // by name
  std::unordered_map<std::string, Id> reposByName_;  // by "owner/name"
  Id nextId_ = 1;
  // The repository list of each account, rebuilt when `generation_` moved on.
  std::uint64_t generation_ = 0;
  std::unordered_map<Id, std::pair<std::uint64_t, std::shared_ptr<const std::string>>> lists_;
};

}  // namespace kavri::sandbox
