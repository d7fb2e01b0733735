#include "cmd/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cmdline/help.h"
#include "cmdline/run.h"
#include "config/config.h"
#include "testing/command_case.h"

namespace kavri::cmd {
namespace {

using cmdline::Command;
using fakes::FakeFileSystem;
using fakes::FakeWorld;

// The tree as a run sees it: kavri's commands and the ones Run adds.
std::unique_ptr<Command> TreeAsRun() {
  std::unique_ptr<Command> root = NewRootCommand();
  cmdline::AddDefaultCommands(*root, {});
  return root;
}

// Every leaf that a user can run.
std::vector<Command*> Leaves(Command& cmd) {
  std::vector<Command*> leaves;
  for (const auto& child : cmd.Children()) {
    if (child->Hidden())
      continue;
    if (child->Children().empty())
      leaves.push_back(child.get());
    for (Command* leaf : Leaves(*child))
      leaves.push_back(leaf);
  }
  return leaves;
}

// The command words of `leaf` and one argument per placeholder of its usage
// pattern: "<a|b>" gives "a", "<owner/repo>" gives "owner/repo", "[x]" none.
std::vector<std::string> SampleArgs(const Command& leaf) {
  std::vector<std::string> args;
  for (const Command* c = &leaf; c->Parent() != nullptr; c = c->Parent())
    args.insert(args.begin(), std::string(c->Name()));
  const std::string& pattern = leaf.UsagePattern();
  for (std::size_t open = pattern.find('<'); open != std::string::npos;
       open = pattern.find('<', open + 1)) {
    const std::string word = pattern.substr(open + 1, pattern.find('>', open) - open - 1);
    args.push_back(word.substr(0, word.find('|')));
  }
  return args;
}

TEST(CommandTree, RegistersTheRootChildrenInOrder) {
  auto root = NewRootCommand();
  std::vector<std::string_view> names;
  for (const auto& child : root->Children())
    names.push_back(child->Name());
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"auth", "repo", "ssh-key", "org", "user", "status"}));
  EXPECT_EQ(root->Path(), "kavri");
  EXPECT_EQ(root->Summary(), "Kavri CLI — manage your Kavri repositories");
}

TEST(CommandTree, EveryLeafRunsAndEveryGroupOnlyGroups) {
  auto root = NewRootCommand();
  EXPECT_FALSE(Leaves(*root).empty());

  std::vector<const Command*> pending = {root.get()};
  while (!pending.empty()) {
    const Command* cmd = pending.back();
    pending.pop_back();
    SCOPED_TRACE(cmd->Path());
    EXPECT_EQ(cmd->GetHandler() != nullptr, cmd->Children().empty());
    EXPECT_FALSE(cmd->Summary().empty());
    EXPECT_TRUE(cmd->IsAvailable() || cmd == root.get());
    std::set<std::string_view> names;
    for (const auto& child : cmd->Children()) {
      EXPECT_TRUE(names.insert(child->Name()).second) << "duplicate " << child->Name();
      pending.push_back(child.get());
    }
    std::set<std::string> flags;
    std::set<char> shorthands;
    for (const cmdline::Flag& flag : cmd->Flags().All()) {
      EXPECT_TRUE(flags.insert(flag.name).second) << "duplicate --" << flag.name;
      if (flag.shorthand != 0) {
        EXPECT_TRUE(shorthands.insert(flag.shorthand).second) << "duplicate -" << flag.shorthand;
      }
      EXPECT_NE(flag.shorthand, 'h');  // kept free for the help flag
    }
  }
}

// "Get", "Post": how a failed exchange names the method.
std::string MethodWord(std::string method) {
  for (std::size_t i = 1; i < method.size(); ++i)
    method[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(method[i])));
  return method;
}

// What holds for every leaf, whatever it does. Each row sets up a world and
// states what the leaf must show in it. A leaf is classified by what it is
// seen to do, not by a list of names: one that reads the configuration must
// stop at a broken one; one that sends a request must report a failed one.
// So a new command is covered as it is declared, and a leaf that never reads
// the configuration or never sends a request (such as a login, the scripts
// of the completion group, or a clone, which runs git) is held only to what
// it does. Each sample argument also names a file, so that a leaf reading a
// file named on the command line gets one.
struct Row {
  std::string name;
  std::function<void(FakeWorld&)> setUp;
  /// Checks the leaf's run; false when the row's rule does not apply to it.
  std::function<bool(const Command&, const FakeWorld&, const Status&)> holds;
};

