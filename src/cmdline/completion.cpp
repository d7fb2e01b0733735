#include "cmdline/completion.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "cmdline/completion_answer.h"
#include "cmdline/completion_script.h"
#include "platform/world.h"

namespace kavri::cmdline {
namespace {

// The marks in this and the following texts are filled in by WithRootName, not by a printf call,
// so other percent signs would stay as written.
constexpr std::string_view kCompletionLong =
    "Generate the autocompletion script for %[1]s for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.\n";

constexpr std::string_view kBashLong =
    "Generate the autocompletion script for the bash shell.\n"
    "\n"
    "This script depends on the 'bash-completion' package.\n"
    "If it is not installed already, you can install it via your OS's package manager.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\tsource <(%[1]s completion bash)\n"
    "\n"
    "To load completions for every new session, execute once:\n"
    "\n"
    "#### Linux:\n"
    "\n"
    "\t%[1]s completion bash > /etc/bash_completion.d/%[1]s\n"
    "\n"
    "#### macOS:\n"
    "\n"
    "\t%[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s\n"
    "\n"
    "You will need to start a new shell for this setup to take effect.\n";

constexpr std::string_view kZshLong =
    "Generate the autocompletion script for the zsh shell.\n"
    "\n"
    "If shell completion is not already enabled in your environment you will need\n"
    "to enable it.  You can execute the following once:\n"
    "\n"
    "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\tsource <(%[1]s completion zsh)\n"
    "\n"
    "To load completions for every new session, execute once:\n"
    "\n"
    "#### Linux:\n"
    "\n"
    "\t%[1]s completion zsh > \"${fpath[1]}/_%[1]s\"\n"
    "\n"
    "#### macOS:\n"
    "\n"
    "\t%[1]s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%[1]s\n"
    "\n"
    "You will need to start a new shell for this setup to take effect.\n";

constexpr std::string_view kFishLong =
    "Generate the autocompletion script for the fish shell.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\t%[1]s completion fish | source\n"
    "\n"
    "To load completions for every new session, execute once:\n"
    "\n"
    "\t%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish\n"
    "\n"
    "You will need to start a new shell for this setup to take effect.\n";

constexpr std::string_view kPowershellLong =
    "Generate the autocompletion script for powershell.\n"
    "\n"
    "To load completions in your current shell session:\n"
    "\n"
    "\t%[1]s completion powershell | Out-String | Invoke-Expression\n"
    "\n"
    "To load completions for every new session, add the output of the above command\n"
    "to your powershell profile.\n";

// One row for each script command. The name serves as command name, as part of the summary and as
// the key that RunCompletionScript looks up, so a new row also needs a shell that ShellByName
// knows.
struct ShellEntry {
  std::string_view name;
  std::string_view longDescription;
  bool noFlagsPlaceholder;
};

// Used both to define the flag and to read it back; Command::Bool aborts when name or type differ
// between the two.
constexpr FlagEntry kNoDescriptionsFlag = {
    .name = "no-descriptions", .type = FlagType::kBool, .usage = "disable completion descriptions"};

constexpr ShellEntry kShells[] = {
    {"bash", kBashLong, true},
    {"zsh", kZshLong, false},
    {"fish", kFishLong, false},
    {"powershell", kPowershellLong, false},
};

// Puts the root's name in place of each "%[1]s".
std::string WithRootName(std::string_view text, std::string_view rootName) {
  constexpr std::string_view kMark = "%[1]s";
  std::string out;
  out.reserve(text.size() + 64);
  // Each pass copies the text before a mark, adds the name and drops both from the view, so the
  // search never sees inserted text again. With the root kavri, "source <(%[1]s completion zsh)"
  // becomes "source <(kavri completion zsh)".
  for (std::size_t mark; (mark = text.find(kMark)) != std::string_view::npos;) {
    out += text.substr(0, mark);
    out += rootName;
    text.remove_prefix(mark + kMark.size());
  }
  // The rest after the last mark, or the whole text when it holds none.
  out += text;
  return out;
}

// Appends `text` to the file named by BASH_COMP_DEBUG_FILE, when it names one;
// a file that cannot be opened is skipped.
void AppendToDebugFile(const platform::Environment& env, std::string_view text) {
  const std::string path = env.GetEnv("BASH_COMP_DEBUG_FILE");
  if (path.empty()) {
    return;
  }
  // Going through u8string makes the path read as UTF-8 on platforms whose native encoding
  // differs. Append mode keeps the lines of earlier requests, since each completion request may
  // add one.
  std::ofstream file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                     std::ios::binary | std::ios::app);
  if (file) {
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}

}  // namespace

std::unique_ptr<Command> NewCompleteCommand() {
  auto complete = std::make_unique<Command>(
      std::string(kCompleteName) + " [command-line]",
      "Request shell completion choices for the specified command-line", RunComplete);
  complete->SetLongDescription(std::string(kCompleteName) +
                               " is a special command that is used by the shell completion logic\n"
                               "to request completion choices for the specified command-line.");
  // Both names lead to the same command and handler; only CalledAs tells them apart.
  complete->SetSecondName(std::string(kCompleteNoDescName));
  complete->SetHidden(true);
  // The last word is the one being completed and may be empty, but it must be present: Complete
  // takes it from the list without checking.
  complete->SetArgRule(ArgRule::AtLeast(1));
  // The words belong to the command line being completed. Parsed here, a word such as --help would
  // be taken as a flag of this command.
  complete->SetFlagParsingDisabled(true);
  complete->SetNoFlagsPlaceholder(true);
  return complete;
}

std::unique_ptr<Command> NewCompletionCommand(std::string_view rootName) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell");
  completion->SetLongDescription(WithRootName(kCompletionLong, rootName));
  completion->SetArgRule(ArgRule::None());
  completion->SetArgCompletion(ArgCompletion::kNothing);
  for (const ShellEntry& shell : kShells) {
    auto script = std::make_unique<Command>(
        std::string(shell.name),
        "Generate the autocompletion script for " + std::string(shell.name), RunCompletionScript);
    script->SetLongDescription(WithRootName(shell.longDescription, rootName));
    script->SetArgRule(ArgRule::None());
    script->SetArgCompletion(ArgCompletion::kNothing);
    script->SetNoFlagsPlaceholder(shell.noFlagsPlaceholder);
    script->Flags().DefineBool(std::string(kNoDescriptionsFlag.name), kNoDescriptionsFlag.shorthand,
                               false, std::string(kNoDescriptionsFlag.usage));
    completion->AddChild(std::move(script));
  }
  return completion;
}

