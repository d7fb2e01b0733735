/*
 * Turns a command tree and a source of written entries into one roff page per visible command.
 * ParseTexts splits the source into entries keyed by command path; Pages walks the tree, looks
 * each path up among them and hands the pair to PageText, which lays out the sections in a fixed
 * order. Words taken from the tree go through Escape, while an entry's description and sections
 * are roff already and are copied unchanged. Pages wants commands and entries to match in both
 * directions and fails otherwise.
 */
#include "man/man_page.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "base/ascii.h"
#include "base/utf8.h"
#include "cmd/root.h"
#include "cmdline/help.h"
#include "cmdline/quote.h"
#include "cmdline/run.h"
#include "config/config.h"
#include "man/page_texts.h"

namespace kavri::man {
namespace {

// "kavri repo create" becomes "kavri-repo-create".
std::string PageName(const cmdline::Command& cmd) {
  std::string name = cmd.Path();
  for (char& c : name) {
    if (c == ' ')
      c = '-';
  }
  return name;
}

// whatis and apropos show the NAME line's escapes as they are written, so
// the dashes and quotation marks of a summary become their ASCII forms there.
std::string AsciiName(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kFolds[] = {
      {"\xE2\x80\x93", '-'},  {"\xE2\x80\x94", '-'}, {"\xE2\x80\x98", '\''},
      {"\xE2\x80\x99", '\''}, {"\xE2\x80\x9C", '"'}, {"\xE2\x80\x9D", '"'},
  };
  std::string out;
  while (!text.empty()) {
    // A match drops the whole multi-byte sequence and adds one character. Other bytes are copied
    // one at a time, which leaves unlisted UTF-8 characters whole for Escape to decode later.
    const auto fold = std::find_if(std::begin(kFolds), std::end(kFolds),
                                   [&](const auto& f) { return text.starts_with(f.first); });
    if (fold != std::end(kFolds)) {
      out += fold->second;
      text.remove_prefix(fold->first.size());
    } else {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// Keeps empty parts and yields at least one: "a\n" split at "\n" gives "a" and "". The parts point
// into `text`, whose storage must outlive them. The separator must not be empty, since it would
// match at 0 without moving on.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// Builds one .TP item: the first line is the tag with the flag's names in bold, the next its
// explanation.
std::string FlagItem(const cmdline::Flag& flag) {
  std::string item = ".TP\n";
  if (flag.shorthand != 0)
    item += "\\fB\\-" + Escape(std::string(1, flag.shorthand)) + "\\fR, ";
  item += "\\fB\\-\\-" + Escape(flag.name) + "\\fR";
  if (flag.type == cmdline::FlagType::kText)
    item += " \\fIstring\\fR";
  item += '\n';
  item += Escape(flag.usage);
  // An empty text default and a false switch add nothing to the explanation.
  if (flag.type == cmdline::FlagType::kText && !flag.defaultText.empty())
    item += " (default " + Escape(cmdline::Quote(flag.defaultText)) + ")";
  else if (flag.type == cmdline::FlagType::kBool && flag.defaultBool)
    item += " (default true)";
  return item + "\n";
}

// Puts a command before its children. Returning at a hidden command leaves out its whole subtree,
// even children that are not hidden themselves.
void AddPages(const cmdline::Command& cmd, std::vector<const cmdline::Command*>& shown) {
  if (cmd.Hidden())
    return;
  shown.push_back(&cmd);
  for (const cmdline::Command* child : cmd.ListedChildren())
    AddPages(*child, shown);
}

void AddHelpFlags(cmdline::Command& cmd) {
  cmd.AddHelpFlag();
  for (const std::unique_ptr<cmdline::Command>& child : cmd.Children())
    AddHelpFlags(*child);
}

}  // namespace

std::string DateOf(std::int64_t epoch) {
  // Rounds down, not towards zero, so that a time before 1970 lands on its own day: -1 gives
  // 1969-12-31.
  const std::chrono::sys_days day =
      std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{epoch}});
  const std::chrono::year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string Escape(std::string_view text) {
  std::string out;
  // A dot or quote starts a request only at the beginning of a line, and \& takes no width there.
  // Only the first character is checked, so `text` should be a single line.
  if (text.starts_with('.') || text.starts_with('\''))
    out += "\\&";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == '\\')
        out += "\\e";
      else if (c == '-')
        out += "\\-";
      else
        out += c;
      ++i;
      continue;
    }
    // A length of 0 means the bytes at `i` do not decode. They then become U+FFFD and the loop
    // moves on by one byte, so it always ends.
    const utf8::CodePoint point = utf8::Decode(text, i);
    // The longest escape, \[u10FFFF], has 10 characters and the terminator.
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\[u%04X]",
                  point.length > 0 ? static_cast<unsigned>(point.code) : 0xFFFDu);
    out += escape;
    i += point.length > 0 ? point.length : 1;
  }
  return out;
}