std::vector<Row> EveryLeafRows() {
  const std::string path = FakeWorld().ConfigPath();
  struct Broken {
    std::string text;
    std::string message;
  };
  const std::vector<Broken> broken = {
      {"{", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {R"({"host": )", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {R"({"host": 1})", "json: cannot read number into text field \"host\""},
      {R"({"token": 5})", "json: cannot read number into text field \"token\""},
      {"{not json", "invalid character 'n' looking for beginning of object key string"},
      {R"({"host": "https://kavri.test", "token": "tok"} x)",
       "invalid character 'x' after top-level value"},
      {std::string(2 << 20, ' '), "read " + path + ": file too large (over 1 MiB)"},
  };
  std::vector<Row> rows;
  for (const Broken& b : broken) {
    const std::string shown =
        b.text.size() > 60 ? std::to_string(b.text.size()) + " bytes" : "'" + b.text + "'";
    rows.push_back({"a broken configuration, " + shown,
                    [b](FakeWorld& w) { w.files.Put(w.ConfigPath(), b.text); },
                    [b](const Command& leaf, const FakeWorld& w, const Status& run) -> bool {
                      if (std::find(w.files.reads.begin(), w.files.reads.end(), w.ConfigPath()) ==
                          w.files.reads.end())
                        return false;
                      EXPECT_FALSE(run.has_value());
                      EXPECT_EQ(w.err.text, fakes::ErrorReport(leaf, b.message));
                      EXPECT_EQ(w.out.text, "");
                      EXPECT_EQ(w.transport.Requests().size(), 0u);
                      EXPECT_EQ(w.process.runs.size(), 0u);
                      EXPECT_EQ(w.files.Content(w.ConfigPath()), b.text);
                      EXPECT_EQ(w.files.log, std::vector<std::string>{});
                      return true;
                    }});
  }
  rows.push_back(
      {"no configuration", [](FakeWorld&) {},
       [](const Command&, const FakeWorld& w, const Status&) -> bool {
         EXPECT_EQ(w.files.Content(w.ConfigPath()), std::nullopt);
         for (const client::HttpRequest& request : w.transport.Requests()) {
           EXPECT_EQ(request.url.rfind(std::string(config::DefaultHost) + "/api/v1/", 0), 0u)
               << request.url;
           for (const client::Header& header : request.headers)
             EXPECT_NE(header.name, "Authorization");
         }
         return true;
       }});
  rows.push_back(
      {"a failed request",
       [](FakeWorld& w) {
         w.LogIn();
         w.transport.ReplyError("connection refused");
       },
       [](const Command& leaf, const FakeWorld& w, const Status& run) -> bool {
         const std::vector<client::HttpRequest>& sent = w.transport.Requests();
         if (sent.empty())
           return false;
         EXPECT_EQ(sent.size(), 1u);
         const std::string failure =
             MethodWord(sent[0].method) + " \"" + sent[0].url + "\": connection refused";
         if (run) {
           EXPECT_NE(w.out.text.find(failure), std::string::npos) << w.out.text;
         } else {
           EXPECT_EQ(w.err.text.rfind("Error: ", 0), 0u) << w.err.text;
           EXPECT_TRUE(w.err.text.ends_with(failure + "\n" + cmdline::UsageText(leaf) + "\n"))
               << w.err.text;
         }
         EXPECT_EQ(w.files.Content(w.ConfigPath()), fakes::StoredConfig());
         EXPECT_EQ(w.files.log, std::vector<std::string>{});
         return true;
       }});
  for (FakeFileSystem::Step step : {FakeFileSystem::Step::kMkdir, FakeFileSystem::Step::kRename}) {
    rows.push_back(
        {std::string("writes fail: standard output, and the files at ") +
             (step == FakeFileSystem::Step::kMkdir ? "mkdir" : "rename"),
         [step](FakeWorld& w) {
           w.LogIn();
           w.out.failure = Error{"write /dev/stdout: broken pipe", ErrorKind::kOther};
           w.files.failAt = step;
           w.transport.Reply(200, "{}");
           w.transport.Reply(200, "{}");
         },
         [](const Command& leaf, const FakeWorld& w, const Status& run) -> bool {
           if (run) {
             EXPECT_EQ(w.err.text, "");
           } else {
             EXPECT_EQ(w.err.text, fakes::ErrorReport(leaf, run.error().message));
           }
           // Only a logout takes the stored configuration away.
           if (w.files.Content(w.ConfigPath()) != fakes::StoredConfig()) {
             EXPECT_TRUE(!w.files.log.empty() && w.files.log.front() == "remove " + w.ConfigPath())
                 << testing::PrintToString(w.files.log);
           }
           return true;
         }});
  }
  return rows;
}

TEST(EveryLeaf, HoldsWhatEveryCommandMust) {
  const std::unique_ptr<Command> root = TreeAsRun();
  const std::vector<Command*> leaves = Leaves(*root);
  EXPECT_FALSE(leaves.empty());
  for (Command* leaf : leaves)
    leaf->AddHelpFlag();  // as a run gives it, for the usage text
  for (const Row& row : EveryLeafRows()) {
    SCOPED_TRACE(row.name);
    std::size_t held = 0;
    for (const Command* leaf : leaves) {
      SCOPED_TRACE(leaf->Path());
      FakeWorld w;
      row.setUp(w);
      const std::vector<std::string> args = SampleArgs(*leaf);
      for (const std::string& arg : args) {
        if (!w.files.Content(arg))
          w.files.Put(arg, "ssh-ed25519 AAAA sample");
      }
      const Status run = fakes::RunCommand(w, args);
      if (row.holds(*leaf, w, run))
        ++held;
    }
    // A rule that no leaf is seen to need would check nothing.
    EXPECT_GT(held, 0u);
  }
}

}  // namespace
}  // namespace kavri::cmd
