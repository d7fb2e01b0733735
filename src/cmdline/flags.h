// Flags of one command and the GNU-style parse of its arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavri::cmdline {

enum class FlagType { kText, kBool };

/// One flag definition with its current value.
struct Flag {
  std::string name;    ///< long name, given as "--name"
  char shorthand = 0;  ///< one ASCII letter given as "-c", or 0 for none
  FlagType type = FlagType::kText;
  std::string usage;        ///< shown in the flag block of the usage text
  std::string defaultText;  ///< default of a text flag
  bool defaultBool = false;
  std::string text;      ///< current value of a text flag
  bool boolean = false;  ///< current value of a boolean flag
  bool changed = false;  ///< set by the parse when the arguments gave the flag

  /// "-c, --name" for a flag with a shorthand, else "--name".
  std::string Display() const;
};

/// Reads the boolean spellings 1 t T TRUE true True and 0 f F FALSE false
/// False. Fails with "parsing %q: invalid syntax" for anything else.
Result<bool> ParseBool(std::string_view value);

/// The flags of one command, kept in definition order. Long names are unique
/// within a set, and so are shorthands.
class FlagSet {
 public:
  /// Adds a text flag; `shorthand` 0 for none. The caller keeps names unique.
  void DefineText(std::string name, char shorthand, std::string defaultValue, std::string usage);
  /// Adds a boolean flag; `shorthand` 0 for none.
  void DefineBool(std::string name, char shorthand, bool defaultValue, std::string usage);

  /// The flag with this long name, or nullptr.
  const Flag* Find(std::string_view name) const;
  Flag* Find(std::string_view name);
  /// The flag with this shorthand letter, or nullptr.
  const Flag* FindShorthand(char shorthand) const;

  /// Current value of a text flag; fails when the set has no text flag `name`.
  Result<std::string> GetText(std::string_view name) const;
  /// Current value of a boolean flag; fails when the set has no boolean flag `name`.
  Result<bool> GetBool(std::string_view name) const;

  /// All flags in definition order.
  std::span<const Flag> All() const { return flags_; }
  /// All flags ordered by long name, byte by byte.
  std::vector<const Flag*> SortedByName() const;
  bool Empty() const { return flags_.empty(); }

  /// Parses `args`: sets the flags they give and returns the positional
  /// arguments in the order given (everything after "--" included). Stops at
  /// the first error, keeping the values set before it. Errors:
  /// "unknown flag: --NAME", "unknown shorthand flag: 'c' in -REST",
  /// "flag needs an argument: --NAME", "flag needs an argument: 'c' in -c",
  /// "bad flag syntax: ARG", "invalid argument %q for %q flag: ..." (booleans).
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& args);

 private:
  Status Set(Flag& flag, std::string_view value);

  std::vector<Flag> flags_;
};

}  // namespace kavri::cmdline
