#include "cmd/ssh_key.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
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

// Whether `line` opens a private key: an armoured block ("-----BEGIN OPENSSH
// PRIVATE KEY-----", the PEM and PKCS#8 forms, "---- BEGIN SSH2 ENCRYPTED
// PRIVATE KEY ----") or a PuTTY key file. Public keys are one line beginning
// with their type, so a line start cannot match one.
bool OpensPrivateKey(std::string_view line) {
  const auto trimFront = [&line](std::string_view chars) {
    line.remove_prefix(std::min(line.find_first_not_of(chars), line.size()));
  };
  trimFront(" \t");
  if (line.starts_with("PuTTY-User-Key-File-"))
    return true;
  if (!line.starts_with("----"))
    return false;
  trimFront("-");
  trimFront(" ");
  const std::size_t end = line.find("----");
  if (!line.starts_with("BEGIN ") || end == std::string_view::npos)
    return false;
  std::string_view label = line.substr(0, end);
  while (label.ends_with(' '))
    label.remove_suffix(1);
  return label.ends_with(" PRIVATE KEY");
}

bool HoldsPrivateKey(std::string_view content) {
  if (content.starts_with("\xef\xbb\xbf"))
    content.remove_prefix(3);
  while (!content.empty()) {
    const std::size_t end = std::min(content.find('\n'), content.size());
    if (OpensPrivateKey(content.substr(0, end)))
      return true;
    content.remove_prefix(std::min(end + 1, content.size()));
  }
  return false;
}

// The public half of `path`, as ssh-keygen and PuTTYgen name it.
std::string PublicKeyPath(std::string_view path) {
  if (path.ends_with(".ppk"))
    path.remove_suffix(4);
  return std::string(path) + ".pub";
}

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
  // A private key named by mistake must never leave the machine.
  if (HoldsPrivateKey(*key))
    return Fail("\"" + args[1] +
                "\" holds a private key, which is never sent; add its public key \"" +
                PublicKeyPath(args[1]) + "\" instead");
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
