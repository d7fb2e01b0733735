/*
 * Joins request paths and user-facing addresses from their parts, the longer paths building on Org
 * and Repo; in the addresses, the base URL first passes through WithoutUserinfo.
 */
#include "client/records.h"

#include "client/url.h"

namespace kavri::client {

namespace paths {

std::string Org(std::string_view name) {
  return "/orgs/" + std::string(name);
}

std::string OrgMembers(std::string_view name) {
  return Org(name) + "/members";
}

std::string OrgRepos(std::string_view org) {
  return Org(org) + "/repos";
}

std::string Repo(std::string_view ownerRepo) {
  return "/repos/" + std::string(ownerRepo);
}

std::string RepoForks(std::string_view ownerRepo) {
  return Repo(ownerRepo) + "/forks";
}

std::string SSHKey(std::string_view id) {
  return std::string(kSSHKeys) + "/" + std::string(id);
}

}  // namespace paths

std::string CloneURL(std::string_view baseURL, std::string_view ownerRepo) {
  return WithoutUserinfo(baseURL) + "/" + std::string(ownerRepo) + ".git";
}

std::string ShareURL(std::string_view baseURL, std::string_view owner, std::string_view linkToken) {
  return WithoutUserinfo(baseURL) + "/" + std::string(owner) + "/" + std::string(linkToken);
}

}  // namespace kavri::client
