/*
 * Holds a command's flag definitions together with their current values, and parses arguments into
 * them. The Define methods store each default as the current value, Parse finds the flag for an
 * argument and passes the value text to Set, and the getters then read the result by name and
 * type. Definitions must come before Parse, which rejects names it does not find. Values persist
 * in the set, so a second Parse starts from what the first one left.
 */
#include "cmdline/flags.h"

#include <algorithm>

#include "cmdline/quote.h"

namespace kavri::cmdline {
namespace {

// Used for a missing flag and for one of the other type alike; the message does not tell them
// apart.
std::unexpected<Error> NotDefined(std::string_view name) {
  return Fail("flag accessed but not defined: " + std::string(name));
}

}  // namespace

std::string Flag::Display() const {
  if (shorthand != 0)
    return std::string("-") + shorthand + ", --" + name;
  return "--" + name;
}

Result<bool> ParseBool(std::string_view value) {
  if (value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" ||
      value == "True")
    return true;
  if (value == "0" || value == "f" || value == "F" || value == "FALSE" || value == "false" ||
      value == "False")
    return false;
  return Fail("parsing " + Quote(value) + ": invalid syntax");
}

void FlagSet::DefineText(std::string name, char shorthand, std::string defaultValue,
                         std::string usage) {
  // The reference holds only until the next definition, since growing the vector may move its
  // elements. The same goes for pointers that Find and SortedByName return.
  Flag& flag = flags_.emplace_back();
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.type = FlagType::kText;
  flag.usage = std::move(usage);
  // The copy has to come before the move on the next line, which empties `defaultValue`.
  flag.text = defaultValue;
  flag.defaultText = std::move(defaultValue);
}

void FlagSet::DefineBool(std::string name, char shorthand, bool defaultValue, std::string usage) {
  Flag& flag = flags_.emplace_back();
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.type = FlagType::kBool;
  flag.usage = std::move(usage);
  flag.defaultBool = defaultValue;
  flag.boolean = defaultValue;
}

const Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name)
      return &flag;
  }
  return nullptr;
}

Flag* FlagSet::Find(std::string_view name) {
  // as_const selects the const overload; without it this method would call itself. Casting the
  // const away is valid because this set is not const.
  return const_cast<Flag*>(std::as_const(*this).Find(name));
}

const Flag* FlagSet::FindShorthand(char shorthand) const {
  // 0 stands for "no shorthand", so a search for it would otherwise match the first flag without
  // one.
  if (shorthand == 0)
    return nullptr;
  for (const Flag& flag : flags_) {
    if (flag.shorthand == shorthand)
      return &flag;
  }
  return nullptr;
}

Result<std::string> FlagSet::GetText(std::string_view name) const {
  const Flag* flag = Find(name);
  if (!flag || flag->type != FlagType::kText)
    return NotDefined(name);
  return flag->text;
}

Result<bool> FlagSet::GetBool(std::string_view name) const {
  const Flag* flag = Find(name);
  if (!flag || flag->type != FlagType::kBool)
    return NotDefined(name);
  return flag->boolean;
}

std::vector<const Flag*> FlagSet::SortedByName() const {
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  for (const Flag& flag : flags_)
    sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return sorted;
}

Status FlagSet::Set(Flag& flag, std::string_view value) {
  if (flag.type == FlagType::kText) {
    flag.text = value;
  } else {
    // A failed parse returns before the assignments, so the flag keeps its old value and `changed`
    // stays as it was.
    Result<bool> parsed = ParseBool(value);
    if (!parsed) {
      return Fail("invalid argument " + Quote(value) + " for " + Quote(flag.Display()) +
                  " flag: " + parsed.error().message);
    }
    flag.boolean = *parsed;
  }
  flag.changed = true;
  return {};
}

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    // An empty argument and a lone "-" are positional. The size test also guards the reads of
    // arg[0] and arg[1].
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    // Must be tested before the long form below, which reads rest[0] and so needs text after the
    // dashes.
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(next),
                        args.end());
      break;
    }

    if (arg[1] == '-') {
      std::string_view rest = std::string_view(arg).substr(2);
      if (rest[0] == '-' || rest[0] == '=')
        return Fail("bad flag syntax: " + arg);
      // Only the first "=" separates, so "--description=a=b" gives "a=b". Without one, substr
      // takes the whole rest as the name.
      const std::size_t equals = rest.find('=');
      const std::string name(rest.substr(0, equals));
      Flag* flag = Find(name);
      if (!flag)
        return Fail("unknown flag: --" + name);
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = rest.substr(equals + 1);
      } else if (flag->type == FlagType::kBool) {
        // A boolean never takes the next argument: in "--yes false" the flag becomes true and
        // "false" is positional.
        value = "true";
      } else if (next < args.size()) {
        // The next argument is taken whatever it looks like, even "--" or another flag.
        value = args[next++];
      } else {
        return Fail("flag needs an argument: --" + name);
      }
      if (Status set = Set(*flag, value); !set)
        return std::unexpected(set.error());
      continue;
    }

    // A group of shorthand letters, taken one at a time.
    std::string_view group = std::string_view(arg).substr(1);
    // Boolean letters are dropped from the front one by one, while a text flag uses up the rest.
    // For "-hdx", "h" is set to true, then "d" takes "x" and the group is empty.
    while (!group.empty()) {
      Flag* flag = const_cast<Flag*>(FindShorthand(group[0]));
      // The message shows what is left of the group, not the whole argument: "-hxd" reports "in
      // -xd".
      if (!flag)
        return Fail("unknown shorthand flag: " + QuoteFirstChar(group) + " in -" +
                    std::string(group));
      std::string_view value;
      // Needs at least one character after the "=". So "-d=text" gives "text", but "-d=" falls
      // through to the attached form and gives "=", and in "-h=" the "=" is looked up as the next
      // letter.
      if (group.size() > 2 && group[1] == '=') {
        value = group.substr(2);
        group = {};
      } else if (flag->type == FlagType::kBool) {
        value = "true";
        group.remove_prefix(1);
      } else if (group.size() > 1) {
        value = group.substr(1);
        group = {};
      } else if (next < args.size()) {
        value = args[next++];
        group = {};
      } else {
        // The group is down to this single letter here, so "-hd" reports "in -d".
        return Fail("flag needs an argument: " + QuoteFirstChar(group) + " in -" +
                    std::string(group));
      }
      if (Status set = Set(*flag, value); !set)
        return std::unexpected(set.error());
    }
  }
  return positional;
}

}  // namespace kavri::cmdline
