/*
 * Keeps the sandbox's accounts, organizations, repositories and SSH keys in memory and answers API
 * calls with rendered JSON. Methods that serve a request hold mu_ throughout; helpers such as
 * RenameOwner, RepoList and AddRepo expect it to be held already. Users and organizations share
 * one set of names, owners_, and new records take their ids from one counter. Each repository
 * carries its rendered JSON, and each user's list is cached under the value of generation_, so a
 * change to a repository must render it again and raise that number. With a GitHost, the work on
 * disk comes before the change in memory.
 */
#include "store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <random>

#include "base/ascii.h"
#include "git_host.h"
#include "ssh_key.h"

namespace kavri::sandbox {
namespace {

using Json = nlohmann::ordered_json;

// SeedRepos picks from this list with i % 3, so its length must stay 3. The names are also spelled
// out in VisibilityError.
constexpr std::string_view kVisibilities[] = {"private", "public", "link_only"};
// GitHost::Create puts its first commit on "main", so the two must agree.
constexpr std::string_view kDefaultBranch = "main";

std::string Dump(const Json& json) {
  // Writes on one line. Bytes that are not valid UTF-8 are replaced, where the library's default
  // would throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends ,"key":"value" with the value escaped as JSON; the keys need none.
void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  // The leading comma means that this cannot write an object's first member; Render writes "id"
  // itself before calling it.
  out += ",\"";
  out += key;
  out += "\":\"";
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      ascii::AppendHex(out, u, 2);
    } else {
      out += c;  // stored texts are valid UTF-8: they came from JSON or are ours
    }
  }
  out += '"';
}

void AppendOptionalMember(std::string& out, std::string_view key,
                          const std::optional<std::string>& value) {
  // An absent value becomes null, which a client can tell from an empty text.
  if (value) {
    AppendMember(out, key, *value);
  } else {
    out += ",\"";
    out += key;
    out += "\":null";
  }
}

Reply Ok(int status, std::string json) {
  // The text is held by a shared pointer so that a reply can also carry the cached list of
  // RepoList without copying it.
  return Reply{status, std::make_shared<const std::string>(std::move(json))};
}

// The returned std::unexpected converts both to an ApiResult and to the result of a void check, so
// all of them refuse in the same way.
std::unexpected<ApiError> Refuse(int status, std::string message) {
  return std::unexpected(ApiError{status, std::move(message)});
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The text takes 20 characters and the terminator.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

std::string NewLinkToken() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; otherwise the system's random device fills the same 16 bytes.
  // Either way the token has two hexadecimal digits per byte, 32 in all.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(rd());
    }
  }
  std::string token;
  for (unsigned char b : bytes) {
    ascii::AppendHex(token, b, 2);
  }
  return token;
}

bool IsVisibility(std::string_view text) {
  return std::find(std::begin(kVisibilities), std::end(kVisibilities), text) !=
         std::end(kVisibilities);
}

// Refuses a request at its first unknown field, so that a misspelled one is reported and not
// silently ignored.
std::expected<void, ApiError> OnlyFields(const Fields& body,
                                         std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : body) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return Refuse(422, "unknown field: " + key);
    }
  }
  return {};
}

// A missing field and an empty one look the same here. Where the difference matters, callers ask
// the body directly, as UpdateOrg and AddKey do.
std::string Get(const Fields& body, const std::string& key) {
  auto it = body.find(key);
  return it == body.end() ? std::string() : it->second;
}

// `what` is the field's name for the message. With a GitHost, names become parts of paths on disk,
// so they must pass here before they are stored or handed to it.
std::expected<void, ApiError> CheckName(const std::string& what, const std::string& name) {
  if (name.empty()) {
    return Refuse(422, what + " is required");
  }
  if (!IsValidName(name)) {
    return Refuse(
        422, "invalid " + what + ": " + name + " (use 1 to 100 letters, digits, '.', '_' or '-')");
  }
  return {};
}

std::string VisibilityError(const std::string& visibility) {
  return "invalid visibility: " + visibility + " (must be private, public, or link_only)";
}

