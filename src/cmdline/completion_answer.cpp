/*
 * Works out candidates for the last word of a command line and renders them as text for the shell
 * scripts. Complete finds the command named by the earlier words, settles whether a flag's value
 * is being typed, parses the flags, and then offers flags, subcommands or help topics. It works on
 * the live tree, so an added help flag and the parsed flag values stay in it afterwards.
 * RenderAnswer only formats the result, with DirectiveText wording the directive for the closing
 * line.
 */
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

constexpr std::string_view kCompletionCommandName = "completion";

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

// The commands whose arguments have completions of their own.
enum class ArgCompleter { kNone, kNothing, kHelpTopic };

ArgCompleter CompleterOf(const Command& cmd) {
  if (cmd.IsHelpCommand()) {
    return ArgCompleter::kHelpTopic;
  }
  const Command* group = &cmd;
  // Climbs one level unless the command is the root or directly below it. For "kavri completion
  // bash" this reaches completion, and the test after it then confirms that the group hangs
  // directly from the root; a command of that name deeper down does not count.
  if (group->Parent() && group->Parent()->Parent()) {
    group = group->Parent();
  }
  if (group->Parent() && !group->Parent()->Parent() && group->Name() == kCompletionCommandName) {
    return ArgCompleter::kNothing;
  }
  return ArgCompleter::kNone;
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

}  // namespace

Completions Complete(Command& root, std::vector<std::string> words) {
  // The list must not be empty. The last word is the unfinished one, so it is kept apart from the
  // words that select the command.
  std::string partial = std::move(words.back());
  words.pop_back();
  auto failed = [](std::string message) {
    Completions result;
    result.error = std::move(message);
    return result;
  };

  Result<Found> found = Lookup(root, words);
  if (!found) {
    return failed("unable to find a command for arguments: " + WordList(words));
  }
  Command& cmd = *found->command;
  std::vector<std::string> args = std::move(found->args);
  // Must come before the parse below, or --help would be an unknown flag and would be missing from
  // the candidates.
  cmd.AddHelpFlag();

  // Is the value of a flag being completed? Either the partial word is
  // "--flag=..." or "-f=...", or the last preceding word names a flag that
  // takes a value.
  const Flag* valueFlag = nullptr;
  std::optional<std::string> flagError;
  std::string flagName;
  bool named = false;
  std::string setAside;
  if (partial.starts_with('-')) {
    if (std::size_t eq = partial.find('='); eq != std::string::npos) {
      std::string_view before = std::string_view(partial).substr(0, eq);
      // For "--name=x" this gives "name". For a group such as "-abc=x" the sign is at 4, so
      // substr(3) leaves "c": only the last letter of a group can take the value.
      flagName = before.starts_with("--") ? before.substr(2) : before.substr(eq - 1);
      named = true;
    }
  } else if (!args.empty() && IsFlagWord(args.back()) &&
             args.back().find('=') == std::string::npos) {
    const std::string& last = args.back();
    flagName = last.starts_with("--") ? last.substr(2) : last.substr(last.size() - 1);
    named = true;
    // The flag is taken out of the words because its value is still being typed, and parsing it
    // without one would fail.
    setAside = std::move(args.back());
    args.pop_back();
  }
  if (named) {
    const Flag* flag = FindFlag(cmd, flagName);
    if (!flag) {
      // Kept for later instead of returned: after "--" a word that looks like a flag is a plain
      // argument, which is known only once the words are parsed.
      flagError =
          "Subcommand '" + std::string(cmd.Name()) + "' does not support flag '" + flagName + "'";
    } else if (!setAside.empty() && flag->type == FlagType::kBool) {
      // A boolean flag takes no value: the next word is an argument.
    } else {
      valueFlag = flag;
    }
    if (valueFlag && setAside.empty()) {
      // Leaves only the value typed so far: "--name=ab" becomes "ab".
      partial = partial.substr(partial.find('=') + 1);
    }
    if (!valueFlag && !setAside.empty()) {
      // A boolean or unknown flag goes back to the end, its old place, so that the parse sees the
      // words as they were typed.
      args.push_back(std::move(setAside));
    }
  }

  // Parse the flags given so far. Flag completion is off once "--" has ended
  // the flags: then an extra "--" is one more positional argument.
  FlagSet& flags = cmd.Flags();
  std::vector<std::string> positional;
  bool flagCompletion = true;
  if (cmd.FlagParsingDisabled()) {
    positional = args;
    flagCompletion = false;
  } else {
    // The trial parse runs on a copy, so its extra "--" has no effect on the command's own flags.
    // For the words "-- a" the real parse yields one positional and the trial two, which turns
    // flag completion off; for "a" alone both yield one and it stays on.
    FlagSet probe = flags;
    std::vector<std::string> ended = args;
    ended.push_back("--");
    Result<std::vector<std::string>> probed = probe.Parse(ended);
    Result<std::vector<std::string>> parsed = flags.Parse(args);
    if (!parsed) {
      return failed("Error while parsing flags from args " + WordList(args) + ": " +
                    parsed.error().message);
    }
    positional = std::move(*parsed);
    flagCompletion = !(probed && probed->size() > positional.size());
  }

  if (flagError && flagCompletion) {
    return failed(*flagError);
  }

  Completions result;
  // Once help is requested nothing else on the line matters, so no candidates are offered.
  if (const Flag* help = flags.Find("help"); help && help->changed) {
    result.directive = kDirectiveNoFileComp;
    return result;
  }

  if (valueFlag && flagCompletion) {
    // No flag has values to offer: the shell completes file names.
    return result;
  }

  if (flagCompletion && partial.starts_with('-') && partial.find('=') == std::string::npos) {
    for (const Flag* flag : flags.SortedByName()) {
      // A flag already given is not offered again.
      if (flag->changed) {
        continue;
      }
      std::string longForm = "--" + flag->name;
      if (longForm.starts_with(partial)) {
        result.candidates.push_back(longForm + "\t" + flag->usage);
      }
      if (flag->shorthand != 0) {
        std::string shortForm = std::string("-") + flag->shorthand;
        // A partial "-" matches both forms, "--" only the long one, and "-n" only a shorthand n.
        if (shortForm.starts_with(partial)) {
          result.candidates.push_back(shortForm + "\t" + flag->usage);
        }
      }
    }
    result.directive = kDirectiveNoFileComp;
    return result;
  }

  const bool ownFlagGiven =
      std::any_of(flags.All().begin(), flags.All().end(), [](const Flag& f) { return f.changed; });
  // Subcommands are offered only straight after the command's name; a positional argument or a
  // flag given before rules them out.
  if (positional.empty() && !ownFlagGiven) {
    AddSubcommands(cmd, partial, result.candidates);
    // Asks whether any children are listed, not whether one matched, so a mistyped subcommand does
    // not fall back to file names.
    if (!cmd.ListedChildren().empty()) {
      result.directive = kDirectiveNoFileComp;
    }
  }

  switch (CompleterOf(cmd)) {
    case ArgCompleter::kNone:
      break;
    case ArgCompleter::kNothing:
      result.directive = kDirectiveNoFileComp;
      break;
    case ArgCompleter::kHelpTopic:
      // The words after help name a command themselves, so they are looked up from the root and
      // that command's children are offered. A failed lookup adds nothing.
      if (Result<Found> topic = Lookup(root, positional)) {
        AddSubcommands(*topic->command, partial, result.candidates);
      }
      result.directive = kDirectiveNoFileComp;
      break;
  }
  return result;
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
