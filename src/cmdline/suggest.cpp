/*
 * Finds likely commands for a mistyped word. SuggestionBlock lower-cases the word and the
 * available names, then keeps each name that EditDistance puts near enough or that starts with the
 * word.
 */
#include "cmdline/suggest.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"

namespace kavri::cmdline {
namespace {

constexpr std::size_t kMaxSuggestionDistance = 2;

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value for j - 1, which row[j - 1] has already lost to this row. One
    // row is therefore enough.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string SuggestionBlock(const Command& root, std::string_view word) {
  const std::string lowerWord = ascii::Lower(word);
  std::string names;
  for (const auto& child : root.Children()) {
    if (!child->IsAvailable())
      continue;
    const std::string lowerName = ascii::Lower(child->Name());
    // An empty word is a prefix of every name, so it suggests all available children.
    if (EditDistance(lowerWord, lowerName) <= kMaxSuggestionDistance ||
        lowerName.starts_with(lowerWord)) {
      names += '\t';
      names += child->Name();
      names += '\n';
    }
  }
  if (names.empty())
    return {};
  return "\n\nDid you mean this?\n" + names;
}

}  // namespace kavri::cmdline
