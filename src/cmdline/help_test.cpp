/*
 * Compares the help and usage renderers with literal expected text, spaces and blank lines
 * included, so that a change of layout shows up here. Tests that need a tree build their own with
 * TestRoot and pick commands out of it with Find. Building anew matters because AddHelpFlag and
 * AddChild alter the tree, and the texts depend on the flags and children a command has at that
 * moment.
 */
#include "cmdline/help.h"

#include <gtest/gtest.h>

#include "cmdline/completion.h"

namespace kavri::cmdline {
namespace {

// Having a handler makes a command runnable and gives it a usage line; its body is irrelevant, as
// the tests only render text.
Status Noop(const platform::World&, Command&, const std::vector<std::string>&) {
  return {};
}

constexpr FlagEntry kCreateFlags[] = {
    {.name = "description", .shorthand = 'd', .usage = "Repository description"},
    {.name = "visibility",
     .shorthand = 'v',
     .defaultText = "private",
     .usage = "Visibility: private, link_only, public"},
    {.name = "org", .shorthand = 'o', .usage = "Create under organization"},
};
constexpr FlagEntry kDeleteFlags[] = {
    {.name = "yes", .type = FlagType::kBool, .usage = "Skip confirmation"},
};
// The order here is not the order shown: the expected listing is sorted by name. At 14 characters,
// set-visibility exceeds the minimum name column and so sets its width.
constexpr CommandEntry kRepoCommands[] = {
    {.usage = "list", .summary = "List your repositories", .handler = Noop},
    {.usage = "create <name>",
     .summary = "Create a new repository",
     .handler = Noop,
     .rule = ArgRule::Exactly(1),
     .flags = kCreateFlags},
    {.usage = "set-visibility <owner/repo> <private|public|link_only>",
     .summary = "Change repository visibility",
     .handler = Noop},
    {.usage = "delete <owner/repo>",
     .summary = "Delete a repository",
     .handler = Noop,
     .flags = kDeleteFlags},
};

// A root with one group, a leaf, the help command and the completion group.
std::unique_ptr<Command> TestRoot() {
  auto root = std::make_unique<Command>("kavri", "Kavri CLI — manage your Kavri repositories");
  root->AddChild(
      Command::Group({.usage = "repo", .summary = "Manage repositories"}, kRepoCommands));
  root->AddChild(std::make_unique<Command>("status", "Show connection and auth status", Noop));
  root->AddChild(NewHelpCommand(*root));
  root->AddChild(NewCompletionCommand("kavri"));
  return root;
}

// Each word must name a child of the command reached so far, because the result of FindChild is
// used without a check. An empty path gives the root itself.
Command& Find(Command& root, std::initializer_list<std::string_view> path) {
  Command* cmd = &root;
  for (std::string_view word : path)
    cmd = cmd->FindChild(word);
  return *cmd;
}

// The longest part, "  -v, --visibility string", has 25 characters; three more spaces start the
// usage texts after 28, which is also the indent of the continued line of multi. Rows come out by
// name, not in order of definition. A false boolean and an empty text show no default; a true
// boolean does.
TEST(FlagBlock, AlignsUsageTextsAfterTheLongestPart) {
  FlagSet flags;
  flags.DefineText("visibility", 'v', "private", "Visibility");
  flags.DefineBool("yes", 0, false, "Skip confirmation");
  flags.DefineText("name", 0, "", "Name");
  flags.DefineBool("on", 0, true, "On by default");
  flags.DefineText("multi", 'm', "", "First line\nsecond line");
  flags.DefineText("quote", 0, "say \"x\"", "Quoted default");
  EXPECT_EQ(FlagBlock(flags),
            "  -m, --multi string        First line\n"
            "                            second line\n"
            "      --name string         Name\n"
            "      --on                  On by default (default true)\n"
            "      --quote string        Quoted default (default \"say \\\"x\\\"\")\n"
            "  -v, --visibility string   Visibility (default \"private\")\n"
            "      --yes                 Skip confirmation\n");
  EXPECT_EQ(FlagBlock(FlagSet()), "");
}

// The order of the expectations matters: status has no flags, and so no placeholder, until
// AddHelpFlag gives it one.
TEST(UsageLine, AddsTheFlagsPlaceholderWhenItApplies) {
  auto root = TestRoot();
  Command& create = Find(*root, {"repo", "create"});
  Command& bash = Find(*root, {"completion", "bash"});
  Command& zsh = Find(*root, {"completion", "zsh"});
  Command& status = Find(*root, {"status"});
  EXPECT_EQ(UsageLine(create), "kavri repo create <name> [flags]");
  EXPECT_EQ(UsageLine(status), "kavri status");
  status.AddHelpFlag();
  EXPECT_EQ(UsageLine(status), "kavri status [flags]");
  // bash has a flag too, --no-descriptions, but is set to leave the placeholder out, while zsh is
  // not.
  EXPECT_EQ(UsageLine(bash), "kavri completion bash");
  EXPECT_EQ(UsageLine(zsh), "kavri completion zsh [flags]");
  EXPECT_EQ(UsageLine(*root), "kavri");
  Command& odd = root->AddChild(std::make_unique<Command>("odd [flags] <x>", "x", Noop));
  odd.AddHelpFlag();
  EXPECT_EQ(UsageLine(odd), "kavri odd [flags] <x>");
}

TEST(HelpText, RendersWholeTexts) {
  struct Case {
    std::initializer_list<std::string_view> path;
    bool helpFlag;
    std::string_view want;
  };
  // Names are padded to the column width and followed by one space. Under the root, completion
  // (10) is padded to 11, which leaves two spaces before its summary; under repo, set-visibility
  // fills all 14, which leaves one.
  const Case cases[] = {
      {{},
       true,
       "Kavri CLI — manage your Kavri repositories\n"
       "\n"
       "Usage:\n"
       "  kavri [command]\n"
       "\n"
       "Available Commands:\n"
       "  completion  Generate the autocompletion script for the specified shell\n"
       "  help        Help about any command\n"
       "  repo        Manage repositories\n"
       "  status      Show connection and auth status\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for kavri\n"
       "\n"
       "Use \"kavri [command] --help\" for more information about a command.\n"},
      {{"repo"},
       false,
       "Manage repositories\n"
       "\n"
       "Usage:\n"
       "  kavri repo [command]\n"
       "\n"
       "Available Commands:\n"
       "  create         Create a new repository\n"
       "  delete         Delete a repository\n"
       "  list           List your repositories\n"
       "  set-visibility Change repository visibility\n"
       "\n"
       "Use \"kavri repo [command] --help\" for more information about a command.\n"},
      {{"repo", "delete"},
       true,
       "Delete a repository\n"
       "\n"
       "Usage:\n"
       "  kavri repo delete <owner/repo> [flags]\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for delete\n"
       "      --yes    Skip confirmation\n"},
      {{"status"},
       false,
       "Show connection and auth status\n"
       "\n"
       "Usage:\n"
       "  kavri status\n"},
      {{"help"},
       true,
       "Help provides help for any command in the application.\n"
       "Simply type kavri help [path to command] for full details.\n"
       "\n"
       "Usage:\n"
       "  kavri help [command] [flags]\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for help\n"},
      {{"completion", "bash"},
       true,
       "Generate the autocompletion script for the bash shell.\n"
       "\n"
       "This script depends on the 'bash-completion' package.\n"
       "If it is not installed already, you can install it via your OS's package manager.\n"
       "\n"
       "To load completions in your current shell session:\n"
       "\n"
       "\tsource <(kavri completion bash)\n"
       "\n"
       "To load completions for every new session, execute once:\n"
       "\n"
       "#### Linux:\n"
       "\n"
       "\tkavri completion bash > /etc/bash_completion.d/kavri\n"
       "\n"
       "#### macOS:\n"
       "\n"
       "\tkavri completion bash > $(brew --prefix)/etc/bash_completion.d/kavri\n"
       "\n"
       "You will need to start a new shell for this setup to take effect.\n"
       "\n"
       "Usage:\n"
       "  kavri completion bash\n"
       "\n"
       "Flags:\n"
       "  -h, --help              help for bash\n"
       "      --no-descriptions   disable completion descriptions\n"},
  };
  for (const Case& c : cases) {
    // AddHelpFlag changes the command, so a shared tree would carry changes from one case into
    // another.
    auto root = TestRoot();
    Command& cmd = Find(*root, c.path);
    SCOPED_TRACE(cmd.Path());
    if (c.helpFlag)
      cmd.AddHelpFlag();
    EXPECT_EQ(HelpText(cmd), c.want);
  }
}

// White space alone trims to nothing, so no empty line is written for it, and a command with
// neither handler nor children gets no usage text either, which leaves the whole help empty.
TEST(HelpText, EmptyDescriptionAndChildlessGroup) {
  Command root("kavri", "  \n");
  EXPECT_EQ(HelpText(root), "");
  Command& group = root.AddChild(std::make_unique<Command>("group", "Only hidden inside"));
  Command& hidden = group.AddChild(std::make_unique<Command>("secret", "x", Noop));
  // A hidden child is still a child, so the group keeps its "Usage:" heading, but with no handler
  // and nothing available there is no usage line to put below it.
  hidden.SetHidden(true);
  // Children exist but none is available: no command listing.
  EXPECT_EQ(HelpText(group), "Only hidden inside\n\nUsage:\n");
  EXPECT_FALSE(group.IsAvailable());
}

TEST(NameColumnWidth, IsAtLeastElevenAndCountsEveryChild) {
  auto root = TestRoot();
  // The longest name here, completion, has 10 characters, so the minimum of 11 decides.
  EXPECT_EQ(root->NameColumnWidth(), 11u);
  EXPECT_EQ(Find(*root, {"repo"}).NameColumnWidth(), 14u);
  Command& hidden = root->AddChild(NewCompleteCommand());
  EXPECT_TRUE(hidden.Hidden());
  // Hidden names widen the column although they are not listed: this one has 23 characters.
  root->AddChild(std::make_unique<Command>("a-very-long-hidden-name", "x", Noop)).SetHidden(true);
  EXPECT_EQ(root->NameColumnWidth(), 23u);
}

TEST(RenderHelpTopic, FindsTheTopicOrReportsIt) {
  struct Case {
    std::vector<std::string> topic;
    std::string_view outStarts;  // empty: nothing on standard output
    std::string_view err;
  };
  // There is no "Flags:" section, so the root must not have been given its help flag when the
  // topic is unknown.
  const std::string rootUsage =
      "Usage:\n"
      "  kavri [command]\n"
      "\n"
      "Available Commands:\n"
      "  completion  Generate the autocompletion script for the specified shell\n"
      "  help        Help about any command\n"
      "  repo        Manage repositories\n"
      "  status      Show connection and auth status\n"
      "\n"
      "Use \"kavri [command] --help\" for more information about a command.\n";
  // Both messages need names that outlive the cases, because the err member is a view and would
  // dangle on a temporary.
  const std::string unknown = "Unknown help topic [`frobnicate`]\n" + rootUsage;
  // The newline rules out backquotes for the second word, so it appears double-quoted with the
  // newline escaped, while frob keeps its backquotes.
  const std::string unknownTwo = "Unknown help topic [`frob` \"a\\nb\"]\n" + rootUsage;
  // A topic that starts with a known command does not fail: {"repo", "frobnicate"} gives the help
  // of repo and the word left over is ignored.
  const Case cases[] = {
      {{}, "Kavri CLI — manage your Kavri repositories\n\nUsage:", ""},
      {{"repo"}, "Manage repositories\n\nUsage:\n  kavri repo [command]\n", ""},
      {{"repo", "frobnicate"}, "Manage repositories\n\nUsage:\n  kavri repo [command]\n", ""},
      {{"repo", "create"},
       "Create a new repository\n\nUsage:\n  kavri repo create <name> [flags]",
       ""},
      {{"frobnicate"}, "", unknown},
      {{"frob", "a\nb"}, "", unknownTwo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.topic));
    auto root = TestRoot();
    HelpTopicOutput got = RenderHelpTopic(*root, c.topic);
    EXPECT_TRUE(got.out.starts_with(c.outStarts)) << got.out;
    // Any text starts with an empty prefix, so the check above proves nothing for unknown topics;
    // this one makes sure that standard output stays empty.
    EXPECT_EQ(got.out.empty(), c.outStarts.empty());
    EXPECT_EQ(got.err, c.err);
  }
}

// The caller adds no help flag here, so the -h row must come from RenderHelpTopic itself.
TEST(RenderHelpTopic, GivesTheFoundCommandItsHelpFlag) {
  auto root = TestRoot();
  HelpTopicOutput got = RenderHelpTopic(*root, {"repo", "delete"});
  EXPECT_EQ(got.out,
            "Delete a repository\n\nUsage:\n  kavri repo delete <owner/repo> [flags]\n\nFlags:\n"
            "  -h, --help   help for delete\n      --yes    Skip confirmation\n");
}

}  // namespace
}  // namespace kavri::cmdline