Result<Texts> ParseTexts(std::string_view source) {
  static constexpr std::string_view kPage = ".\\\" page: ";
  static constexpr std::string_view kName = ".\\\" name: ";
  static constexpr std::string_view kMade[] = {"NAME",     "SYNOPSIS", "DESCRIPTION",
                                               "COMMANDS", "OPTIONS",  "SEE ALSO"};
  Texts texts;
  // Points at the entry being filled. Entries of a std::map stay where they are when others are
  // added, so the pointer holds until the next page line replaces it.
  Text* entry = nullptr;
  std::string path;
  // Checks the entry that is about to end. It has to run before `path` is overwritten, because its
  // message names the old path; the last entry is checked after the loop.
  auto finish = [&]() -> Status {
    if (entry && entry->description.empty())
      return Fail("the entry of \"" + path + "\" has no description");
    return {};
  };
  std::size_t number = 0;
  for (std::string_view line : Split(source, "\n")) {
    // Dropped lines count too, so the number in a message is the line in the source.
    ++number;
    auto fail = [&](std::string_view why) {
      return Fail("line " + std::to_string(number) + ": " + std::string(why));
    };
    if (line.starts_with(kPage)) {
      KAVRI_TRY(finish());
      path = std::string(utf8::TrimSpace(line.substr(kPage.size())));
      const auto [at, added] = texts.try_emplace(path);
      if (!added)
        return fail("a second entry for \"" + path + "\"");
      entry = &at->second;
      continue;
    }
    if (line.starts_with(kName)) {
      // Checking the description is enough to catch a late name line: no section can begin before
      // there is a description.
      if (!entry || !entry->description.empty() || !entry->name.empty())
        return fail("a name line that is not at the start of an entry");
      entry->name = std::string(utf8::TrimSpace(line.substr(kName.size())));
      continue;
    }
    // The page and name markers are roff comments as well, so they must be handled before this
    // test drops them.
    if (line.starts_with(".\\\"") || utf8::TrimSpace(line).empty())
      continue;
    if (!entry)
      return fail("text before the first entry");
    if (line.starts_with(".SH")) {
      // Without its quotation marks, .SH "SEE ALSO" compares equal to .SH SEE ALSO.
      std::string_view title = utf8::TrimSpace(line.substr(3));
      if (title.size() >= 2 && title.front() == '"' && title.back() == '"')
        title = title.substr(1, title.size() - 2);
      if (std::find(std::begin(kMade), std::end(kMade), title) != std::end(kMade))
        return fail("the page makes the section " + std::string(title) + " itself");
      if (entry->description.empty())
        return fail("the entry of \"" + path + "\" has no description");
    }
    // The first .SH line switches the target for good: once `sections` holds something, later
    // lines follow it there.
    std::string& into =
        entry->sections.empty() && !line.starts_with(".SH") ? entry->description : entry->sections;
    into.append(line).append("\n");
  }
  KAVRI_TRY(finish());
  return texts;
}