// Joins items that are already JSON; none gives "[]". The size counts two brackets and a comma per
// item, one more than needed: two items of 10 bytes reserve 24 and use 23. The pointers spare a
// copy of each item.
std::string JoinList(const std::vector<const std::string*>& items) {
  std::size_t size = 2;
  for (const auto* item : items) {
    size += item->size() + 1;
  }
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    out += *items[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace

// A null `git` means that nothing is kept on disk. Otherwise the GitHost must outlive the store,
// which holds only the pointer.
Store::Store(const GitHost* git) : git_(git) {}

std::expected<void, std::string> Store::AddToken(const std::string& token,
                                                 const std::string& username) {
  std::lock_guard lock(mu_);
  if (token.empty()) {
    return std::unexpected("empty token");
  }
  for (char c : token) {
    if (c <= ' ' || c == 0x7f) {
      return std::unexpected("token holds a blank or control character");
    }
  }
  if (!IsValidName(username)) {
    return std::unexpected("invalid user name: " + username);
  }
  if (tokens_.contains(token)) {
    return std::unexpected("token given twice");
  }
  // Several tokens may belong to one user: a name that is already known gives its id to the new
  // token, and only a new name makes a user.
  auto owner = owners_.find(username);
  Id uid = 0;
  if (owner != owners_.end()) {
    uid = owner->second.id;
  } else {
    uid = nextId_++;
    // The display name starts out equal to the user name; RenameUser relies on that to tell
    // whether it was ever set apart.
    users_.emplace(uid, User{uid, username, username});
    owners_.emplace(username, Owner{false, uid});
  }
  tokens_.emplace(token, uid);
  return {};
}

void Store::SeedRepos(std::size_t count) {
  std::lock_guard lock(mu_);
  if (users_.empty()) {
    return;
  }
  // Every seeded repository goes to the first entry of users_, so a token must have been added
  // before; without users nothing is seeded.
  const Owner owner{false, users_.begin()->first};
  const std::string createdAt = Now();
  reposByName_.reserve(reposByName_.size() + count);
  for (std::size_t i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    // Pads to six digits, 42 to "000042", so that the names sort by number up to 999999. Longer
    // numbers stay as they are.
    if (number.size() < 6) {
      number.insert(0, 6 - number.size(), '0');
    }
    // Goes round the three visibilities: 1 is public, 2 link-only, 3 private, 4 public again.
    std::string visibility(kVisibilities[i % 3]);
    // Seeded repositories have neither a push time nor Git data, even when a GitHost is set. The
    // false near the end is hasGit, which ForkRepo and DeleteRepo check before they touch the
    // disk.
    Repo repo{nextId_++,
              owner,
              "repo-" + number,
              "Seeded repository " + number +
                  " for list benchmarks, with a description of a typical length",
              visibility,
              visibility == "link_only" ? std::optional(NewLinkToken()) : std::nullopt,
              std::string(kDefaultBranch),
              createdAt,
              std::nullopt,
              false,
              {}};
    Insert(std::move(repo));
  }
  // Once for the whole batch is enough, since nobody can read a list while the lock is held.
  ++generation_;
  RepoList(owner.id);  // ready before the first request
}

std::optional<Id> Store::Authenticate(std::string_view token) const {
  // tokens_ no longer changes once requests are served: no lock needed.
  auto it = tokens_.find(std::string(token));
  if (it == tokens_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// ---- rendering ----

std::string Store::UserJson(const User& user) const {
  // Ids go out as strings here and in the other renderers. DeleteKey compares against the same
  // form.
  return Dump(Json{{"id", std::to_string(user.id)},
                   {"username", user.username},
                   {"display_name", user.displayName}});
}

std::string Store::OrgJson(const Org& org) const {
  return Dump(Json{{"id", std::to_string(org.id)},
                   {"name", org.name},
                   {"display_name", org.displayName},
                   {"description", org.description}});
}

std::string Store::KeyJson(const Key& key) const {
  return Dump(Json{{"id", std::to_string(key.id)},
                   {"name", key.name},
                   {"key_type", key.keyType},
                   {"fingerprint", key.fingerprint},
                   {"created_at", key.createdAt}});
}

// Repositories are rendered by hand: this runs for every seeded repository,
// and the list of 100,000 of them must stay quick to build.
void Store::Render(Repo& repo) const {
  // GetRepo and RepoList hand out this text as it is, so it must be made again after a change to
  // any field below or to the owner's name. The owner has to be stored already, because OwnerName
  // looks it up.
  const std::string id = std::to_string(repo.owner.id);
  std::string& out = repo.json;
  out.clear();
  out += "{\"id\":\"" + std::to_string(repo.id) + "\"";
  out += ",\"owner_id\":";
  // Exactly one of owner_id and org_id is set; the other is null.
  out += repo.owner.isOrg ? "null" : "\"" + id + "\"";
  out += ",\"org_id\":";
  out += repo.owner.isOrg ? "\"" + id + "\"" : "null";
  AppendMember(out, "owner_username", OwnerName(repo.owner));
  AppendMember(out, "name", repo.name);
  AppendMember(out, "description", repo.description);
  AppendMember(out, "visibility", repo.visibility);
  AppendOptionalMember(out, "link_token", repo.linkToken);
  AppendMember(out, "default_branch", repo.defaultBranch);
  AppendMember(out, "created_at", repo.createdAt);
  AppendOptionalMember(out, "pushed_at", repo.pushedAt);
  out += "}";
}

// Stores a repository under its id and its "owner/name" key. It leaves generation_ to the caller,
// which lets SeedRepos raise it once for many.
void Store::Insert(Repo repo) {
  Render(repo);
  reposByName_[OwnerName(repo.owner) + "/" + repo.name] = repo.id;
  Id id = repo.id;
  repos_.emplace(id, std::move(repo));
}

// ---- lookups and permissions ----

const std::string& Store::OwnerName(const Owner& owner) const {
  // at() throws for an unknown id, so an owner must stay stored as long as a repository refers to
  // it. The reference follows a later rename, since the name is changed in place.
  return owner.isOrg ? orgs_.at(owner.id).name : users_.at(owner.id).username;
}

// A user writes to their own repositories, and a member to those of the organization, whatever
// their role. The organization methods also use this as their test for membership.
bool Store::CanWrite(Id uid, const Owner& owner) const {
  if (!owner.isOrg) {
    return owner.id == uid;
  }
  const auto& members = orgs_.at(owner.id).members;
  return std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.uid == uid; });
}

bool Store::IsOrgOwner(Id uid, const Org& org) const {
  return std::any_of(org.members.begin(), org.members.end(),
                     [&](const Member& m) { return m.uid == uid && m.role == "owner"; });
}

// A link-only repository is reached by others through its share link only,
// never by its name.
bool Store::CanRead(Id uid, const Repo& repo) const {
  // Private and link-only repositories are treated alike here: only those who can write reach them
  // by name.
  return repo.visibility == "public" || CanWrite(uid, repo.owner);
}

Store::Repo* Store::FindRepo(std::string_view owner, std::string_view name) {
  // Valid names hold no slash, so one key cannot stand for two different pairs.
  auto it = reposByName_.find(std::string(owner) + "/" + std::string(name));
  return it == reposByName_.end() ? nullptr : &repos_.at(it->second);
}

const Store::Org* Store::FindOrg(std::string_view name) const {
  auto it = owners_.find(std::string(name));
  // Users are in owners_ as well, so a user's name is found but is no organization.
  if (it == owners_.end() || !it->second.isOrg) {
    return nullptr;
  }
  return &orgs_.at(it->second.id);
}

Store::Org* Store::FindOrg(std::string_view name) {
  // Casting const away is sound because this overload runs only on a store that is not const.
  return const_cast<Org*>(std::as_const(*this).FindOrg(name));
}

std::expected<Store::Repo*, ApiError> Store::ReadableRepo(Id uid, const std::string& owner,
                                                          const std::string& name) {
  Repo* repo = FindRepo(owner, name);
  // A repository that the caller may not see does not exist for them.
  if (repo == nullptr || !CanRead(uid, *repo)) {
    return Refuse(404, "repository not found: " + owner + "/" + name);
  }
  return repo;
}

bool Store::HasGitData(std::string_view owner, std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = reposByName_.find(std::string(owner) + "/" + std::string(name));
  // False for seeded repositories and when the store runs without a GitHost, as well as for
  // unknown names.
  return it != reposByName_.end() && repos_.at(it->second).hasGit;
}

// Gives an account or organization a new name, on disk and then in memory. The caller holds mu_,
// has checked `to` with CheckName, and has made sure that it differs from the current name, which
// would otherwise count as taken.
std::expected<void, ApiError> Store::RenameOwner(const Owner& owner, const std::string& from,
                                                 const std::string& to) {
  if (owners_.contains(to)) {
    return Refuse(409, "name already taken: " + to);
  }
  // Comes before any change to the maps, so that a refusal here leaves them as they were.
  if (git_ != nullptr) {
    if (auto moved = git_->RenameOwner(from, to); !moved) {
      return Refuse(500, "moving repositories: " + moved.error().message);
    }
  }
  owners_.erase(from);
  owners_.emplace(to, owner);
  if (owner.isOrg) {
    orgs_.at(owner.id).name = to;
  } else {
    users_.at(owner.id).username = to;
  }
  // The owner's name is part of each repository's JSON. Rendering has to follow the change of name
  // above, since Render reads it through OwnerName.
  for (auto& [id, repo] : repos_) {
    if (repo.owner.isOrg == owner.isOrg && repo.owner.id == owner.id) {
      reposByName_.erase(from + "/" + repo.name);
      reposByName_[to + "/" + repo.name] = id;
      Render(repo);
    }
  }
  ++generation_;
  return {};
}

// ---- accounts ----

ApiResult Store::GetUser(Id uid) {
  std::lock_guard lock(mu_);
  // at() expects an id that belongs to a user, as those from Authenticate do.
  return Ok(200, UserJson(users_.at(uid)));
}

ApiResult Store::RenameUser(Id uid, const Fields& body) {
  std::lock_guard lock(mu_);
  if (auto ok = OnlyFields(body, {"username"}); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string to = Get(body, "username");
  if (auto ok = CheckName("username", to); !ok) {
    return std::unexpected(ok.error());
  }
  User& user = users_.at(uid);
  // Asking for the present name succeeds without any change; RenameOwner would refuse it as taken.
  if (to != user.username) {
    // A copy, because RenameOwner overwrites user.username while it still needs the old name, and
    // the display name is compared with it afterwards.
    const std::string from = user.username;
    if (auto ok = RenameOwner(Owner{false, uid}, from, to); !ok) {
      return std::unexpected(ok.error());
    }
    // A display name that was still the user name moves along; one that differs is kept.
    if (user.displayName == from) {
      user.displayName = to;
    }
  }
  return Ok(200, UserJson(user));
}

// ---- organizations ----

ApiResult Store::ListUserOrgs(Id uid) {
  std::lock_guard lock(mu_);
  std::vector<std::string> items;
  for (const auto& [id, org] : orgs_) {
    if (CanWrite(uid, Owner{true, id})) {
      items.push_back(OrgJson(org));
    }
  }
  // Collected only once `items` is complete: a growing vector may move its strings and leave
  // earlier pointers dangling.
  std::vector<const std::string*> refs;
  for (const auto& item : items) {
    refs.push_back(&item);
  }
  return Ok(200, JoinList(refs));
}

ApiResult Store::CreateOrg(Id uid, const Fields& body) {
  std::lock_guard lock(mu_);
  if (auto ok = OnlyFields(body, {"name", "display_name", "description"}); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string name = Get(body, "name");
  if (auto ok = CheckName("name", name); !ok) {
    return std::unexpected(ok.error());
  }
  // Looks at users and organizations together, so an organization cannot take a user's name.
  if (owners_.contains(name)) {
    return Refuse(409, "name already taken: " + name);
  }
  std::string display = Get(body, "display_name");
  Id id = nextId_++;
  // An empty display name falls back to the name. The creator becomes the first owner, without
  // whom nobody could change the organization or add members.
  Org org{
      id, name, display.empty() ? name : display, Get(body, "description"), {Member{uid, "owner"}}};
  // Rendered before `org` is moved into the map.
  std::string json = OrgJson(org);
  orgs_.emplace(id, std::move(org));
  owners_.emplace(name, Owner{true, id});
  ++generation_;
  return Ok(201, std::move(json));
}

ApiResult Store::GetOrg(Id, const std::string& name) {
  std::lock_guard lock(mu_);
  // The caller's id is not used: every organization can be looked up by name, by members and
  // others alike.
  const Org* org = FindOrg(name);
  if (org == nullptr) {
    return Refuse(404, "organization not found: " + name);
  }
  return Ok(200, OrgJson(*org));
}

ApiResult Store::ListOrgMembers(Id, const std::string& name) {
  std::lock_guard lock(mu_);
  const Org* org = FindOrg(name);
  if (org == nullptr) {
    return Refuse(404, "organization not found: " + name);
  }
  Json list = Json::array();
  for (const auto& member : org->members) {
    list.push_back(Json{{"user_id", std::to_string(member.uid)},
                        {"username", users_.at(member.uid).username},
                        {"role", member.role}});
  }
  return Ok(200, Dump(list));
}

ApiResult Store::UpdateOrg(Id uid, const std::string& name, const Fields& body) {
  std::lock_guard lock(mu_);
  Org* org = FindOrg(name);
  if (org == nullptr) {
    return Refuse(404, "organization not found: " + name);
  }
  // Plain members can write to the organization's repositories but not change the organization
  // itself.
  if (!IsOrgOwner(uid, *org)) {
    return Refuse(403, "only an owner of " + name + " can change it");
  }
  if (auto ok = OnlyFields(body, {"name", "display_name", "description"}); !ok) {
    return std::unexpected(ok.error());
  }
  // The rename comes first, so an empty display_name in the same request falls back to the new
  // name. `org` stays valid, as its entry is changed in place.
  if (auto it = body.find("name"); it != body.end() && it->second != org->name) {
    if (auto ok = CheckName("name", it->second); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = RenameOwner(Owner{true, org->id}, org->name, it->second); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // Looked up with find and not Get, so that leaving the field out keeps the old value while an
  // empty one resets it.
  if (auto it = body.find("display_name"); it != body.end()) {
    org->displayName = it->second.empty() ? org->name : it->second;
  }
  if (auto it = body.find("description"); it != body.end()) {
    org->description = it->second;
  }
  return Ok(200, OrgJson(*org));
}

ApiResult Store::AddOrgMember(Id uid, const std::string& name, const Fields& body) {
  std::lock_guard lock(mu_);
  Org* org = FindOrg(name);
  if (org == nullptr) {
    return Refuse(404, "organization not found: " + name);
  }
  if (!IsOrgOwner(uid, *org)) {
    return Refuse(403, "only an owner of " + name + " can add members");
  }
  if (auto ok = OnlyFields(body, {"username", "role"}); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string username = Get(body, "username");
  auto owner = owners_.find(username);
  // The name of an organization gets the same answer as an unknown one: only users can be members.
  if (owner == owners_.end() || owner->second.isOrg) {
    return Refuse(404, "user not found: " + username);
  }
  std::string role = body.contains("role") ? body.at("role") : "member";
  if (role != "member" && role != "owner") {
    return Refuse(422, "invalid role: " + role + " (must be member or owner)");
  }
  Id memberId = owner->second.id;
  // Keeps each user at most once among the members, so nobody can have two roles.
  if (CanWrite(memberId, Owner{true, org->id})) {
    return Refuse(409, username + " is already a member of " + name);
  }
  org->members.push_back(Member{memberId, role});
  // The new member's list now includes the organization's repositories, so a cached one is out of
  // date.
  ++generation_;
  return Ok(
      201,
      Dump(Json{{"user_id", std::to_string(memberId)}, {"username", username}, {"role", role}}));
}

// ---- repositories ----

ApiResult Store::ListRepos(Id uid) {
  std::lock_guard lock(mu_);
  return Reply{200, RepoList(uid)};
}

// Returns the user's list, built again only when generation_ has moved since the cached one was
// made. A reply still being sent shares the older text, which lives on after the cache has dropped
// it.
std::shared_ptr<const std::string> Store::RepoList(Id uid) {
  auto& cached = lists_[uid];
  // A user's first request creates an entry with a null text, which counts as out of date at any
  // generation.
  if (cached.second == nullptr || cached.first != generation_) {
    std::vector<const std::string*> items;
    for (const auto& [id, repo] : repos_) {
      // Lists what the user can write to, so other people's public repositories do not appear.
      if (CanWrite(uid, repo.owner)) {
        items.push_back(&repo.json);
      }
    }
    cached = {generation_, std::make_shared<const std::string>(JoinList(items))};
  }
  return cached.second;
}

ApiResult Store::CreateRepo(Id uid, const std::optional<std::string>& orgName, const Fields& body) {
  std::lock_guard lock(mu_);
  Owner owner{false, uid};
  if (orgName) {
    const Org* org = FindOrg(*orgName);
    if (org == nullptr) {
      return Refuse(404, "organization not found: " + *orgName);
    }
    owner = Owner{true, org->id};
    // Any member may create repositories here, not just an owner.
    if (!CanWrite(uid, owner)) {
      return Refuse(403, "not a member of " + *orgName);
    }
  }
  if (auto ok = OnlyFields(body, {"name", "description", "visibility"}); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string name = Get(body, "name");
  if (auto ok = CheckName("name", name); !ok) {
    return std::unexpected(ok.error());
  }
  // Leaving the field out means private, but an empty value is kept and refused below.
  std::string visibility = body.contains("visibility") ? body.at("visibility") : "private";
  if (!IsVisibility(visibility)) {
    return Refuse(422, VisibilityError(visibility));
  }
  const std::string& ownerName = OwnerName(owner);
  if (FindRepo(ownerName, name) != nullptr) {
    return Refuse(409, "repository already exists: " + ownerName + "/" + name);
  }
  const std::string description = Get(body, "description");
  // Runs after all checks and before AddRepo, so a failure here leaves no record in memory.
  if (git_ != nullptr) {
    if (auto made = git_->Create(ownerName, name, description); !made) {
      return Refuse(500, "creating the Git repository: " + made.error().message);
    }
  }
  return AddRepo(owner, name, description, visibility, std::string(kDefaultBranch));
}

ApiResult Store::GetRepo(Id uid, const std::string& owner, const std::string& name) {
  std::lock_guard lock(mu_);
  auto repo = ReadableRepo(uid, owner, name);
  if (!repo) {
    return std::unexpected(repo.error());
  }
  // Passes a copy of the text, so a later change to the repository does not touch this reply.
  return Ok(200, (*repo)->json);
}

ApiResult Store::UpdateRepo(Id uid, const std::string& owner, const std::string& name,
                            const Fields& body) {
  std::lock_guard lock(mu_);
  auto found = ReadableRepo(uid, owner, name);
  if (!found) {
    return std::unexpected(found.error());
  }
  Repo& repo = **found;
  // Readable but not writable can only mean someone else's public repository; a hidden one has
  // already been answered with 404.
  if (!CanWrite(uid, repo.owner)) {
    return Refuse(403, "no permission to change " + owner + "/" + name);
  }
  if (auto ok = OnlyFields(body, {"visibility", "description"}); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto it = body.find("visibility"); it != body.end()) {
    // Refused before anything is assigned, so a request with a bad visibility does not change the
    // description either.
    if (!IsVisibility(it->second)) {
      return Refuse(422, VisibilityError(it->second));
    }
    // A share link lives as long as the repository stays link-only.
    if (it->second == "link_only" && repo.visibility != "link_only") {
      repo.linkToken = NewLinkToken();
    } else if (it->second != "link_only") {
      repo.linkToken.reset();
    }
    // Assigned after the token is settled, because the test above needs the old value. Link-only
    // to link-only keeps the token; going to private and back makes a new one.
    repo.visibility = it->second;
  }
  if (auto it = body.find("description"); it != body.end()) {
    repo.description = it->second;
  }
  Render(repo);
  // Visibility and description are part of the cached lists, so these must be built again.
  ++generation_;
  return Ok(200, repo.json);
}

ApiResult Store::ForkRepo(Id uid, const std::string& owner, const std::string& name,
                          const Fields& body) {
  std::lock_guard lock(mu_);
  // Being able to read the source is enough to fork it.
  auto found = ReadableRepo(uid, owner, name);
  if (!found) {
    return std::unexpected(found.error());
  }
  const Repo& source = **found;
  if (auto ok = OnlyFields(body, {"name", "org"}); !ok) {
    return std::unexpected(ok.error());
  }
  Owner target{false, uid};
  // An empty "org" counts as none, and the fork then goes to the caller.
  if (std::string orgName = Get(body, "org"); !orgName.empty()) {
    const Org* org = FindOrg(orgName);
    if (org == nullptr) {
      return Refuse(404, "organization not found: " + orgName);
    }
    target = Owner{true, org->id};
    if (!CanWrite(uid, target)) {
      return Refuse(403, "not a member of " + orgName);
    }
  }
  std::string forkName = Get(body, "name");
  if (forkName.empty()) {
    forkName = source.name;
  }
  if (auto ok = CheckName("name", forkName); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string& targetName = OwnerName(target);
  // Without a new name, forking one's own repository to oneself ends here, since the source
  // already holds that name.
  if (FindRepo(targetName, forkName) != nullptr) {
    return Refuse(409, "repository already exists: " + targetName + "/" + forkName);
  }
  if (git_ != nullptr) {
    // A source without Git data, such as a seeded one, leaves nothing to copy, so the fork starts
    // as a new repository with the source's description.
    auto made = source.hasGit
                    ? git_->Fork(OwnerName(source.owner), source.name, targetName, forkName)
                    : git_->Create(targetName, forkName, source.description);
    if (!made) {
      return Refuse(500, "creating the Git repository: " + made.error().message);
    }
  }
  // The fork takes over the source's visibility; if that is link-only, AddRepo gives it a token of
  // its own.
  return AddRepo(target, forkName, source.description, source.visibility, source.defaultBranch);
}

// The last step shared by CreateRepo and ForkRepo. The caller holds mu_, has checked the names and
// has already made the Git data, which is why hasGit and the push time depend only on git_.
ApiResult Store::AddRepo(const Owner& owner, const std::string& name,
                         const std::string& description, const std::string& visibility,
                         const std::string& defaultBranch) {
  const std::string now = Now();
  Repo repo{nextId_++,
            owner,
            name,
            description,
            visibility,
            visibility == "link_only" ? std::optional(NewLinkToken()) : std::nullopt,
            defaultBranch,
            now,
            git_ != nullptr ? std::optional(now) : std::nullopt,
            git_ != nullptr,
            {}};
  // Kept aside because `repo` is moved away; the JSON is then read from the stored record, where
  // Insert has rendered it.
  Id id = repo.id;
  Insert(std::move(repo));
  ++generation_;
  return Ok(201, repos_.at(id).json);
}

ApiResult Store::DeleteRepo(Id uid, const std::string& owner, const std::string& name) {
  std::lock_guard lock(mu_);
  auto found = ReadableRepo(uid, owner, name);
  if (!found) {
    return std::unexpected(found.error());
  }
  Repo& repo = **found;
  if (!CanWrite(uid, repo.owner)) {
    return Refuse(403, "no permission to delete " + owner + "/" + name);
  }
  // Seeded repositories have nothing on disk to remove.
  if (git_ != nullptr && repo.hasGit) {
    if (auto removed = git_->Remove(owner, name); !removed) {
      return Refuse(500, removed.error().message);
    }
  }
  // Both maps must lose the repository: a name left behind would lead FindRepo to an id that is
  // gone. `repo` is invalid after the second erase.
  reposByName_.erase(owner + "/" + name);
  repos_.erase(repo.id);
  ++generation_;
  return Reply{204, nullptr};
}

// ---- SSH keys ----

ApiResult Store::ListKeys(Id uid) {
  std::lock_guard lock(mu_);
  std::vector<std::string> items;
  for (const auto& [id, key] : keys_) {
    if (key.uid == uid) {
      items.push_back(KeyJson(key));
    }
  }
  // Again only after the last push_back, which could move the strings.
  std::vector<const std::string*> refs;
  for (const auto& item : items) {
    refs.push_back(&item);
  }
  return Ok(200, JoinList(refs));
}

ApiResult Store::AddKey(Id uid, const Fields& body) {
  std::lock_guard lock(mu_);
  if (auto ok = OnlyFields(body, {"name", "public_key"}); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string name = Get(body, "name");
  if (name.empty()) {
    return Refuse(422, "name is required");
  }
  // Tells a missing key from an empty one, which goes on to ParsePublicKey and is refused with its
  // reason.
  if (!body.contains("public_key")) {
    return Refuse(422, "public_key is required");
  }
  auto parsed = ParsePublicKey(body.at("public_key"));
  if (!parsed) {
    return Refuse(422, "invalid public key: " + parsed.error().message);
  }
  // Compares with the keys of all users, so one key cannot belong to two accounts. The fingerprint
  // ignores the name given to the key.
  for (const auto& [id, key] : keys_) {
    if (key.fingerprint == parsed->fingerprint) {
      return Refuse(409, "key is already in use");
    }
  }
  Id id = nextId_++;
  Key key{id, uid, name, parsed->type, parsed->fingerprint, Now()};
  std::string json = KeyJson(key);
  keys_.emplace(id, std::move(key));
  return Ok(201, std::move(json));
}

ApiResult Store::DeleteKey(Id uid, const std::string& id) {
  std::lock_guard lock(mu_);
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    // Compares the ids as text, so "abc" or "007" simply matches nothing and needs no parsing.
    // Someone else's key gets the same 404 as an unknown one.
    if (std::to_string(it->first) == id && it->second.uid == uid) {
      keys_.erase(it);
      return Reply{204, nullptr};
    }
  }
  return Refuse(404, "SSH key not found: " + id);
}

}  // namespace kavri::sandbox
