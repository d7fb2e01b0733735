#include "cmdline/completion_answer.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "cmdline/completion_script.h"
#include "cmdline/flags.h"
#include "cmdline/lookup.h"

namespace kavri::cmdline {
namespace {

// A list of words as "[a b c]".
std::string WordList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    out += words[i];
  }
  return out + "]";
}

// "--name" or a shorthand group "-abc": a word that names a flag.
bool IsFlagWord(std::string_view word) {
  // A lone "-" and a lone "--" are both excluded, since neither names a flag.
  return (word.size() > 2 && word.starts_with("--")) ||
         (word.size() > 1 && word[0] == '-' && word[1] != '-');
}

// A one-character name is tried as a shorthand first.
const Flag* FindFlag(const Command& cmd, std::string_view name) {
  if (name.size() == 1) {
    if (const Flag* flag = cmd.Flags().FindShorthand(name[0])) {
      return flag;
    }
  }
  return cmd.Flags().Find(name);
}

// The listed children of `cmd` whose names start with `partial`, with their
// summaries.
void AddSubcommands(const Command& cmd, std::string_view partial,
                    std::vector<std::string>& candidates) {
  for (const Command* child : cmd.ListedChildren()) {
    if (child->Name().starts_with(partial)) {
      candidates.push_back(std::string(child->Name()) + "\t" + child->Summary());
    }
  }
}

Completions Failed(std::string message) {
  Completions result;
  result.error = std::move(message);
  return result;
}

// The flag whose value the partial word is: the partial word is
// "--flag=..." or "-f=...", or the last of `args` names a flag that takes a
// value. The partial word then keeps only the value, and a flag word taken
// from `args` stays out of them. An unknown flag gives the error to report.
struct FlagValue {
  const Flag* flag = nullptr;
  std::optional<std::string> error;
};

FlagValue TakeFlagValue(const Command& cmd, std::string& partial, std::vector<std::string>& args) {
  std::string flagName;
  std::string setAside;
  if (partial.starts_with('-')) {
    const std::size_t eq = partial.find('=');
    if (eq == std::string::npos) {
      return {};
    }
    std::string_view before = std::string_view(partial).substr(0, eq);
    flagName = before.starts_with("--") ? before.substr(2) : before.substr(eq - 1);
  } else if (!args.empty() && IsFlagWord(args.back()) &&
             args.back().find('=') == std::string::npos) {
    const std::string& last = args.back();
    flagName = last.starts_with("--") ? last.substr(2) : last.substr(last.size() - 1);
    setAside = std::move(args.back());
    args.pop_back();
  } else {
    return {};
  }

  FlagValue value;
  const Flag* flag = FindFlag(cmd, flagName);
  if (!flag) {
    value.error =
        "Subcommand '" + std::string(cmd.Name()) + "' does not support flag '" + flagName + "'";
  } else if (setAside.empty() || flag->type != FlagType::kBool) {
    // A boolean flag takes no value: a word after it is an argument.
    value.flag = flag;
  }
  if (value.flag && setAside.empty()) {
    partial = partial.substr(partial.find('=') + 1);
  }
  if (!value.flag && !setAside.empty()) {
    args.push_back(std::move(setAside));
  }
  return value;
}

// The positional arguments among the words given, once the command's flags
// are parsed from them, and whether a flag may still follow: "--" ends the
// flags, and then an extra "--" is one more positional argument.
struct Given {
  std::vector<std::string> positional;
  bool flagsOpen = true;
};

Result<Given> ParseGiven(Command& cmd, const std::vector<std::string>& args) {
  if (cmd.FlagParsingDisabled()) {
    return Given{args, false};
  }
  FlagSet probe = cmd.Flags();
  std::vector<std::string> ended = args;
  ended.push_back("--");
  Result<std::vector<std::string>> probed = probe.Parse(ended);
  Result<std::vector<std::string>> parsed = cmd.Flags().Parse(args);
  if (!parsed) {
    return Fail("Error while parsing flags from args " + WordList(args) + ": " +
                parsed.error().message);
  }
  const bool flagsOpen = !(probed && probed->size() > parsed->size());
  return Given{std::move(*parsed), flagsOpen};
}

// The flags not given yet whose long or short form starts with `partial`.
Completions FlagNames(const FlagSet& flags, std::string_view partial) {
  Completions result;
  for (const Flag* flag : flags.SortedByName()) {
    if (flag->changed) {
      continue;
    }
    std::string longForm = "--" + flag->name;
    if (longForm.starts_with(partial)) {
      result.candidates.push_back(longForm + "\t" + flag->usage);
    }
    if (flag->shorthand != 0) {
      std::string shortForm = std::string("-") + flag->shorthand;
      if (shortForm.starts_with(partial)) {
        result.candidates.push_back(shortForm + "\t" + flag->usage);
      }
    }
  }
  result.directive = kDirectiveNoFileComp;
  return result;
}

