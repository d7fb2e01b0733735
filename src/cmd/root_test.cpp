#include "cmd/root.h"

#include <gtest/gtest.h>

#include <set>

namespace kavri::cmd {
namespace {

using cmdline::Command;

void CollectLeaves(const Command& cmd, std::vector<std::string>& leaves) {
  for (const auto& child : cmd.Children()) {
    if (child->Children().empty())
      leaves.push_back(child->Path());
    CollectLeaves(*child, leaves);
  }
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
  // Which leaves exist is pinned by the help-text fixture of the end-to-end
  // tests, so that a new command is declared in its group and described there.
  std::vector<std::string> leaves;
  CollectLeaves(*root, leaves);
  EXPECT_FALSE(leaves.empty());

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

}  // namespace
}  // namespace kavri::cmd
