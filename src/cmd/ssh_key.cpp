#include "cmd/ssh_key.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "config/json.h"
#include "console/output.h"
#include "console/table.h"
#include "platform/platform.h"

namespace kavri::cmd {
namespace {

using cmdline::ArgRule;
using cmdline::Command;
using cmdline::CommandEntry;

// Public keys are a few kilobytes at most; the bound keeps a device or a huge
// file named by mistake from being read into memory and sent.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

Status RunList(Command&, const std::vector<std::string>&) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  std::vector<client::SSHKey> keys;
  if (Status got = api->Get(client::paths::kSSHKeys, keys); !got)
    return got;
  if (keys.empty()) {
    console::PrintLine("No SSH keys.");
    return {};
  }
  console::TablePrinter table;
  table.Write("NAME\tTYPE\tFINGERPRINT\n");
  for (const client::SSHKey& key : keys)
    table.Write(key.Name + "\t" + key.KeyType + "\t" + key.Fingerprint + "\n");
  return table.Flush();
}

Status RunAdd(Command&, const std::vector<std::string>& args) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  // The key goes out byte for byte, line end included: no trimming.
  Result<std::string> key = platform::ReadFile(args[1], kMaxKeyFileBytes);
  if (!key)
    return std::unexpected(Wrap("reading key file: ", std::move(key.error())));
  const json::TextMap body = {{"name", args[0]}, {"public_key", *key}};
  client::SSHKey added;
  if (Status posted = api->Post(client::paths::kSSHKeys, body, added); !posted)
    return posted;
  console::Print("Added SSH key: " + added.Name + " (" + added.Fingerprint + ")\n");
  return {};
}

Status RunDelete(Command&, const std::vector<std::string>& args) {
  Result<client::Client> api = client::New();
  if (!api)
    return std::unexpected(std::move(api.error()));
  if (Status deleted = api->Delete(client::paths::SSHKey(args[0])); !deleted)
    return deleted;
  console::PrintLine("SSH key deleted.");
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
