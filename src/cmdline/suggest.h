// Suggestions for a command word that names no child of the root.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cmdline/command.h"

namespace kavri::cmdline {

/// The Levenshtein distance over bytes: the least number of single-byte
/// insertions, deletions and substitutions that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);

/// The suggestion block for `word` among the available children of `root`, in
/// registration order: each child whose lower-case name is within distance 2
/// of the lower-case word, or begins with it. Empty when none is suggested,
/// else "\n\nDid you mean this?\n" and "\tNAME\n" for each.
std::string SuggestionBlock(const Command& root, std::string_view word);

}  // namespace kavri::cmdline
