#include "cmd/repo.h"

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "client/url.h"
#include "config/json.h"
#include "console/output.h"
#include "console/table.h"
#include "platform/platform.h"

namespace kavri::cmd {
namespace {

using client::Repository;
using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;
using cmdline::FlagType;

constexpr std::string_view kLinkOnly = "link_only";

std::string FullName(const Repository& repo) {
  return repo.OwnerUsername + "/" + repo.Name;
}

std::string CloneLine(const client::Client& api, const Repository& repo, std::string_view indent) {
  return std::string(indent) + "Clone: git clone " + client::CloneURL(api.BaseURL, FullName(repo)) +
         "\n";
}

Status RunList(Command&, const std::vector<std::string>&) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  std::vector<Repository> repos;
  if (auto ok = api->Get(client::paths::kRepos, repos); !ok) {
    return ok;
  }
  if (repos.empty()) {
    console::PrintLine("No repositories.");
    return {};
  }
  // Lists can be long: room for the whole table at once, one buffer for
  // every row.
  constexpr std::string_view kHeader = "NAME\tVISIBILITY\tDESCRIPTION\n";
  std::size_t bytes = kHeader.size();
  for (const auto& repo : repos) {
    bytes += repo.OwnerUsername.size() + 1 + repo.Name.size() + repo.Visibility.size() +
             repo.Description.size();
  }
  console::TablePrinter table;
  table.Reserve(3 * (repos.size() + 1), bytes);
  table.Write(kHeader);
  std::string row;
  for (const auto& repo : repos) {
    row.assign(repo.OwnerUsername).append("/").append(repo.Name);
    row.append("\t").append(repo.Visibility).append("\t").append(repo.Description).append("\n");
    table.Write(row);
  }
  return table.Flush();
}

Status RunCreate(Command& cmd, const std::vector<std::string>& args) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  // The flags are defined by the command's own table, so reading them
  // cannot fail; an unreadable one counts as empty.
  std::string description = cmd.GetText("description").value_or("");
  std::string visibility = cmd.GetText("visibility").value_or("");
  std::string org = cmd.GetText("org").value_or("");
  json::TextMap body{{"description", description}, {"name", args[0]}, {"visibility", visibility}};
  std::string path =
      org.empty() ? std::string(client::paths::kRepos) : client::paths::OrgRepos(org);
  Repository repo;
  if (auto ok = api->Post(path, body, repo); !ok) {
    return ok;
  }
  console::Print("Created " + FullName(repo) + " (" + repo.Visibility + ")\n" +
                 CloneLine(*api, repo, ""));
  return {};
}

Status RunView(Command&, const std::vector<std::string>& args) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  Repository repo;
  if (auto ok = api->Get(client::paths::Repo(args[0]), repo); !ok) {
    return ok;
  }
  std::string out = FullName(repo) + "\n";
  if (!repo.Description.empty()) {
    out += "  " + repo.Description + "\n";
  }
  out += "  Visibility: " + repo.Visibility + "\n";
  out += "  Branch: " + repo.DefaultBranch + "\n";
  out += CloneLine(*api, repo, "  ");
  console::Print(out);
  return {};
}

Status RunClone(Command&, const std::vector<std::string>& args) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  if (Status checked = client::CheckPathSegments(args[0]); !checked) {
    return checked;
  }
  return platform::RunProgram("git", {"clone", client::CloneURL(api->BaseURL, args[0])});
}

Status RunSetVisibility(Command&, const std::vector<std::string>& args) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  const std::string& visibility = args[1];
  if (visibility != "private" && visibility != "public" && visibility != kLinkOnly) {
    return Fail("invalid visibility: " + visibility + " (must be private, public, or link_only)");
  }
  Repository repo;
  if (auto ok = api->Patch(client::paths::Repo(args[0]), {{"visibility", visibility}}, repo); !ok) {
    return ok;
  }
  std::string out = FullName(repo) + " visibility set to " + repo.Visibility + "\n";
  if (repo.Visibility == kLinkOnly && repo.LinkToken) {
    out +=
        "Share URL: " + client::ShareURL(api->BaseURL, repo.OwnerUsername, *repo.LinkToken) + "\n";
  }
  console::Print(out);
  return {};
}

Status RunLink(Command&, const std::vector<std::string>& args) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  Repository repo;
  if (auto ok = api->Get(client::paths::Repo(args[0]), repo); !ok) {
    return ok;
  }
  if (repo.Visibility != kLinkOnly) {
    return Fail(FullName(repo) + " is not a link-only repository (visibility: " + repo.Visibility +
                ")");
  }
  if (!repo.LinkToken) {
    return Fail("no link token found for " + FullName(repo));
  }
  console::PrintLine(client::ShareURL(api->BaseURL, repo.OwnerUsername, *repo.LinkToken));
  return {};
}

Status RunFork(Command& cmd, const std::vector<std::string>& args) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  json::TextMap body;
  if (std::string name = cmd.GetText("name").value_or(""); !name.empty()) {
    body["name"] = name;
  }
  if (std::string org = cmd.GetText("org").value_or(""); !org.empty()) {
    body["org"] = org;
  }
  Repository repo;
  if (auto ok = api->Post(client::paths::RepoForks(args[0]), body, repo); !ok) {
    return ok;
  }
  console::Print("Forked to " + FullName(repo) + "\n" + CloneLine(*api, repo, ""));
  return {};
}

Status RunDelete(Command& cmd, const std::vector<std::string>& args) {
  auto api = client::New();
  if (!api) {
    return std::unexpected(api.error());
  }
  const std::string& ref = args[0];
  if (!cmd.GetBool("yes").value_or(false)) {
    console::Print("Delete " + ref + "? This cannot be undone. Use --yes to confirm.\n");
    return {};
  }
  if (auto ok = api->Delete(client::paths::Repo(ref)); !ok) {
    return ok;
  }
  console::Print("Deleted " + ref + "\n");
  return {};
}

constexpr FlagEntry kCreateFlags[] = {
    {.name = "description", .shorthand = 'd', .usage = "Repository description"},
    {.name = "visibility",
     .shorthand = 'v',
     .default_text = "private",
     .usage = "Visibility: private, link_only, public"},
    {.name = "org", .shorthand = 'o', .usage = "Create under organization"},
};

constexpr FlagEntry kForkFlags[] = {
    {.name = "name", .shorthand = 'n', .usage = "Name for the forked repository"},
    {.name = "org", .shorthand = 'o', .usage = "Fork to organization"},
};

constexpr FlagEntry kDeleteFlags[] = {
    {.name = "yes", .type = FlagType::kBool, .usage = "Skip confirmation"},
};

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
