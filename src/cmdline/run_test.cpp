/*
 * Runs cmdline::Run over a small command tree and checks what reached the handler, both output
 * streams and the returned status. The handlers and stream callbacks are plain functions, so they
 * share state through one global pointer to a recorder, which the fixture aims at its own member.
 * A run adds default commands to the tree it is given, so table-driven tests rebuild the tree for
 * the next row. Two further tests, outside the fixture, cover the desktop-shell guard and typed
 * flag reading.
 */
#include "cmdline/run.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "cmdline/completion.h"
#include "testing/fake_world.h"

namespace kavri::cmdline {
namespace {

using Args = std::vector<std::string>;

// What the handlers and the streams saw during one run.
struct Recorder {
  std::string out;
  std::string err;
  int calls = 0;
  std::string called;
  Args args;
  std::string description;
  bool yes = false;
  bool failOut = false;
  std::string failure = "service said no";
};
// Set by the fixture's SetUp and null outside its tests, so the handlers and capture functions
// that dereference it may run in a RunTest test only.
Recorder* recorder = nullptr;

Status Record(const platform::World&, Command& cmd, const Args& args) {
  ++recorder->calls;
  recorder->called = cmd.Path();
  recorder->args = args;
  // The commands that share this handler lack one or both flags. The fallbacks give such a command
  // empty text and false, which are also the defaults of the expected rows.
  recorder->description = cmd.Flags().GetText("description").value_or("");
  recorder->yes = cmd.Flags().GetBool("yes").value_or(false);
  return {};
}

// Does not count its call, so the error table can expect zero calls even for the row where this
// handler runs.
Status Broken(const platform::World&, Command&, const Args&) {
  return Fail(recorder->failure);
}

Result<std::size_t> CaptureOut(std::string_view data) {
  recorder->out += data;
  // The data is recorded before the failure is returned, so a test can see that help was attempted
  // although the write failed.
  if (recorder->failOut)
    return Fail("write /dev/stdout: broken pipe");
  return data.size();
}

Result<std::size_t> CaptureErr(std::string_view data) {
  recorder->err += data;
  return data.size();
}

// Runs `root` with the recorder's streams and fakes for the rest.
Status RunRecorded(Command& root, const Args& args, bool errIsTerminal = false) {
  // The streams and fakes last for this call only; what they captured stays in the recorder, where
  // the test reads it afterwards.
  fakes::CallbackStream out(CaptureOut);
  fakes::CallbackStream err(CaptureErr, errIsTerminal);
  fakes::FakeWorld rest;
  const platform::World world{out, err, rest.in, rest.files, rest.env, rest.process, nullptr};
  return cmdline::Run(root, args, world);
}

constexpr FlagEntry kCreateFlags[] = {
    {.name = "description", .shorthand = 'd', .usage = "Description"}};
constexpr FlagEntry kDeleteFlags[] = {
    {.name = "yes", .type = FlagType::kBool, .usage = "Skip confirmation"}};
// "list" and "broken" give no argument rule. Extra words after "list" therefore reach its handler,
// while "create" and "delete" insist on one argument.
constexpr CommandEntry kRepoCommands[] = {
    {.usage = "list", .summary = "List", .handler = Record},
    {.usage = "create <name>",
     .summary = "Create",
     .handler = Record,
     .rule = ArgRule::Exactly(1),
     .flags = kCreateFlags},
    {.usage = "delete <name>",
     .summary = "Delete",
     .handler = Record,
     .rule = ArgRule::Exactly(1),
     .flags = kDeleteFlags},
    {.usage = "broken", .summary = "Fails", .handler = Broken},
};

class RunTest : public testing::Test {
 protected:
  // Called by the test framework and again by hand for each table row. It resets the recorder,
  // including `failure` and `failOut`, so a test must change those after this call, not before it.
  void SetUp() override {
    seen_ = {};
    recorder = &seen_;
    root_ = std::make_unique<Command>("kavri", "Root");
    root_->AddChild(Command::Group({.usage = "repo", .summary = "Repos"}, kRepoCommands));
  }
  // The pointer refers to a member of the fixture, which is destroyed after this step; clearing it
  // avoids a dangling pointer between tests.
  void TearDown() override { recorder = nullptr; }

