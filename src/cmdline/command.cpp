#include "cmdline/command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cmdline/quote.h"

namespace kavri::cmdline {
namespace {

constexpr std::size_t kMinNameColumnWidth = 11;

// The flag that `entry` declares; a handler that asks for a flag its command
// lacks is a mistake in the program, never in the input.
const Flag& DeclaredFlag(const Command& cmd, const FlagEntry& entry) {
  // A flag of the wrong type counts as missing, because Text and Bool each read a different field
  // and would otherwise return one that the flag does not use.
  const Flag* flag = cmd.Flags().Find(entry.name);
  if (flag == nullptr || flag->type != entry.type) {
    // The name is a string_view, which need not end in a null byte, so its length is passed along
    // with the pointer.
    std::fprintf(stderr, "kavri: internal error: %s has no %s flag --%.*s\n", cmd.Path().c_str(),
                 entry.type == FlagType::kBool ? "boolean" : "text",
                 static_cast<int>(entry.name.size()), entry.name.data());
    std::abort();
  }
  return *flag;
}

}  // namespace

const std::string& Command::Text(const FlagEntry& entry) const {
  return DeclaredFlag(*this, entry).text;
}

bool Command::Bool(const FlagEntry& entry) const {
  return DeclaredFlag(*this, entry).boolean;
}

Command::Command(std::string usage, std::string summary, Handler handler)
    : usage_(std::move(usage)), summary_(std::move(summary)), handler_(handler) {}

std::unique_ptr<Command> Command::FromEntry(const CommandEntry& entry) {
  auto cmd = std::make_unique<Command>(std::string(entry.usage), std::string(entry.summary),
                                       entry.handler);
  cmd->rule_ = entry.rule;
  for (const FlagEntry& flag : entry.flags) {
    // A boolean flag starts as false whatever its defaultText holds; only text flags read that
    // field.
    if (flag.type == FlagType::kBool) {
      cmd->flags_.DefineBool(std::string(flag.name), flag.shorthand, false,
                             std::string(flag.usage));
    } else {
      cmd->flags_.DefineText(std::string(flag.name), flag.shorthand, std::string(flag.defaultText),
                             std::string(flag.usage));
    }
  }
  return cmd;
}

std::unique_ptr<Command> Command::Group(const CommandEntry& entry,
                                        std::span<const CommandEntry> children) {
  std::unique_ptr<Command> group = FromEntry(entry);
  group->children_.reserve(children.size());
  for (const CommandEntry& child : children)
    group->AddChild(FromEntry(child));
  return group;
}

Command& Command::AddChild(std::unique_ptr<Command> child) {
  // A plain pointer is enough: each node sits behind a unique_ptr, so its address stays the same
  // when the vector of children grows.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::unique_ptr<Command> Command::RemoveChild(const Command* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const std::unique_ptr<Command>& c) { return c.get() == child; });
  if (it == children_.end())
    return nullptr;
  // Ownership must leave the vector before the erase, which would otherwise destroy the child.
  std::unique_ptr<Command> removed = std::move(*it);
  children_.erase(it);
  // Without this the detached command would still report its old path and root.
  removed->parent_ = nullptr;
  return removed;
}

void Command::AddHelpFlag() {
  if (flags_.Find(kHelpFlag.name))
    return;
  const char shorthand = flags_.FindShorthand(kHelpFlag.shorthand) ? 0 : kHelpFlag.shorthand;
  flags_.DefineBool(std::string(kHelpFlag.name), shorthand, false,
                    "help for " + std::string(Name()));
}

std::string_view Command::Name() const {
  std::string_view usage = usage_;
  // With no space in the pattern, find gives npos and substr keeps the whole text. The view points
  // into usage_ and is valid only as long as this command.
  return usage.substr(0, usage.find(' '));
}

Command& Command::Root() {
  Command* cmd = this;
  while (cmd->parent_)
    cmd = cmd->parent_;
  return *cmd;
}

std::string Command::Path() const {
  if (!parent_)
    return std::string(Name());
  // Recursion ends at the root: for rename under user under kavri it yields "kavri user rename".
  return parent_->Path() + " " + std::string(Name());
}

Command* Command::FindChild(std::string_view word) const {
  for (const auto& child : children_) {
    // The first match in registration order wins. The test for an empty second name keeps an empty
    // word from matching the commands that have none.
    if (child->Name() == word || (!child->secondName_.empty() && child->secondName_ == word))
      return child.get();
  }
  return nullptr;
}

bool Command::IsAvailable() const {
  if (hidden_ || isHelpCommand_)
    return false;
  // Together with HasAvailableChildren this walks down the tree, so a group whose descendants are
  // all hidden or without a handler is itself unavailable.
  return handler_ != nullptr || HasAvailableChildren();
}

bool Command::HasAvailableChildren() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const std::unique_ptr<Command>& c) { return c->IsAvailable(); });
}

std::vector<const Command*> Command::ListedChildren() const {
  std::vector<const Command*> listed;
  for (const auto& child : children_) {
    if (child->IsAvailable() || child->isHelpCommand_)
      listed.push_back(child.get());
  }
  std::sort(listed.begin(), listed.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return listed;
}

std::size_t Command::NameColumnWidth() const {
  std::size_t width = kMinNameColumnWidth;
  // Hidden children count too, so the column can be wider than the listed names need.
  for (const auto& child : children_)
    width = std::max(width, child->Name().size());
  return width;
}

Status Command::CheckArgs(const std::vector<std::string>& args) const {
  const int received = static_cast<int>(args.size());
  switch (rule_.kind) {
    case ArgRule::Kind::kAbsent:
      return {};
    case ArgRule::Kind::kExactly:
      if (received != rule_.count) {
        return Fail("accepts " + std::to_string(rule_.count) + " arg(s), received " +
                    std::to_string(received));
      }
      return {};
    // Words left over for a command that takes none are reported as an unknown command, and only
    // the first one is quoted.
    case ArgRule::Kind::kNone:
      if (received > 0)
        return Fail("unknown command " + Quote(args[0]) + " for " + Quote(Path()));
      return {};
    case ArgRule::Kind::kAtLeast:
      if (received < rule_.count) {
        return Fail("requires at least " + std::to_string(rule_.count) + " arg(s), only received " +
                    std::to_string(received));
      }
      return {};
  }
  return {};
}

}  // namespace kavri::cmdline
