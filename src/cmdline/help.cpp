#include "cmdline/help.h"

#include <algorithm>

#include "base/ascii.h"
#include "cmdline/lookup.h"
#include "cmdline/quote.h"
#include "platform/world.h"

namespace kavri::cmdline {
namespace {

// Spaces between the widest flag part and the usage column.
constexpr std::size_t kFlagUsageGap = 3;

// The six spaces used when there is no shorthand are as wide as "  -o, ", so the long names line
// up.
std::string FlagPart(const Flag& flag) {
  std::string part = flag.shorthand != 0 ? std::string("  -") + flag.shorthand + ", --" + flag.name
                                         : "      --" + flag.name;
  if (flag.type == FlagType::kText)
    part += " string";
  return part;
}

Status HelpHandler(const platform::World& world, Command& cmd,
                   const std::vector<std::string>& args) {
  // The topic is looked up from the root, not from the help command that was called.
  HelpTopicOutput output = RenderHelpTopic(cmd.Root(), args);
  // Help text is best effort: a stream that cannot be written is not an error.
  (void)platform::WriteAll(world.out, output.out);
  (void)platform::WriteAll(world.err, output.err);
  return {};
}

}  // namespace

std::string FlagBlock(const FlagSet& flags) {
  const std::vector<const Flag*> sorted = flags.SortedByName();
  std::vector<std::string> parts;
  parts.reserve(sorted.size());
  std::size_t width = 0;
  for (const Flag* flag : sorted) {
    parts.push_back(FlagPart(*flag));
    width = std::max(width, parts.back().size());
  }
  // Puts further lines of a usage text under its first line. If the widest part is "  -d,
  // --description string" with 26 characters, usage texts start after 29.
  const std::string indent(width + kFlagUsageGap, ' ');
  std::string block;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Flag& flag = *sorted[i];
    block += parts[i];
    // `width` is the maximum over all parts, so the unsigned subtraction cannot wrap.
    block.append(width - parts[i].size() + kFlagUsageGap, ' ');
    std::string_view usage = flag.usage;
    // Each pass copies one line with its newline and then indents the next; the last line, without
    // a newline, is added after the loop.
    for (std::size_t newline; (newline = usage.find('\n')) != std::string_view::npos;) {
      block.append(usage.substr(0, newline + 1));
      block += indent;
      usage.remove_prefix(newline + 1);
    }
    block += usage;
    if (flag.type == FlagType::kText && !flag.defaultText.empty())
      block += " (default " + Quote(flag.defaultText) + ")";
    else if (flag.type == FlagType::kBool && flag.defaultBool)
      block += " (default true)";
    block += '\n';
  }
  return block;
}

std::string UsageLine(const Command& cmd) {
  std::string line =
      cmd.Parent() ? cmd.Parent()->Path() + " " + cmd.UsagePattern() : cmd.UsagePattern();
  // A pattern that already contains "[flags]" keeps it where it is and gets no second one.
  if (!cmd.Flags().Empty() && !cmd.NoFlagsPlaceholder() &&
      line.find("[flags]") == std::string::npos)
    line += " [flags]";
  return line;
}

std::string UsageText(const Command& cmd) {
  std::string text = "Usage:";
  if (cmd.GetHandler())
    text += "\n  " + UsageLine(cmd);
  const bool hasAvailable = cmd.HasAvailableChildren();
  if (hasAvailable) {
    text += "\n  " + cmd.Path() + " [command]";
    text += "\n\nAvailable Commands:";
    const std::size_t width = cmd.NameColumnWidth();
    for (const Command* child : cmd.ListedChildren()) {
      const std::string_view name = child->Name();
      text += "\n  ";
      text += name;
      // Needs a column width no smaller than any listed name, as the subtraction is unsigned. With
      // width 6, "org" is followed by 4 spaces.
      text.append(width - name.size() + 1, ' ');
      text += child->Summary();
    }
  }
  if (!cmd.Flags().Empty()) {
    text += "\n\nFlags:\n";
    // FlagBlock ends with a newline. It is trimmed so that the next section, or the final newline,
    // sets the spacing.
    text += ascii::TrimRight(FlagBlock(cmd.Flags()));
  }
  if (hasAvailable)
    text += "\n\nUse \"" + cmd.Path() + " [command] --help\" for more information about a command.";
  text += '\n';
  return text;
}

std::string HelpText(const Command& cmd) {
  std::string text;
  const std::string_view description =
      ascii::TrimRight(cmd.LongDescription().empty() ? cmd.Summary() : cmd.LongDescription());
  if (!description.empty()) {
    text += description;
    text += "\n\n";
  }
  // A command with neither a handler nor children shows its description alone.
  if (cmd.GetHandler() || !cmd.Children().empty())
    text += UsageText(cmd);
  return text;
}

HelpTopicOutput RenderHelpTopic(Command& root, const std::vector<std::string>& topic) {
  Result<Found> found = Lookup(root, topic);
  if (!found)
    return {{}, "Unknown help topic " + QuoteListBackquoted(topic) + "\n" + UsageText(root)};
  // Has to come before HelpText, so that the help flag is part of the flags it lists. This is why
  // `root` is not const.
  found->command->AddHelpFlag();
  return {HelpText(*found->command), {}};
}

std::unique_ptr<Command> NewHelpCommand(const Command& root) {
  auto help = std::make_unique<Command>("help [command]", "Help about any command", HelpHandler);
  help->SetLongDescription("Help provides help for any command in the application.\nSimply type " +
                           std::string(root.Name()) + " help [path to command] for full details.");
  help->SetIsHelpCommand(true);
  help->SetArgCompletion(ArgCompletion::kCommands);
  return help;
}

}  // namespace kavri::cmdline
