#include "cmd/ssh_key.h"

#include <cstddef>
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
using platform::World;

// Public keys are a few kilobytes at most; the bound keeps a device or a huge
// file named by mistake from being read into memory and sent.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

Status RunList(const World& world, Command&, const std::vector<std::string>&) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  return PrintList<client::SSHKey>(
      world, api, client::paths::kSSHKeys, "NAME\tTYPE\tFINGERPRINT\n", "No SSH keys.",
      [](const client::SSHKey& key, std::string& line) {
        line.append(key.Name).append("\t").append(key.KeyType).append("\t");
        line.append(key.Fingerprint).append("\n");
      });
}

Status RunAdd(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  // The key goes out byte for byte, line end included: no trimming.
  Result<std::string> key = world.files.ReadFile(args[1], kMaxKeyFileBytes);
  if (!key)
    return std::unexpected(Wrap("reading key file: ", std::move(key.error())));
  const config::json::TextMap body = {{"name", args[0]}, {"public_key", *key}};
  client::SSHKey added;
  KAVRI_TRY(api.Post(client::paths::kSSHKeys, body, added));
  console::Print(world.out, "Added SSH key: " + added.Name + " (" + added.Fingerprint + ")\n");
  return {};
}

Status RunDelete(const World& world, Command&, const std::vector<std::string>& args) {
  KAVRI_TRY_ASSIGN(const client::Client api, client::New(world));
  KAVRI_TRY(api.Delete(client::paths::SSHKey(args[0])));
  console::PrintLine(world.out, "SSH key deleted.");
  return {};
}

constexpr CommandEntry kSshKey = {.usage = "ssh-key", .summary = "Manage SSH keys"};

constexpr CommandEntry kSshKeyCommands[] = {
    {.usage = "list", .summary = "List your SSH keys", .handler = RunList},
    {.usage = "add <name> <public-key-file>",
     .summary = "Add an SSH key from a file",
     .handler = RunAdd,
     .rule = ArgRule::Exactly(2)},
    {.usage = "delete <key-id>",
     .summary = "Delete an SSH key by ID",
     .handler = RunDelete,
     .rule = ArgRule::Exactly(1)},
};

}  // namespace

std::unique_ptr<Command> NewSshKeyCommand() {
  return Command::Group(kSshKey, kSshKeyCommands);
}

}  // namespace kavri::cmd
