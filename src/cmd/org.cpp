/*
 * Runs the `org` commands against the service: each handler builds a client from the world, sends
 * its request and prints from the answer. Errors from building the client or from the main request
 * go back to the caller before anything is printed. The handlers share no state; the command table
 * binds them to their usage texts, argument rules and flags, and the group is built from it.
 */
#include "cmd/org.h"

#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "cmd/list.h"
#include "config/json.h"
#include "console/output.h"

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;
using cmdline::FlagEntry;
using platform::World;

// Also the key by which RunCreate reads the flag back, so declaration and lookup share one entry.
constexpr FlagEntry kDisplayNameFlag = {.name = "display-name", .usage = "Display name"};
constexpr FlagEntry kDescriptionFlag = {
    .name = "description", .shorthand = 'd', .usage = "Description"};

constexpr FlagEntry kCreateFlags[] = {kDisplayNameFlag, kDescriptionFlag};

Status RunList(const World& world, Command&, const std::vector<std::string>&) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  return PrintList<client::Organization>(
      world, api, client::paths::kUserOrgs, "NAME\tDISPLAY NAME\tDESCRIPTION\n",
      "No organizations.", [](const client::Organization& org, std::string& line) {
        // Both tabs are written even around an empty field: name `ops` with only a description
        // gives `ops\t\tOperations team`, which keeps the columns in place.
        line.append(org.Name).append("\t").append(org.DisplayName).append("\t");
        line.append(org.Description).append("\n");
      });
}

Status RunCreate(const World& world, Command& cmd, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  std::string displayName = cmd.Text(kDisplayNameFlag);
  // An empty value counts as absent, so `create acme --display-name ""` sends `acme` as the
  // display name.
  if (displayName.empty())
    displayName = args[0];
  const config::json::TextMap body = {
      {"description", cmd.Text(kDescriptionFlag)},
      {"display_name", displayName},
      {"name", args[0]},
  };
  client::Organization org;
  KAVRI_TRY(api.Post(client::paths::kOrgs, body, org));
  console::Print(world.out, "Created organization: " + org.Name + "\n");
  return {};
}

Status RunView(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  client::Organization org;
  KAVRI_TRY(api.Get(client::paths::Org(args[0]), org));
  std::string heading = org.Name;
  // The comparison is exact: `acme` with `ACME` prints `acme (ACME)`, with `acme` just `acme`.
  if (!org.DisplayName.empty() && org.DisplayName != org.Name)
    heading += " (" + org.DisplayName + ")";
  console::PrintLine(world.out, heading);
  if (!org.Description.empty())
    console::Print(world.out, "  " + org.Description + "\n");

  // The members are extra detail: without them the organization still shows.
  std::vector<client::OrgMember> members;
  // Any failure ends the run as a success without this section. An empty or null list is no
  // failure and prints `Members (0):`.
  if (!api.Get(client::paths::OrgMembers(args[0]), members))
    return {};
  std::string text = "\nMembers (" + std::to_string(members.size()) + "):\n";
  for (const client::OrgMember& member : members)
    text += "  " + member.Username + " (" + member.Role + ")\n";
  console::Print(world.out, text);
  return {};
}

Status RunRename(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  const config::json::TextMap body = {{"name", args[1]}};
  client::Organization org;
  KAVRI_TRY(api.Patch(client::paths::Org(args[0]), body, org));
  console::Print(world.out, "Organization renamed to: " + org.Name + "\n");
  return {};
}

constexpr CommandEntry kOrg = {.usage = "org", .summary = "Manage organizations"};

// The handlers index args unchecked and rely on these exact counts; `list` has no rule, and extra
// words after it are ignored.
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