Status RunComplete(const platform::World& world, Command& cmd,
                   const std::vector<std::string>& args) {
  // Read before answering: the answer's own lookups may reach this command.
  const bool noDescName = cmd.CalledAs() == kCompleteNoDescName;
  // Completion starts from the top of the tree, since the words name commands from there and not
  // from this one.
  Command& root = cmd.Root();
  const std::string descriptionsVar = ProgramEnvVar(root.Name(), "COMPLETION_DESCRIPTIONS");
  const std::string activeHelpVar = ProgramEnvVar(root.Name(), "ACTIVE_HELP");

  AnswerOptions options;
  // The second name turns descriptions off whatever the environment says. Under the first name the
  // variable decides, and a value that ParseBool rejects leaves them on.
  options.descriptions = !noDescName && ParseBool(world.env.GetEnv(descriptionsVar)).value_or(true);
  // Only the exact text "0" drops these lines; an unset variable or a word such as "false" keeps
  // them.
  options.dropActiveHelp = world.env.GetEnv(activeHelpVar) == "0";
  Answer answer = RenderAnswer(Complete(root, args), options);

  if (!answer.errorLine.empty()) {
    (void)platform::WriteAll(world.err, answer.errorLine);
    AppendToDebugFile(world.env, answer.errorLine);
  }
  (void)platform::WriteAll(world.out, answer.out);
  (void)platform::WriteAll(world.err, answer.closing);
  // A failed lookup is told through the error line and the directive, so the handler itself
  // succeeds, and results of the writes above are dropped.
  return {};
}

Status RunCompletionScript(const platform::World& world, Command& cmd,
                           const std::vector<std::string>&) {
  std::optional<Shell> shell = ShellByName(cmd.Name());
  // Reached when the handler is attached to a command whose name is not a known shell.
  if (!shell) {
    return Fail("no completion script for " + std::string(cmd.Name()));
  }
  const bool noDescriptions = cmd.Bool(kNoDescriptionsFlag);
  // The choice is fixed when the script is printed: the script keeps calling the name given here
  // until it is generated again. Unlike in RunComplete, a failed write is returned as the
  // command's error.
  return platform::WriteAll(world.out,
                            CompletionScript(*shell, cmd.Root().Name(),
                                             noDescriptions ? kCompleteNoDescName : kCompleteName));
}

}  // namespace kavri::cmdline