// The candidates for a positional argument of `cmd`: its subcommands while
// neither an argument nor a flag of its own was given, then what its
// arguments complete to.
Completions Arguments(Command& root, const Command& cmd, std::string_view partial,
                      const std::vector<std::string>& positional) {
  Completions result;
  const bool ownFlagGiven =
      std::ranges::any_of(cmd.Flags().All(), [](const Flag& f) { return f.changed; });
  if (positional.empty() && !ownFlagGiven) {
    AddSubcommands(cmd, partial, result.candidates);
    if (!cmd.ListedChildren().empty()) {
      result.directive = kDirectiveNoFileComp;
    }
  }

  switch (cmd.GetArgCompletion()) {
    case ArgCompletion::kDefault:
      break;
    case ArgCompletion::kNothing:
      result.directive = kDirectiveNoFileComp;
      break;
    case ArgCompletion::kCommands:
      if (Result<Found> topic = Lookup(root, positional)) {
        AddSubcommands(*topic->command, partial, result.candidates);
      }
      result.directive = kDirectiveNoFileComp;
      break;
  }
  return result;
}

}  // namespace

Completions Complete(Command& root, std::vector<std::string> words) {
  std::string partial = std::move(words.back());
  words.pop_back();
  Result<Found> found = Lookup(root, words);
  if (!found) {
    return Failed("unable to find a command for arguments: " + WordList(words));
  }
  Command& cmd = *found->command;
  std::vector<std::string> args = std::move(found->args);
  cmd.AddHelpFlag();

  const FlagValue value = TakeFlagValue(cmd, partial, args);
  Result<Given> given = ParseGiven(cmd, args);
  if (!given) {
    return Failed(std::move(given.error().message));
  }
  if (value.error && given->flagsOpen) {
    return Failed(*value.error);
  }

  if (const Flag* help = cmd.Flags().Find(kHelpFlag.name); help && help->changed) {
    Completions result;
    result.directive = kDirectiveNoFileComp;
    return result;
  }
  if (value.flag && given->flagsOpen) {
    return {};  // no flag has values to offer: the shell completes file names
  }
  if (given->flagsOpen && partial.starts_with('-') && partial.find('=') == std::string::npos) {
    return FlagNames(cmd.Flags(), partial);
  }
  return Arguments(root, cmd, partial, given->positional);
}

Answer RenderAnswer(const Completions& completions, const AnswerOptions& options) {
  Answer answer;
  if (completions.error) {
    answer.errorLine = "[Debug] [Error] " + *completions.error + "\n";
  }
  for (const std::string& candidate : completions.candidates) {
    if (options.dropActiveHelp && candidate.starts_with(kActiveHelpMarker)) {
      continue;
    }
    std::string_view line = candidate;
    if (!options.descriptions) {
      // Without a tab, find gives npos and the whole candidate stays.
      line = line.substr(0, line.find('\t'));
    }
    // One candidate must fill exactly one line, so a summary of several lines is cut at its first
    // line break.
    line = ascii::Trim(line.substr(0, line.find('\n')));
    answer.out.append(line);
    answer.out += '\n';
  }
  // The directive is the last line of the output and is written even without candidates; the colon
  // sets it apart from them.
  answer.out += ':';
  answer.out += std::to_string(completions.directive);
  answer.out += '\n';
  answer.closing =
      "Completion ended with directive: " + DirectiveText(completions.directive) + "\n";
  return answer;
}

std::string DirectiveText(unsigned directive) {
  constexpr std::pair<unsigned, std::string_view> kWords[] = {
      {kDirectiveError, "Error"},           {kDirectiveNoSpace, "NoSpace"},
      {kDirectiveNoFileComp, "NoFileComp"}, {kDirectiveFilterFileExt, "FilterFileExt"},
      {kDirectiveFilterDirs, "FilterDirs"}, {kDirectiveKeepOrder, "KeepOrder"},
  };
  // Twice the KeepOrder value is the next bit up, so a number this large is reported as unexpected
  // instead of being worded in part.
  if (directive >= 2 * kDirectiveKeepOrder) {
    return "unexpected directive value " + std::to_string(directive);
  }
  if (directive == kDirectiveDefault) {
    return "Default";
  }
  std::string text;
  // The words follow the table's order: with the NoSpace and NoFileComp bits set the text is
  // "NoSpace, NoFileComp".
  for (const auto& [bit, word] : kWords) {
    if (directive & bit) {
      if (!text.empty()) {
        text += ", ";
      }
      text += word;
    }
  }
  return text;
}

}  // namespace kavri::cmdline
