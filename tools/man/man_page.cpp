#include "man/man_page.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/ascii.h"
#include "base/utf8.h"
#include "cmd/root.h"
#include "cmdline/help.h"
#include "cmdline/quote.h"
#include "cmdline/run.h"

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

std::string Reference(const cmdline::Command& cmd) {
  return "\\fB" + Escape(PageName(cmd)) + "\\fR(1)";
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// The description as the help text takes it, one paragraph per block of
// lines. A block whose lines start with a tab holds commands to type: it is
// indented and kept line by line. Other lines break where the text breaks.
std::string Description(const cmdline::Command& cmd) {
  std::string_view text = cmd.LongDescription().empty() ? cmd.Summary() : cmd.LongDescription();
  text = utf8::TrimSpace(text);
  std::string out;
  for (std::string_view paragraph : Split(text, "\n\n")) {
    if (paragraph.empty())
      continue;
    const std::vector<std::string_view> lines = Split(paragraph, "\n");
    out += ".PP\n";
    if (paragraph.front() == '\t') {
      out += ".RS 4\n.nf\n";
      for (std::string_view line : lines)
        out += Escape(line.substr(line.starts_with('\t') ? 1 : 0)) + "\n";
      out += ".fi\n.RE\n";
      continue;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
      out += (i > 0 ? ".br\n" : "") + Escape(lines[i]) + "\n";
  }
  return out;
}

std::string FlagItem(const cmdline::Flag& flag) {
  std::string item = ".TP\n";
  if (flag.shorthand != 0)
    item += "\\fB\\-" + Escape(std::string(1, flag.shorthand)) + "\\fR, ";
  item += "\\fB\\-\\-" + Escape(flag.name) + "\\fR";
  if (flag.type == cmdline::FlagType::kText)
    item += " \\fIstring\\fR";
  item += '\n';
  item += Escape(flag.usage);
  if (flag.type == cmdline::FlagType::kText && !flag.defaultText.empty())
    item += " (default " + Escape(cmdline::Quote(flag.defaultText)) + ")";
  else if (flag.type == cmdline::FlagType::kBool && flag.defaultBool)
    item += " (default true)";
  return item + "\n";
}

void AddPages(const cmdline::Command& cmd, const PageInfo& info, std::vector<Page>& pages) {
  if (cmd.Hidden())
    return;
  pages.push_back({PageName(cmd), PageText(cmd, info)});
  for (const cmdline::Command* child : cmd.ListedChildren())
    AddPages(*child, info, pages);
}

void AddHelpFlags(cmdline::Command& cmd) {
  cmd.AddHelpFlag();
  for (const std::unique_ptr<cmdline::Command>& child : cmd.Children())
    AddHelpFlags(*child);
}

}  // namespace

std::string DateOf(std::int64_t epoch) {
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
    const utf8::CodePoint point = utf8::Decode(text, i);
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\[u%04X]",
                  point.length > 0 ? static_cast<unsigned>(point.code) : 0xFFFDu);
    out += escape;
    i += point.length > 0 ? point.length : 1;
  }
  return out;
}

std::string PageText(const cmdline::Command& cmd, const PageInfo& info) {
  const std::string name = PageName(cmd);
  std::string page = ".TH \"" + Escape(ascii::Upper(name)) + "\" \"1\" \"" + info.date +
                     "\" \"kavri " + Escape(info.version) + "\" \"User Commands\"\n";
  page += ".SH NAME\n" + Escape(name) + " \\- " + Escape(AsciiName(cmd.Summary())) + "\n";

  page += ".SH SYNOPSIS\n";
  std::vector<std::string> synopsis;
  if (cmd.GetHandler())
    synopsis.push_back(cmdline::UsageLine(cmd));
  if (cmd.HasAvailableChildren())
    synopsis.push_back(cmd.Path() + " [command]");
  for (std::size_t i = 0; i < synopsis.size(); ++i)
    page += (i > 0 ? ".br\n" : "") + Escape(synopsis[i]) + "\n";

  page += ".SH DESCRIPTION\n" + Description(cmd);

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

  if (!cmd.Parent())
    page += info.rootSections;

  std::vector<std::string> related;
  if (cmd.Parent())
    related.push_back(Reference(*cmd.Parent()));
  for (const cmdline::Command* child : listed) {
    if (!child->Hidden())
      related.push_back(Reference(*child));
  }
  if (!related.empty()) {
    page += ".SH SEE ALSO\n";
    for (std::size_t i = 0; i < related.size(); ++i)
      page += related[i] + (i + 1 < related.size() ? ",\n" : "\n");
  }
  return page;
}

std::vector<Page> Pages(const cmdline::Command& root, const PageInfo& info) {
  std::vector<Page> pages;
  AddPages(root, info, pages);
  return pages;
}

std::unique_ptr<cmdline::Command> NewDocumentedTree() {
  std::unique_ptr<cmdline::Command> root = cmd::NewRootCommand();
  cmdline::AddDefaultCommands(*root, {});
  AddHelpFlags(*root);
  return root;
}

}  // namespace kavri::man