  Status RunWith(const Args& args, bool errIsTerminal = false) {
    return RunRecorded(*root_, args, errIsTerminal);
  }

  // Keeps the order of the children, so the assertions also fix where a default command is placed,
  // not just that it exists.
  std::vector<std::string> RootChildren() const {
    std::vector<std::string> names;
    for (const auto& child : root_->Children())
      names.emplace_back(child->Name());
    return names;
  }

  Recorder seen_;
  std::unique_ptr<Command> root_;
};

TEST_F(RunTest, CallsTheHandlerWithPositionalArgumentsAndFlags) {
  struct Case {
    Args args;
    std::string called;
    Args positional;
    std::string description = "";
    bool yes = false;
  };
  // Empty words and bytes that are not UTF-8 arrive unchanged. After "--" the word "-odd" is
  // positional, "-d" takes even an empty word as its value, and a flag may follow the positional
  // arguments.
  const Case cases[] = {
      {{"repo", "list"}, "kavri repo list", {}},
      {{"repo", "list", "extra", "", "wörds"}, "kavri repo list", {"extra", "", "wörds"}},
      {{"repo", "create", "\xff\xfe"}, "kavri repo create", {"\xff\xfe"}},
      {{"repo", "create", ""}, "kavri repo create", {""}},
      {{"repo", "create", "-d", "", "n"}, "kavri repo create", {"n"}, ""},
      {{"repo", "create", "--", "-odd"}, "kavri repo create", {"-odd"}},
      {{"repo", "create", "-d", "é", "n"}, "kavri repo create", {"n"}, "é"},
      {{"repo", "delete", "--yes", "n"}, "kavri repo delete", {"n"}, "", true},
      {{"repo", "delete", "n", "--yes=false"}, "kavri repo delete", {"n"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    SetUp();
    EXPECT_TRUE(RunWith(c.args));
    EXPECT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.called, c.called);
    EXPECT_EQ(seen_.args, c.positional);
    EXPECT_EQ(seen_.description, c.description);
    EXPECT_EQ(seen_.yes, c.yes);
    EXPECT_EQ(seen_.out, "");
    EXPECT_EQ(seen_.err, "");
  }
}

TEST_F(RunTest, ReportsErrorsWithTheUsageText) {
  struct Case {
    Args args;
    std::string_view message;
    std::string_view usageLine;
  };
  // An unknown flag wins over help in either order, because parsing has to succeed before help is
  // considered. The completion rows show that a broken argument rule gets the same report as a
  // handler's own error.
  const Case cases[] = {
      {{"repo", "create"}, "accepts 1 arg(s), received 0", "kavri repo create <name> [flags]"},
      {{"repo", "create", "--bogus", "-h"},
       "unknown flag: --bogus",
       "kavri repo create <name> [flags]"},
      {{"repo", "create", "-h", "--bogus"},
       "unknown flag: --bogus",
       "kavri repo create <name> [flags]"},
      {{"repo", "broken"}, "service said no", "kavri repo broken [flags]"},
      {{"completion", "bash", "x"},
       R"(unknown command "x" for "kavri completion bash")",
       "kavri completion bash"},
      {{"__complete"},
       "requires at least 1 arg(s), only received 0",
       "kavri __complete [command-line]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    SetUp();
    Status status = RunWith(c.args);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, c.message);
    EXPECT_EQ(seen_.calls, 0);
    EXPECT_EQ(seen_.out, "");
    // Only the start and the closing empty line are compared; the flag list between them may
    // change without breaking this test.
    const std::string head = "Error: " + std::string(c.message) + "\nUsage:\n  " +
                             std::string(c.usageLine) + "\n\nFlags:\n";
    EXPECT_TRUE(seen_.err.starts_with(head)) << seen_.err;
    EXPECT_TRUE(seen_.err.ends_with("\n\n")) << seen_.err;
  }
}

TEST_F(RunTest, ErrorMessagesAreMadeVisible) {
  // A report cannot write to the clipboard or overwrite the line, whatever
  // the stream; a terminal also sees the bidirectional override. The error
  // itself carries the message byte for byte.
  const std::string hostile = "no\x1b]52;c;aGk=\x07\rfine \xe2\x80\xae";
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    SetUp();
    // Has to follow SetUp, which puts the default failure text back.
    seen_.failure = hostile;
    Status status = RunWith({"repo", "broken"}, terminal);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, hostile);
    // A control byte is shown as a caret and the character 0x40 above it: 0x1b becomes "^[", 0x07
    // "^G" and 0x0d "^M". The last three bytes encode U+202E, which is spelled out for a terminal
    // and passed through otherwise.
    const std::string shown =
        std::string("no^[]52;c;aGk=^G^Mfine ") + (terminal ? "\\u202e" : "\xe2\x80\xae");
    EXPECT_TRUE(seen_.err.starts_with("Error: " + shown + "\nUsage:\n  kavri repo broken"))
        << seen_.err;
  }
}

TEST_F(RunTest, ShowsHelpInsteadOfRunning) {
  // An unknown word below a group gives that group's help, whereas at the root it is an error. The
  // "create" row has two arguments where one is allowed, so help must be decided before the
  // argument rule.
  for (const Args& args : {Args{}, Args{"-h"}, Args{""}, Args{"repo"}, Args{"repo", "nope"},
                           Args{"repo", "create", "--help", "a", "b"}, Args{"completion"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    SetUp();
    EXPECT_TRUE(RunWith(args));
    EXPECT_EQ(seen_.calls, 0);
    EXPECT_NE(seen_.out, "");
    EXPECT_EQ(seen_.err, "");
  }
}

TEST_F(RunTest, ReportsAnUnknownCommandWithoutUsage) {
  // Swapping two letters counts as two substitutions, so "rpeo" is at distance 2 from "repo", just
  // within the limit for a suggestion.
  Status status = RunWith({"rpeo", "list"});
  ASSERT_FALSE(status);
  EXPECT_EQ(seen_.out, "");
  EXPECT_EQ(seen_.err,
            "Error: unknown command \"rpeo\" for \"kavri\"\n\nDid you mean this?\n\trepo\n\n"
            "Run 'kavri --help' for usage.\n");
}

TEST_F(RunTest, AddsTheCompletionRequestCommandOnlyWhenInvoked) {
  ASSERT_TRUE(RunWith({"repo"}));
  EXPECT_EQ(RootChildren(), (Args{"repo", "help", "completion"}));

  SetUp();
  // Fails for want of an argument, yet the command stays in the tree because it was added before
  // the lookup. This spelling is registered under the name "__complete".
  ASSERT_FALSE(RunWith({"__completeNoDesc"}));
  EXPECT_EQ(RootChildren(), (Args{"repo", "help", "__complete", "completion"}));

  SetUp();
  ASSERT_TRUE(RunWith({"repo", "__complete"}));  // names no child of repo: repo's help
  EXPECT_EQ(RootChildren(), (Args{"repo", "help", "completion"}));
}

// This and the next two handlers cover the three kinds of exception that get different messages:
// failed allocation, another standard exception, and a thrown value of some other type.
Status ThrowsBadAlloc(const platform::World&, Command&, const Args&) {
  throw std::bad_alloc();
}
Status ThrowsOutOfRange(const platform::World&, Command&, const Args&) {
  throw std::out_of_range("stoi");
}
Status ThrowsInt(const platform::World&, Command&, const Args&) {
  throw 7;
}

TEST_F(RunTest, TurnsAnEscapingExceptionIntoAReportedError) {
  const std::pair<Handler, const char*> cases[] = {
      {ThrowsBadAlloc, "out of memory"},
      {ThrowsOutOfRange, "stoi"},
      {ThrowsInt, "unexpected failure"},
  };
  for (const auto& [handler, message] : cases) {
    SCOPED_TRACE(message);
    // Resets the recorder without SetUp, since this test builds its own root. Assignment keeps the
    // address of `seen_`, so the global pointer stays valid.
    seen_ = {};
    Command root("kavri", "Root");
    root.AddChild(
        Command::FromEntry({.usage = "explode", .summary = "Throws", .handler = handler}));
    Status run = RunRecorded(root, {"explode"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, message);
    // Compared in full: unlike an error returned by a handler, an escaped exception is reported
    // without the usage text.
    EXPECT_EQ(seen_.err, "Error: " + std::string(message) + "\n");
    EXPECT_EQ(seen_.out, "");
  }
}

TEST_F(RunTest, IgnoresFailedWrites) {
  // Makes every write to the output stream return an error; the run must succeed regardless.
  seen_.failOut = true;
  EXPECT_TRUE(RunWith({"--help"}));
  EXPECT_NE(seen_.out, "");
}

TEST_F(RunTest, CompletionRequestTakesFlagsAsArguments) {
  // --help is a word to complete, not the help flag: no help text, and the
  // handler succeeds with its answer on the run's streams.
  EXPECT_TRUE(RunWith({"__complete", "--help"}));
  // The candidate and its description are separated by a tab. The readable form of the directive
  // goes to the error stream, apart from the answer.
  EXPECT_EQ(seen_.out, "--help\thelp for kavri\n:4\n");
  EXPECT_EQ(seen_.err, "Completion ended with directive: NoFileComp\n");
}

TEST(ExplorerGuard, StopsOnlyAStartFromTheDesktopShell) {
  for (const char* parent : {"explorer.exe", "cmd.exe", ""}) {
    SCOPED_TRACE(parent);
    fakes::FakeWorld w;
    // For the empty string the fake's parent is left as constructed, which covers a start without
    // a named parent.
    if (*parent != '\0')
      w.process.parent = parent;
    const bool desktop = std::string_view(parent) == "explorer.exe";
    EXPECT_EQ(ExplorerGuard(w.World()), desktop);
    EXPECT_EQ(w.err.text, desktop ? "This is a command line tool.\n\nYou need to open cmd.exe and "
                                    "run it from there.\n"
                                  : "");
    // The wait must be requested once, for 5 seconds, and not at all for the other parents.
    EXPECT_EQ(w.process.sleeps, desktop ? std::vector<int>{5} : std::vector<int>{});
  }
}

TEST(CommandFlags, ReadingAFlagTheCommandLacksIsAProgrammingError) {
  constexpr FlagEntry kName = {.name = "name"};
  constexpr FlagEntry kYes = {.name = "yes", .type = FlagType::kBool};
  constexpr FlagEntry kFlags[] = {kName};
  auto cmd = Command::FromEntry({.usage = "create", .summary = "Create", .flags = kFlags});
  // Before parsing, a text flag that the command has reads as its empty default, which is no
  // error.
  EXPECT_EQ(cmd->Text(kName), "");
  ASSERT_TRUE(cmd->Flags().Parse({"--name", "x"}));
  EXPECT_EQ(cmd->Text(kName), "x");
  // The statement runs in a child process that is expected to die, so the test itself goes on; the
  // text is matched against the child's error output.
  EXPECT_DEATH((void)cmd->Bool(kYes), "create has no boolean flag --yes");
  // The name exists but with another type, so a lookup by name alone would not be enough to catch
  // this.
  constexpr FlagEntry kNameAsBool = {.name = "name", .type = FlagType::kBool};
  EXPECT_DEATH((void)cmd->Bool(kNameAsBool), "create has no boolean flag --name");
}

}  // namespace
}  // namespace kavri::cmdline
