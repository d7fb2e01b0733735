#include "cmdline/completion_answer.h"

#include <gtest/gtest.h>

#include "cmdline/completion_script.h"

namespace kavri::cmdline {
namespace {

Status Noop(const platform::World&, Command&, const std::vector<std::string>&) {
  return {};
}

// What a command's arguments complete to is a property of the command, the
// same at any depth and under any name.
TEST(CompletionAnswerTest, ArgumentsCompleteAsTheCommandSays) {
  Command root("kavri", "root");
  Command& tools = root.AddChild(std::make_unique<Command>("tools", "t"));
  tools.AddChild(std::make_unique<Command>("files <path>", "f", Noop));
  Command& quiet = tools.AddChild(std::make_unique<Command>("quiet", "q", Noop));
  Command& topic = tools.AddChild(std::make_unique<Command>("topic [command]", "h", Noop));
  quiet.SetArgCompletion(ArgCompletion::kNothing);
  topic.SetArgCompletion(ArgCompletion::kCommands);

  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> candidates;
    unsigned directive;
  } cases[] = {
      {{"tools", "files", ""}, {}, kDirectiveDefault},
      {{"tools", "quiet", ""}, {}, kDirectiveNoFileComp},
      {{"tools", "quiet", "x", ""}, {}, kDirectiveNoFileComp},
      {{"tools", "topic", ""}, {"tools\tt"}, kDirectiveNoFileComp},
      {{"tools", "topic", "tools", "q"}, {"quiet\tq"}, kDirectiveNoFileComp},
      {{"tools", "topic", "nothing", ""}, {}, kDirectiveNoFileComp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Completions got = Complete(root, c.words);
    EXPECT_EQ(got.error, std::nullopt);
    EXPECT_EQ(got.candidates, c.candidates);
    EXPECT_EQ(got.directive, c.directive);
  }
}

TEST(CompletionAnswerTest, DirectiveText) {
  // The six known bits add up to 63. A value above that is reported as a number with no words at
  // all: 1000 also has bits 8 and 32 set, yet neither is named.
  struct Case {
    unsigned directive;
    const char* want;
  } cases[] = {
      {0, "Default"},
      {1, "Error"},
      {4, "NoFileComp"},
      {6, "NoSpace, NoFileComp"},
      {63, "Error, NoSpace, NoFileComp, FilterFileExt, FilterDirs, KeepOrder"},
      {64, "unexpected directive value 64"},
      {1000, "unexpected directive value 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directive);
    EXPECT_EQ(DirectiveText(c.directive), c.want);
  }
}

TEST(CompletionAnswerTest, RenderCandidateLines) {
  Completions completions;
  // Covers trimming at both ends and the cut at the first newline, which drops "second".
  completions.candidates = {"plain", "  padded\tits description  ", "multi\tfirst line\nsecond",
                            "_activeHelp_ a hint", "two\ttabs\there"};
  completions.directive = 6;

  Answer on = RenderAnswer(completions, {});
  EXPECT_EQ(on.errorLine, "");
  EXPECT_EQ(on.out,
            "plain\npadded\tits description\nmulti\tfirst line\n_activeHelp_ a hint\n"
            "two\ttabs\there\n:6\n");
  EXPECT_EQ(on.closing, "Completion ended with directive: NoSpace, NoFileComp\n");

  // Each candidate now ends at its first tab, so "two\ttabs\there" leaves "two". The directive
  // line stays.
  Answer off = RenderAnswer(completions, {.descriptions = false, .dropActiveHelp = true});
  EXPECT_EQ(off.out, "plain\npadded\nmulti\ntwo\n:6\n");
}

TEST(CompletionAnswerTest, RenderError) {
  Completions completions;
  completions.error = "unable to find a command for arguments: [x]";
  Answer answer = RenderAnswer(completions, {});
  EXPECT_EQ(answer.errorLine, "[Debug] [Error] unable to find a command for arguments: [x]\n");
  EXPECT_EQ(answer.out, ":0\n");
  EXPECT_EQ(answer.closing, "Completion ended with directive: Default\n");
}

}  // namespace
}  // namespace kavri::cmdline
