// Manual pages in roff, one per command, built from the same command records
// as the help texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/command.h"

namespace kavri::man {

/// What every page of one set shows in its header and footer.
struct PageInfo {
  std::string date;     ///< "YYYY-MM-DD"
  std::string version;  ///< the program's version
  /// roff sections that only the root page shows, before SEE ALSO
  std::string_view rootSections;
};

/// One page: its name ("kavri-repo-create") and its roff text.
struct Page {
  std::string name;
  std::string text;
};

/// The UTC date of `epoch` (seconds since 1970) as "YYYY-MM-DD".
std::string DateOf(std::int64_t epoch);

/// `text` as roff text: backslashes and hyphens escaped, a leading dot or
/// quote kept from being read as a request, and every character beyond ASCII
/// written as its \[uXXXX] escape.
std::string Escape(std::string_view text);

/// The page of `cmd`: NAME, SYNOPSIS, DESCRIPTION, COMMANDS (for a group),
/// OPTIONS (for a command with flags), the root sections of `info` (for the
/// root) and SEE ALSO. The NAME line is plain ASCII, for whatis and apropos.
std::string PageText(const cmdline::Command& cmd, const PageInfo& info);

/// The pages of `root` and of every command listed under it, depth first.
/// Hidden commands get none.
std::vector<Page> Pages(const cmdline::Command& root, const PageInfo& info);

/// The tree as a run shows it: kavri's commands, the default help and
/// completion commands, and the help flag on every command.
std::unique_ptr<cmdline::Command> NewDocumentedTree();

}  // namespace kavri::man
