// Manual pages in roff, one per command. What the command tree knows (the
// NAME line, SYNOPSIS, COMMANDS, OPTIONS, SEE ALSO) comes from the same
// command records as the help texts; what a page says beyond them comes from
// one file of texts, tools/man/pages.roff, with one entry per command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmdline/command.h"

namespace kavri::man {

/// What every page of one set shows in its header and footer.
struct PageInfo {
  std::string date;     ///< "YYYY-MM-DD"
  std::string version;  ///< the program's version
};

/// The texts of one command's page, in roff.
struct Text {
  /// The NAME line's words after the dash, plain ASCII; empty for the
  /// command's summary.
  std::string name = {};
  /// The body of DESCRIPTION.
  std::string description = {};
  /// The sections that follow OPTIONS, each from its ".SH" line.
  std::string sections = {};
};

/// Texts by command path ("kavri repo create").
using Texts = std::map<std::string, Text, std::less<>>;

/// One page: its name ("kavri-repo-create") and its roff text.
struct Page {
  std::string name = {};
  std::string text;
};

/// The UTC date of `epoch` (seconds since 1970) as "YYYY-MM-DD".
std::string DateOf(std::int64_t epoch);

/// `text` as roff text: backslashes and hyphens escaped, a leading dot or
/// quote kept from being read as a request, and every character beyond ASCII
/// written as its \[uXXXX] escape.
std::string Escape(std::string_view text);

/// Reads the entries of a file of texts. An entry starts at a line
/// `.\" page: PATH` and runs to the next; an optional `.\" name: WORDS`
/// replaces the NAME line's summary. Its lines up to the first ".SH" are the
/// description, the rest its further sections. Other comment lines and empty
/// lines are dropped. Fails, naming the line, for text outside an entry, a
/// path given twice, an entry with no description or with a section that the
/// page makes itself (NAME, SYNOPSIS, DESCRIPTION, COMMANDS, OPTIONS, SEE
/// ALSO).
Result<Texts> ParseTexts(std::string_view source);

/// The page of `cmd` with its texts: NAME, SYNOPSIS, DESCRIPTION, COMMANDS
/// (for a group), OPTIONS (for a command with flags), the further sections
/// of `text`, and SEE ALSO: kavri(1), the parent, the siblings and the
/// children. The NAME line is plain ASCII, for whatis and apropos.
std::string PageText(const cmdline::Command& cmd, const PageInfo& info, const Text& text);

/// The pages of `root` and of every command listed under it, depth first.
/// Hidden commands get none. Fails, naming them all, when a command has no
/// entry in `texts` or an entry names no command that gets a page.
Result<std::vector<Page>> Pages(const cmdline::Command& root, const PageInfo& info,
                                const Texts& texts);

/// The tree as a run shows it: kavri's commands, the default help and
/// completion commands, and the help flag on every command.
std::unique_ptr<cmdline::Command> NewDocumentedTree();

/// The texts of kavri's pages, from tools/man/pages.roff, with the server
/// that kavri uses by default in place of each "@DEFAULT_HOST@".
Result<Texts> DocumentedTexts();

}  // namespace kavri::man
