// The command record: one node of the command tree, with its flags, argument
// rule, handler and children; and the data form in which the tree is declared.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmdline/flags.h"
#include "platform/world.h"

namespace kavri::cmdline {

class Command;

/// A leaf command's action: reaches the outside only through `world`, reads
/// its flags through `cmd`, receives the positional arguments already checked
/// against the argument rule, writes its own output and returns its error
/// (never printing it).
using Handler = Status (*)(const platform::World& world, Command& cmd,
                           const std::vector<std::string>& args);

/// How many positional arguments a leaf command accepts.
struct ArgRule {
  enum class Kind { kAbsent, kExactly, kNone, kAtLeast };
  Kind kind = Kind::kAbsent;
  int count = 0;

  static constexpr ArgRule Absent() { return {}; }
  static constexpr ArgRule Exactly(int n) { return {Kind::kExactly, n}; }
  static constexpr ArgRule None() { return {Kind::kNone, 0}; }
  static constexpr ArgRule AtLeast(int n) { return {Kind::kAtLeast, n}; }
};

/// What a command's positional arguments complete to.
enum class ArgCompletion {
  kDefault,   ///< the subcommands while nothing else is given, else the shell's file names
  kNothing,   ///< no file names, and no candidates beyond the subcommands
  kCommands,  ///< the commands of the tree, as the help command takes them
};

/// A flag as declared in a command table.
struct FlagEntry {
  std::string_view name = {};
  char shorthand = 0;
  FlagType type = FlagType::kText;
  std::string_view defaultText = {};  ///< text flags only; boolean flags default to false
  std::string_view usage = {};
};

/// The help flag that AddHelpFlag gives every command: "-h" too, unless the
/// command's own flags take that letter.
inline constexpr FlagEntry kHelpFlag = {.name = "help", .shorthand = 'h', .type = FlagType::kBool};

/// A command as declared in a command table.
struct CommandEntry {
  std::string_view usage = {};  ///< name, then placeholders: "create <name>"
  std::string_view summary = {};
  Handler handler = nullptr;  ///< nullptr for the root and group commands
  ArgRule rule = ArgRule::Absent();
  std::span<const FlagEntry> flags = {};
};

/// One node of the command tree. The tree owns its children; a command is
/// built once at start-up and lives until the process ends.
class Command {
 public:
  Command(std::string usage, std::string summary, Handler handler = nullptr);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// A command made from its table entry, with its flags defined.
  static std::unique_ptr<Command> FromEntry(const CommandEntry& entry);
  /// A group from its table entry, with `children` registered in order.
  static std::unique_ptr<Command> Group(const CommandEntry& entry,
                                        std::span<const CommandEntry> children);

  // Registration.

  /// Appends `child` to the children and returns it.
  Command& AddChild(std::unique_ptr<Command> child);
  /// Takes `child` out of the children; nullptr when it is not one of them.
  std::unique_ptr<Command> RemoveChild(const Command* child);
  void SetArgRule(ArgRule rule) { rule_ = rule; }
  void SetLongDescription(std::string text) { longDescription_ = std::move(text); }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  /// A second word that the lookup accepts for this command.
  void SetSecondName(std::string name) { secondName_ = std::move(name); }
  /// Keeps " [flags]" out of the usage line.
  void SetNoFlagsPlaceholder(bool on) { noFlagsPlaceholder_ = on; }
  /// Makes every argument after the command positional, unparsed.
  void SetFlagParsingDisabled(bool on) { flagParsingDisabled_ = on; }
  /// Marks the default help command, which is listed but not available.
  void SetIsHelpCommand(bool on) { isHelpCommand_ = on; }
  void SetArgCompletion(ArgCompletion completion) { argCompletion_ = completion; }
  /// Adds "-h, --help" ("help for NAME") unless the command has a help flag;
  /// the shorthand is left out when another flag already uses "h".
  void AddHelpFlag();

  // Reading.

  /// The usage pattern up to its first space.
  std::string_view Name() const;
  const std::string& UsagePattern() const { return usage_; }
  const std::string& Summary() const { return summary_; }
  const std::string& LongDescription() const { return longDescription_; }
  /// The word by which the last lookup reached this command (its name or its
  /// second name); empty when no lookup reached it.
  const std::string& CalledAs() const { return calledAs_; }
  void SetCalledAs(std::string word) { calledAs_ = std::move(word); }
  Handler GetHandler() const { return handler_; }
  bool Hidden() const { return hidden_; }
  bool NoFlagsPlaceholder() const { return noFlagsPlaceholder_; }
  bool FlagParsingDisabled() const { return flagParsingDisabled_; }
  ArgCompletion GetArgCompletion() const { return argCompletion_; }
  Command* Parent() const { return parent_; }
  /// The top of the tree this command belongs to.
  Command& Root();
  /// Names from the root down to this command, joined by single spaces.
  std::string Path() const;

  /// Children in registration order.
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  /// The child whose name or second name is `word` (exact bytes), or nullptr.
  Command* FindChild(std::string_view word) const;
  /// Not hidden, not the help command, and runnable or with an available child.
  bool IsAvailable() const;
  bool HasAvailableChildren() const;
  /// The available children plus the help command, ordered by name.
  std::vector<const Command*> ListedChildren() const;
  /// The larger of 11 and the longest name among all children.
  std::size_t NameColumnWidth() const;

  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  /// Current value of the text flag declared by `entry`. Asking a command for
  /// a flag it was not given is a programming error: the process aborts.
  const std::string& Text(const FlagEntry& entry) const;
  /// Current value of the boolean flag declared by `entry`; aborts as Text.
  bool Bool(const FlagEntry& entry) const;

  /// Checks the positional arguments against the argument rule. Errors:
  /// "accepts N arg(s), received M", "unknown command %q for %q",
  /// "requires at least N arg(s), only received M".
  Status CheckArgs(const std::vector<std::string>& args) const;

 private:
  std::string usage_;
  std::string summary_;
  std::string longDescription_;
  std::string secondName_;
  std::string calledAs_;
  Handler handler_ = nullptr;
  ArgRule rule_;
  ArgCompletion argCompletion_ = ArgCompletion::kDefault;
  FlagSet flags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  bool hidden_ = false;
  bool noFlagsPlaceholder_ = false;
  bool flagParsingDisabled_ = false;
  bool isHelpCommand_ = false;
};

}  // namespace kavri::cmdline
