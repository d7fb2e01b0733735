#include "cmd/repo.h"

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "client/url.h"
#include "cmd/list.h"
#include "config/json.h"
#include "console/output.h"

namespace kavri::cmd {
namespace {

using client::Repository;
using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;
using cmdline::FlagType;
using platform::World;

constexpr std::string_view kLinkOnly = "link_only";

std::string FullName(const Repository& repo) {
  return repo.OwnerUsername + "/" + repo.Name;
}

std::string CloneLine(const client::Client& api, const Repository& repo, std::string_view indent) {
  return std::string(indent) + "Clone: git clone " + client::CloneURL(api.BaseURL, FullName(repo)) +
         "\n";
}

constexpr FlagEntry kDescriptionFlag = {
    .name = "description", .shorthand = 'd', .usage = "Repository description"};
constexpr FlagEntry kVisibilityFlag = {.name = "visibility",
                                       .shorthand = 'v',
                                       .defaultText = "private",
                                       .usage = "Visibility: private, link_only, public"};
constexpr FlagEntry kCreateOrgFlag = {
    .name = "org", .shorthand = 'o', .usage = "Create under organization"};
constexpr FlagEntry kForkNameFlag = {
    .name = "name", .shorthand = 'n', .usage = "Name for the forked repository"};
constexpr FlagEntry kForkOrgFlag = {
    .name = "org", .shorthand = 'o', .usage = "Fork to organization"};
constexpr FlagEntry kYesFlag = {
    .name = "yes", .type = FlagType::kBool, .usage = "Skip confirmation"};

constexpr FlagEntry kCreateFlags[] = {kDescriptionFlag, kVisibilityFlag, kCreateOrgFlag};
constexpr FlagEntry kForkFlags[] = {kForkNameFlag, kForkOrgFlag};
constexpr FlagEntry kDeleteFlags[] = {kYesFlag};

Status RunList(const World& world, Command&, const std::vector<std::string>&) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  return PrintList<Repository>(
      world, api, client::paths::kRepos, "NAME\tVISIBILITY\tDESCRIPTION\n", "No repositories.",
      [](const Repository& repo, std::string& line) {
        line.append(repo.OwnerUsername).append("/").append(repo.Name);
        line.append("\t").append(repo.Visibility).append("\t").append(repo.Description);
        line.append("\n");
      });
}

Status RunCreate(const World& world, Command& cmd, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  const std::string& org = cmd.Text(kCreateOrgFlag);
  config::json::TextMap body{{"description", cmd.Text(kDescriptionFlag)},
                             {"name", args[0]},
                             {"visibility", cmd.Text(kVisibilityFlag)}};
  std::string path =
      org.empty() ? std::string(client::paths::kRepos) : client::paths::OrgRepos(org);
  Repository repo;
  KAVRI_TRY(api.Post(path, body, repo));
  console::Print(world.out, "Created " + FullName(repo) + " (" + repo.Visibility + ")\n" +
                                CloneLine(api, repo, ""));
  return {};
}

Status RunView(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  Repository repo;
  KAVRI_TRY(api.Get(client::paths::Repo(args[0]), repo));
  std::string out = FullName(repo) + "\n";
  if (!repo.Description.empty()) {
    out += "  " + repo.Description + "\n";
  }
  out += "  Visibility: " + repo.Visibility + "\n";
  out += "  Branch: " + repo.DefaultBranch + "\n";
  out += CloneLine(api, repo, "  ");
  console::Print(world.out, out);
  return {};
}

Status RunClone(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  KAVRI_TRY(client::CheckPathSegments(args[0]));
  return world.process.RunProgram("git", {"clone", client::CloneURL(api.BaseURL, args[0])});
}

Status RunSetVisibility(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  const std::string& visibility = args[1];
  if (visibility != "private" && visibility != "public" && visibility != kLinkOnly) {
    return Fail("invalid visibility: " + visibility + " (must be private, public, or link_only)");
  }
  Repository repo;
  KAVRI_TRY(api.Patch(client::paths::Repo(args[0]), {{"visibility", visibility}}, repo));
  std::string out = FullName(repo) + " visibility set to " + repo.Visibility + "\n";
  if (repo.Visibility == kLinkOnly && repo.LinkToken) {
    out +=
        "Share URL: " + client::ShareURL(api.BaseURL, repo.OwnerUsername, *repo.LinkToken) + "\n";
  }
  console::Print(world.out, out);
  return {};
}

Status RunLink(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  Repository repo;
  KAVRI_TRY(api.Get(client::paths::Repo(args[0]), repo));
  if (repo.Visibility != kLinkOnly) {
    return Fail(FullName(repo) + " is not a link-only repository (visibility: " + repo.Visibility +
                ")");
  }
  if (!repo.LinkToken) {
    return Fail("no link token found for " + FullName(repo));
  }
  console::PrintLine(world.out, client::ShareURL(api.BaseURL, repo.OwnerUsername, *repo.LinkToken));
  return {};
}

Status RunFork(const World& world, Command& cmd, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  config::json::TextMap body;
  if (const std::string& name = cmd.Text(kForkNameFlag); !name.empty()) {
    body["name"] = name;
  }
  if (const std::string& org = cmd.Text(kForkOrgFlag); !org.empty()) {
    body["org"] = org;
  }
  Repository repo;
  KAVRI_TRY(api.Post(client::paths::RepoForks(args[0]), body, repo));
  console::Print(world.out, "Forked to " + FullName(repo) + "\n" + CloneLine(api, repo, ""));
  return {};
}

Status RunDelete(const World& world, Command& cmd, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  const std::string& ref = args[0];
  if (!cmd.Bool(kYesFlag)) {
    console::Print(world.out, "Delete " + ref + "? This cannot be undone. Use --yes to confirm.\n");
    return {};
  }
  KAVRI_TRY(api.Delete(client::paths::Repo(ref)));
  console::Print(world.out, "Deleted " + ref + "\n");
  return {};
}

constexpr CommandEntry kRepo = {.usage = "repo", .summary = "Manage repositories"};

constexpr CommandEntry kRepoCommands[] = {
    {.usage = "list", .summary = "List your repositories", .handler = RunList},
    {.usage = "create <name>",
     .summary = "Create a new repository",
     .handler = RunCreate,
     .rule = ArgRule::Exactly(1),
     .flags = kCreateFlags},
    {.usage = "view <owner/repo>",
     .summary = "View repository details",
     .handler = RunView,
     .rule = ArgRule::Exactly(1)},
    {.usage = "clone <owner/repo>",
     .summary = "Clone a repository",
     .handler = RunClone,
     .rule = ArgRule::Exactly(1)},
    {.usage = "set-visibility <owner/repo> <private|public|link_only>",
     .summary = "Change repository visibility",
     .handler = RunSetVisibility,
     .rule = ArgRule::Exactly(2)},
    {.usage = "link <owner/repo>",
     .summary = "Show the share URL for a link-only repository",
     .handler = RunLink,
     .rule = ArgRule::Exactly(1)},
    {.usage = "fork <owner/repo>",
     .summary = "Fork a repository",
     .handler = RunFork,
     .rule = ArgRule::Exactly(1),
     .flags = kForkFlags},
    {.usage = "delete <owner/repo>",
     .summary = "Delete a repository",
     .handler = RunDelete,
     .rule = ArgRule::Exactly(1),
     .flags = kDeleteFlags},
};

}  // namespace

std::unique_ptr<Command> NewRepoCommand() {
  return Command::Group(kRepo, kRepoCommands);
}

}  // namespace kavri::cmd
