/*
 * Checks the byte distance and the suggestion text built on it, using a root that mixes ordinary,
 * hidden, childless and help commands.
 */
#include "cmdline/suggest.h"

#include <gtest/gtest.h>

namespace kavri::cmdline {
namespace {

Status Noop(const platform::World&, Command&, const std::vector<std::string>&) {
  return {};
}

TEST(EditDistance, CountsByteEdits) {
  struct Case {
    std::string_view a, b;
    std::size_t want;
  };
  // Swapped letters cost two edits, as in hlep and help, since there is no step for a swap. é
  // takes two bytes in UTF-8, so it is two edits away from e.
  const Case cases[] = {
      {"", "", 0},       {"", "abc", 3},      {"abc", "", 3},          {"repo", "repo", 0},
      {"re", "repo", 2}, {"re", "org", 2},    {"stauts", "status", 2}, {"kitten", "sitting", 3},
      {"é", "e", 2},     {"hlep", "help", 2}, {"u", "user", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EditDistance(c.a, c.b), c.want);
    EXPECT_EQ(EditDistance(c.b, c.a), c.want);
  }
}

TEST(SuggestionBlock, NamesCloseOrPrefixedAvailableChildren) {
  Command root("kavri", "root");
  for (std::string_view name : {"repo", "org", "secret", "status"})
    root.AddChild(std::make_unique<Command>(std::string(name), "x", Noop));
  // With neither handler nor children it is not available, so empt finds nothing although it is
  // one edit away.
  root.AddChild(std::make_unique<Command>("empty", "a group without children"));
  Command& hidden = root.AddChild(std::make_unique<Command>("hide", "x", Noop));
  hidden.SetHidden(true);
  Command& help = root.AddChild(std::make_unique<Command>("help", "x", Noop));
  help.SetIsHelpCommand(true);

  struct Case {
    std::string_view word;
    std::string_view want;
  };
  // re reaches org in two edits: insert o, then replace e with g. STATUSES matches status after
  // lower-casing and two deletions.
  const Case cases[] = {
      {"re", "\n\nDid you mean this?\n\trepo\n\torg\n"},
      {"s", "\n\nDid you mean this?\n\tsecret\n\tstatus\n"},
      {"STATUSES", "\n\nDid you mean this?\n\tstatus\n"},
      {"hlep", ""},  // the help command is never suggested
      {"hid", ""},   // nor a hidden one
      {"empt", ""},  // nor one that is not available
      {"zzzzzz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(SuggestionBlock(root, c.word), c.want);
  }
}

}  // namespace
}  // namespace kavri::cmdline
