/*
 * Checks how command words are told apart from flags and their values, and what the walk down the
 * tree leaves behind. Lookup is run as a whole for the command found, the arguments left and the
 * error text, while FirstCommandWord is also tested alone on a command with known flags. The
 * Lookup tables get a new tree per case, as Lookup writes the word used into the commands it
 * passes.
 */
#include "cmdline/lookup.h"

#include <gtest/gtest.h>

#include "cmdline/completion.h"

namespace kavri::cmdline {
namespace {

using Args = std::vector<std::string>;

Status Noop(const platform::World&, Command&, const Args&) {
  return {};
}

constexpr FlagEntry kCreateFlags[] = {{.name = "description", .shorthand = 'd', .usage = "d"}};
constexpr FlagEntry kDeleteFlags[] = {{.name = "yes", .type = FlagType::kBool, .usage = "y"}};
constexpr CommandEntry kRepoCommands[] = {
    {.usage = "create <name>", .summary = "c", .handler = Noop, .flags = kCreateFlags},
    {.usage = "delete <name>", .summary = "d", .handler = Noop, .flags = kDeleteFlags},
};

std::unique_ptr<Command> TestRoot() {
  auto root = std::make_unique<Command>("kavri", "root");
  root->AddChild(Command::Group({.usage = "repo", .summary = "r"}, kRepoCommands));
  root->AddChild(Command::FromEntry({.usage = "status", .summary = "s", .handler = Noop}));
  root->AddChild(NewCompleteCommand());
  return root;
}

TEST(Lookup, FindsCommandAndLeavesArguments) {
  struct Case {
    Args args;
    std::string_view path;
    Args left;
  };
  // Flags are judged by the command reached so far. The root knows no -h, so in {"-h", "repo"} the
  // flag takes repo as its value and the walk stays at the root. Likewise repo knows no --yes,
  // which takes delete along and leaves n, no child of repo. Once delete is reached, --yes is a
  // known boolean and takes nothing.
  const Case cases[] = {
      {{}, "kavri", {}},
      {{""}, "kavri", {""}},
      {{"repo"}, "kavri repo", {}},
      {{"repo", "create", "x"}, "kavri repo create", {"x"}},
      {{"repo", "create", "create"}, "kavri repo create", {"create"}},
      {{"repo", "frobnicate"}, "kavri repo", {"frobnicate"}},
      {{"repo", "CREATE"}, "kavri repo", {"CREATE"}},
      {{"repo", "-d", "x", "create"}, "kavri repo create", {"-d", "x"}},
      {{"-h", "repo"}, "kavri", {"-h", "repo"}},
      {{"repo", "-h"}, "kavri repo", {"-h"}},
      {{"--x=1", "repo"}, "kavri repo", {"--x=1"}},
      {{"-hv", "repo"}, "kavri repo", {"-hv"}},
      {{"-", "repo"}, "kavri repo", {"-"}},
      {{"", "repo", ""}, "kavri repo", {"", ""}},
      {{"--", "repo"}, "kavri", {"--", "repo"}},
      {{"repo", "--", "create"}, "kavri repo", {"--", "create"}},
      {{"repo", "--yes", "delete", "n"}, "kavri repo", {"--yes", "delete", "n"}},
      {{"repo", "delete", "--yes", "n"}, "kavri repo delete", {"--yes", "n"}},
      {{"repo", "delete", "n", "--yes"}, "kavri repo delete", {"n", "--yes"}},
      {{"__complete", "repo", "-x"}, "kavri __complete", {"repo", "-x"}},
      {{"__completeNoDesc", ""}, "kavri __complete", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto root = TestRoot();
    Result<Found> found = Lookup(*root, c.args);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->command->Path(), c.path);
    EXPECT_EQ(found->args, c.left);
  }
}

// Both names lead to the same command, so CalledAs tells which one was typed; the second lookup on
// the same tree must replace the word recorded by the first.
TEST(Lookup, RecordsTheWordUsed) {
  auto root = TestRoot();
  Result<Found> found = Lookup(*root, {"__completeNoDesc", "x"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->command->CalledAs(), "__completeNoDesc");
  found = Lookup(*root, {"__complete", "x"});
  EXPECT_EQ(found->command->CalledAs(), "__complete");
}

TEST(Lookup, FailsOnlyAtTheRoot) {
  struct Case {
    Args args;
    std::string_view want;
  };
  // In {"--help", "repo", "create"} the flag is unknown to the root and takes repo, so create is
  // the first word looked up there. Repo fails because names match by exact case, and only brings
  // a suggestion.
  const Case cases[] = {
      {{"bogus"}, R"(unknown command "bogus" for "kavri")"},
      {{"--help", "repo", "create"}, R"(unknown command "create" for "kavri")"},
      {{"Repo"}, "unknown command \"Repo\" for \"kavri\"\n\nDid you mean this?\n\trepo\n"},
      {{"stat", "repo"},
       "unknown command \"stat\" for \"kavri\"\n\nDid you mean this?\n\tstatus\n"},
      {{"\xff"}, R"(unknown command "\xff" for "kavri")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto root = TestRoot();
    Result<Found> found = Lookup(*root, c.args);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, c.want);
  }
}

TEST(Lookup, ClassifiesAgainstTheFlagsOfTheCommand) {
  auto root = TestRoot();
  // Relies on repo being added first in TestRoot and delete standing second in kRepoCommands.
  Command& del = *root->Children()[0]->Children()[1];
  // Without this, -h would be unknown and take w along, giving 2 instead of 1 for {"-h", "w"}.
  del.AddHelpFlag();
  struct Case {
    Args args;
    std::size_t want;
  };
  // For a lone {"-x"} the scan steps past the end, but the result must still be the size, 1.
  const Case cases[] = {
      {{"w"}, 0},
      {{"--yes", "w"}, 1},      // a known boolean takes no value
      {{"-h", "w"}, 1},         // its shorthand neither
      {{"--no", "w", "v"}, 2},  // an unknown long flag takes the next word
      {{"-x", "w", "v"}, 2},    // as does an unknown shorthand
      {{"--yes=1", "w"}, 1},
      {{"-hx", "w"}, 1},
      {{"", "-", "w"}, 2},
      {{"--", "w"}, 2},
      {{"-x"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(FirstCommandWord(del, c.args), c.want);
  }
}

}  // namespace
}  // namespace kavri::cmdline