std::string PageText(const cmdline::Command& cmd, const PageInfo& info, const Text& text) {
  const std::string name = PageName(cmd);
  std::string page = ".TH \"" + Escape(ascii::Upper(name)) + "\" \"1\" \"" + info.date +
                     "\" \"kavri " + Escape(info.version) + "\" \"User Commands\"\n";
  page += ".SH NAME\n" + Escape(name) + " \\- " +
          Escape(AsciiName(text.name.empty() ? cmd.Summary() : text.name)) + "\n";

  page += ".SH SYNOPSIS\n";
  // A command that both runs and has children gets two lines, parted by .br.
  std::vector<std::string> synopsis;
  if (cmd.GetHandler())
    synopsis.push_back(cmdline::UsageLine(cmd));
  if (cmd.HasAvailableChildren())
    synopsis.push_back(cmd.Path() + " [command]");
  const std::string path = cmd.Path();
  for (std::size_t i = 0; i < synopsis.size(); ++i) {
    page += i > 0 ? ".br\n" : "";
    const std::string& line = synopsis[i];
    // Only the command's path is bold: "tool repo create <name> [flags]" is cut after "create".
    if (line.starts_with(path))
      page += "\\fB" + Escape(path) + "\\fR" + Escape(std::string_view(line).substr(path.size()));
    else
      page += Escape(line);
    page += "\n";
  }

  page += ".SH DESCRIPTION\n" + text.description;

  const std::vector<const cmdline::Command*> listed = cmd.ListedChildren();
  if (cmd.HasAvailableChildren()) {
    page += ".SH COMMANDS\n";
    for (const cmdline::Command* child : listed)
      page += ".TP\n\\fB" + Escape(child->Name()) + "\\fR\n" + Escape(child->Summary()) + "\n";
  }

  if (!cmd.Flags().Empty()) {
    page += ".SH OPTIONS\n";
    for (const cmdline::Flag* flag : cmd.Flags().SortedByName())
      page += FlagItem(*flag);
  }

  page += text.sections;

  // kavri(1), the parent, the siblings and the children, in the order of
  // their names, each once.
  std::set<std::string> related;
  // The command itself turns up among its parent's children and is skipped by address. Under the
  // root, parent and root are the same page, which the set keeps once.
  auto relate = [&](const cmdline::Command& other) {
    if (&other != &cmd && !other.Hidden())
      related.insert(PageName(other));
  };
  const cmdline::Command* root = &cmd;
  while (root->Parent())
    root = root->Parent();
  relate(*root);
  if (const cmdline::Command* parent = cmd.Parent()) {
    relate(*parent);
    for (const cmdline::Command* sibling : parent->ListedChildren())
      relate(*sibling);
  }
  for (const cmdline::Command* child : listed)
    relate(*child);
  if (!related.empty()) {
    page += ".SH SEE ALSO\n";
    std::size_t i = 0;
    for (const std::string& other : related)
      page += "\\fB" + Escape(other) + "\\fR(1)" + (++i < related.size() ? ",\n" : "\n");
  }
  return page;
}

// Gathers every mismatch before failing, so one run names all the entries to add or remove.
Result<std::vector<Page>> Pages(const cmdline::Command& root, const PageInfo& info,
                                const Texts& texts) {
  std::vector<const cmdline::Command*> shown;
  AddPages(root, shown);
  std::vector<Page> pages;
  std::string missing;
  std::set<std::string, std::less<>> used;
  for (const cmdline::Command* cmd : shown) {
    const std::string path = cmd->Path();
    const auto text = texts.find(path);
    if (text == texts.end()) {
      missing += "\n  " + path;
      continue;
    }
    used.insert(path);
    pages.push_back({PageName(*cmd), PageText(*cmd, info, text->second)});
  }
  std::string unused;
  for (const auto& [path, text] : texts) {
    if (!used.contains(path))
      unused += "\n  " + path;
  }
  if (!missing.empty() || !unused.empty()) {
    std::string message;
    if (!missing.empty())
      message += "no manual text for these commands:" + missing;
    if (!unused.empty())
      message += std::string(message.empty() ? "" : "\n") +
                 "manual texts for commands that have no page:" + unused;
    return Fail(message);
  }
  return pages;
}

std::unique_ptr<cmdline::Command> NewDocumentedTree() {
  std::unique_ptr<cmdline::Command> root = cmd::NewRootCommand();
  cmdline::AddDefaultCommands(*root, {});
  // Comes last so that the default commands added above get the help flag too.
  AddHelpFlags(*root);
  return root;
}

Result<Texts> DocumentedTexts() {
  static constexpr std::string_view kDefaultHost = "@DEFAULT_HOST@";
  std::string source(kPageTexts);
  // Each search starts from the beginning again, so the loop ends only because the host does not
  // contain the placeholder.
  for (std::size_t at; (at = source.find(kDefaultHost)) != std::string::npos;)
    source.replace(at, kDefaultHost.size(), config::DefaultHost);
  Result<Texts> texts = ParseTexts(source);
  if (!texts)
    return std::unexpected(Wrap("tools/man/pages.roff: ", std::move(texts.error())));
  return texts;
}

}  // namespace kavri::man
