#include "cmd/org.h"

#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "config/json.h"
#include "console/output.h"
#include "console/table.h"

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;

Status RunList(Command&, const std::vector<std::string>&) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  std::vector<client::Organization> orgs;
  if (Status got = api->Get(client::paths::kUserOrgs, orgs); !got)
    return got;
  if (orgs.empty()) {
    console::PrintLine("No organizations.");
    return {};
  }
  console::TablePrinter table;
  table.Write("NAME\tDISPLAY NAME\tDESCRIPTION\n");
  for (const client::Organization& org : orgs)
    table.Write(org.Name + "\t" + org.DisplayName + "\t" + org.Description + "\n");
  return table.Flush();
}

Status RunCreate(Command& cmd, const std::vector<std::string>& args) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  std::string displayName = cmd.GetText("display-name").value_or("");
  if (displayName.empty())
    displayName = args[0];
  const json::TextMap body = {
      {"description", cmd.GetText("description").value_or("")},
      {"display_name", displayName},
      {"name", args[0]},
  };
  client::Organization org;
  if (Status posted = api->Post(client::paths::kOrgs, body, org); !posted)
    return posted;
  console::Print("Created organization: " + org.Name + "\n");
  return {};
}

Status RunView(Command&, const std::vector<std::string>& args) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  client::Organization org;
  if (Status got = api->Get(client::paths::Org(args[0]), org); !got)
    return got;
  std::string heading = org.Name;
  if (!org.DisplayName.empty() && org.DisplayName != org.Name)
    heading += " (" + org.DisplayName + ")";
  console::PrintLine(heading);
  if (!org.Description.empty())
    console::Print("  " + org.Description + "\n");

  // The members are extra detail: without them the organization still shows.
  std::vector<client::OrgMember> members;
  if (!api->Get(client::paths::OrgMembers(args[0]), members))
    return {};
  std::string text = "\nMembers (" + std::to_string(members.size()) + "):\n";
  for (const client::OrgMember& member : members)
    text += "  " + member.Username + " (" + member.Role + ")\n";
  console::Print(text);
  return {};
}

Status RunRename(Command&, const std::vector<std::string>& args) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  const json::TextMap body = {{"name", args[1]}};
  client::Organization org;
  if (Status patched = api->Patch(client::paths::Org(args[0]), body, org); !patched)
    return patched;
  console::Print("Organization renamed to: " + org.Name + "\n");
  return {};
}

constexpr FlagEntry kCreateFlags[] = {
    {.name = "display-name", .usage = "Display name"},
    {.name = "description", .shorthand = 'd', .usage = "Description"},
};

constexpr CommandEntry kOrg = {.usage = "org", .summary = "Manage organizations"};

constexpr CommandEntry kOrgCommands[] = {
    {.usage = "list", .summary = "List your organizations", .handler = RunList},
    {.usage = "create <name>",
     .summary = "Create a new organization",
     .handler = RunCreate,
     .rule = ArgRule::Exactly(1),
     .flags = kCreateFlags},
    {.usage = "view <name>",
     .summary = "View organization details and members",
     .handler = RunView,
     .rule = ArgRule::Exactly(1)},
    {.usage = "rename <current-name> <new-name>",
     .summary = "Change an organization's name",
     .handler = RunRename,
     .rule = ArgRule::Exactly(2)},
};

}  // namespace

std::unique_ptr<Command> NewOrgCommand() {
  return Command::Group(kOrg, kOrgCommands);
}

}  // namespace kavri::cmd
