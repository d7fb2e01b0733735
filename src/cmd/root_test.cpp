#include "cmd/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/fake_transport.h"
#include "client/http.h"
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

constexpr std::string_view kRejectedOutput = "write /dev/stdout: broken pipe";

// The message of a list read from `body`, the same for every record.
std::string ListMessage(std::string_view body) {
  const Status got = config::json::ReadEach<client::Organization>(body, [](const auto&) {});
  return got ? "(no error)" : got.error().message;
}

// Whether the leaf that `args` run prints a list: it reads the one reply it
// asks for as a list.
bool PrintsAList(const std::vector<std::string>& args) {
  FakeWorld w;
  w.LogIn();
  w.transport.Reply(200, "{}");
  const Status run = fakes::RunCommand(w, args);
  return w.transport.Requests().size() == 1 && !run && run.error().message == ListMessage("{}");
}

// How many arguments the usage pattern of `leaf` names: one per "<...>".
std::size_t Placeholders(const Command& leaf) {
  const std::string& pattern = leaf.UsagePattern();
  return static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '<'));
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
struct Leaf {
  const Command& command;
  std::vector<std::string> args;  // the command words and a sample argument per placeholder
  bool list;                      // prints the list its one request returns
};

struct Row {
  std::string name;
  std::function<void(FakeWorld&, const Leaf&)> setUp;
  /// Checks the leaf's run; false when the row's rule does not apply to it.
  std::function<bool(const Leaf&, const FakeWorld&, const Status&)> holds;
  /// The arguments of the run, from the leaf's sample ones; none: those.
  std::function<std::optional<std::vector<std::string>>(const Leaf&)> args = nullptr;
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
                    [b](FakeWorld& w, const Leaf&) { w.files.Put(w.ConfigPath(), b.text); },
                    [b](const Leaf& leaf, const FakeWorld& w, const Status& run) -> bool {
                      if (std::find(w.files.reads.begin(), w.files.reads.end(), w.ConfigPath()) ==
                          w.files.reads.end())
                        return false;
                      EXPECT_FALSE(run.has_value());
                      EXPECT_EQ(w.err.text, fakes::ErrorReport(leaf.command, b.message));
                      EXPECT_EQ(w.out.text, "");
                      EXPECT_EQ(w.transport.Requests().size(), 0u);
                      EXPECT_EQ(w.process.runs.size(), 0u);
                      EXPECT_EQ(w.files.Content(w.ConfigPath()), b.text);
                      EXPECT_EQ(w.files.log, std::vector<std::string>{});
                      return true;
                    }});
  }
  rows.push_back(
      {"no configuration", [](FakeWorld&, const Leaf&) {},
       [](const Leaf&, const FakeWorld& w, const Status&) -> bool {
         EXPECT_EQ(w.files.Content(w.ConfigPath()), std::nullopt);
         for (const client::HttpRequest& request : w.transport.Requests()) {
           EXPECT_EQ(request.url.rfind(std::string(config::DefaultHost) + "/api/v1/", 0), 0u)
               << request.url;
           for (const client::Header& header : request.headers)
             EXPECT_NE(header.name, "Authorization");
         }
         return true;
       }});
  // A failed request reaches the report unchanged, a prefix of the
  // handler's at most, or the output of a command that reports on it.
  struct Failed {
    std::string name;
    std::function<void(client::FakeTransport&)> reply;
    std::function<std::string(const client::HttpRequest&)> message;
  };
  const std::string markup = "<html>\r\n<p>bad gateway</p>\n</html>\n";
  const std::vector<Failed> failed = {
      {"a failed exchange", [](client::FakeTransport& t) { t.ReplyError("connection refused"); },
       [](const client::HttpRequest& sent) {
         return client::MethodWord(sent.method) + " \"" + sent.url + "\": connection refused";
       }},
      {"a service error with a message",
       [](client::FakeTransport& t) { t.Reply(409, R"({"error":"name already taken"})"); },
       [](const client::HttpRequest&) {
         return fakes::ServiceMessage(409, R"({"error":"name already taken"})");
       }},
      {"a service error without one", [markup](client::FakeTransport& t) { t.Reply(502, markup); },
       [markup](const client::HttpRequest&) { return fakes::ServiceMessage(502, markup); }},
  };
  for (const Failed& f : failed) {
    rows.push_back({f.name,
                    [f](FakeWorld& w, const Leaf&) {
                      w.LogIn();
                      w.in.chunks = {"https://kavri.test\n", "tok\n"};  // a login prompts
                      f.reply(w.transport);
                    },
                    [f](const Leaf& leaf, const FakeWorld& w, const Status& run) -> bool {
                      const std::vector<client::HttpRequest>& sent = w.transport.Requests();
                      if (sent.empty())
                        return false;
                      EXPECT_EQ(sent.size(), 1u);
                      // As the console shows it: a control character escaped.
                      std::string failure = f.message(sent[0]);
                      for (std::size_t at = failure.find('\r'); at != std::string::npos;
                           at = failure.find('\r', at))
                        failure.replace(at, 1, "^M");
                      if (run) {
                        EXPECT_NE(w.out.text.find(failure), std::string::npos) << w.out.text;
                      } else {
                        EXPECT_EQ(w.err.text.rfind("Error: ", 0), 0u) << w.err.text;
                        EXPECT_TRUE(w.err.text.ends_with(failure + "\n" +
                                                         cmdline::UsageText(leaf.command) + "\n"))
                            << w.err.text;
                        if (w.in.reads == 0) {
                          EXPECT_EQ(w.out.text, "");  // a login shows its prompts
                        }
                      }
                      EXPECT_EQ(w.files.Content(w.ConfigPath()), fakes::StoredConfig());
                      EXPECT_EQ(w.files.log, std::vector<std::string>{});
                      return true;
                    }});
  }
  for (FakeFileSystem::Step step : {FakeFileSystem::Step::kMkdir, FakeFileSystem::Step::kRename}) {
    rows.push_back(
        {std::string("writes fail: standard output, and the files at ") +
             (step == FakeFileSystem::Step::kMkdir ? "mkdir" : "rename"),
         [step](FakeWorld& w, const Leaf&) {
           w.LogIn();
           w.out.failure = Error{"write /dev/stdout: broken pipe", ErrorKind::kOther};
           w.files.failAt = step;
           w.transport.Reply(200, "{}");
           w.transport.Reply(200, "{}");
         },
         [](const Leaf& leaf, const FakeWorld& w, const Status& run) -> bool {
           if (run) {
             EXPECT_EQ(w.err.text, "");
           } else {
             EXPECT_EQ(w.err.text, fakes::ErrorReport(leaf.command, run.error().message));
           }
           // Only a logout takes the stored configuration away.
           if (w.files.Content(w.ConfigPath()) != fakes::StoredConfig()) {
             EXPECT_TRUE(!w.files.log.empty() && w.files.log.front() == "remove " + w.ConfigPath())
                 << testing::PrintToString(w.files.log);
           }
           return true;
         }});
  }
  // Only a table reports a standard output that rejects writes; every
  // other print of a command is ignored, the empty list's sentence too.
  for (const bool withRow : {true, false}) {
    rows.push_back({std::string("standard output rejects writes, ") +
                        (withRow ? "a list with a row" : "an empty list"),
                    [withRow](FakeWorld& w, const Leaf& leaf) {
                      w.LogIn();
                      w.out.failure = Error{std::string(kRejectedOutput), ErrorKind::kOther};
                      const std::string reply = leaf.list ? (withRow ? R"([{"name":"a"}])" : "[]")
                                                          : R"({"name":"a","username":"a"})";
                      w.transport.Reply(200, reply);
                      w.transport.Reply(200, "[]");
                    },
                    [withRow](const Leaf& leaf, const FakeWorld& w, const Status& run) -> bool {
                      // The commands of the service's data; a completion script is
                      // nothing but its output, and says when it cannot be written.
                      if (std::find(w.files.reads.begin(), w.files.reads.end(), w.ConfigPath()) ==
                          w.files.reads.end())
                        return false;
                      if (leaf.list && withRow) {
                        EXPECT_FALSE(run.has_value());
                        EXPECT_EQ(w.err.text, fakes::ErrorReport(leaf.command, kRejectedOutput));
                      } else if (!run) {
                        EXPECT_NE(run.error().message, kRejectedOutput);
                      }
                      return true;
                    }});
  }

  // What every list command makes of the body of its list: null is an empty
  // list, and a body that fails to read prints nothing, not even the rows
  // read before the fault.
  struct Body {
    std::string name;
    std::string text;
  };
  const std::vector<Body> bodies = {
      {"null", "null"},
      {"an empty body", ""},
      {"an object where a list belongs", R"({"name":"a"})"},
      {"a wrong type in the last element", R"([{"name":"a"},{"name":"b"},{"name":1}])"},
      {"a syntax error after the last element", R"([{"name":"a"},{"name":"b"}]])"},
  };
  for (const Body& body : bodies) {
    rows.push_back({"a list body: " + body.name,
                    [body](FakeWorld& w, const Leaf&) {
                      w.LogIn();
                      w.transport.Reply(200, body.text);
                    },
                    [body](const Leaf& leaf, const FakeWorld& w, const Status& run) -> bool {
                      if (!leaf.list)
                        return false;
                      const std::string message = ListMessage(body.text);
                      if (message == "(no error)") {
                        EXPECT_TRUE(run.has_value());
                        // The empty list's sentence, as for "[]".
                        FakeWorld empty;
                        empty.LogIn();
                        empty.transport.Reply(200, "[]");
                        EXPECT_TRUE(fakes::RunCommand(empty, leaf.args).has_value());
                        EXPECT_EQ(w.out.text, empty.out.text);
                      } else {
                        EXPECT_EQ(w.err.text, fakes::ErrorReport(leaf.command, message));
                        EXPECT_EQ(w.out.text, "");
                      }
                      return true;
                    }});
  }

  // A leaf takes as many arguments as its usage names, no fewer and no more;
  // one that is given another count does nothing else.
  struct Count {
    std::string name;
    std::function<std::optional<std::size_t>(std::size_t)> given;  // from the usage's count
  };
  const std::vector<Count> counts = {
      {"no argument",
       [](std::size_t n) { return n > 1 ? std::optional<std::size_t>(0) : std::nullopt; }},
      {"one argument too few",
       [](std::size_t n) { return n > 0 ? std::optional(n - 1) : std::nullopt; }},
      {"one argument too many",
       [](std::size_t n) { return n > 0 ? std::optional(n + 1) : std::nullopt; }},
  };
  for (const Count& count : counts) {
    rows.push_back({"arguments: " + count.name, [](FakeWorld& w, const Leaf&) { w.LogIn(); },
                    [count](const Leaf& leaf, const FakeWorld& w, const Status& run) -> bool {
                      const std::size_t want = Placeholders(leaf.command);
                      const std::optional<std::size_t> got = count.given(want);
                      if (!got)
                        return false;
                      EXPECT_FALSE(run.has_value());
                      EXPECT_EQ(w.err.text,
                                fakes::ErrorReport(leaf.command, "accepts " + std::to_string(want) +
                                                                     " arg(s), received " +
                                                                     std::to_string(*got)));
                      EXPECT_EQ(w.out.text, "");
                      EXPECT_EQ(w.transport.Requests().size(), 0u);
                      EXPECT_EQ(w.process.runs.size(), 0u);
                      EXPECT_EQ(w.files.log, std::vector<std::string>{});
                      return true;
                    },
                    [count](const Leaf& leaf) -> std::optional<std::vector<std::string>> {
                      const std::size_t want = Placeholders(leaf.command);
                      const std::optional<std::size_t> got = count.given(want);
                      if (!got)
                        return std::nullopt;
                      std::vector<std::string> args = leaf.args;
                      args.resize(args.size() - want);
                      for (std::size_t i = 0; i < *got; ++i)
                        args.push_back("arg" + std::to_string(i));
                      return args;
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
    for (const Command* command : leaves) {
      SCOPED_TRACE(command->Path());
      const std::vector<std::string> sample = SampleArgs(*command);
      const Leaf leaf{*command, sample, PrintsAList(sample)};
      std::vector<std::string> args = sample;
      if (row.args) {
        std::optional<std::vector<std::string>> changed = row.args(leaf);
        if (!changed)
          continue;
        args = std::move(*changed);
      }
      FakeWorld w;
      row.setUp(w, leaf);
      for (const std::string& arg : args) {
        if (!w.files.Content(arg))
          w.files.Put(arg, "ssh-ed25519 AAAA sample");
      }
      const Status run = fakes::RunCommand(w, args);
      if (row.holds(leaf, w, run)) {
        ++held;
      }
    }
    // A rule that no leaf is seen to need would check nothing.
    EXPECT_GT(held, 0u);
  }
}

}  // namespace
}  // namespace kavri::cmd
