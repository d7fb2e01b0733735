#include "man/man_page.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kavri::man {
namespace {

Status Noop(const platform::World&, cmdline::Command&, const std::vector<std::string>&) {
  return {};
}

TEST(ManPage, LeafPageText) {
  cmdline::Command root("tool", "Tool — does “things”");
  cmdline::Command& group =
      root.AddChild(std::make_unique<cmdline::Command>("repo", "Manage repos"));
  cmdline::Command& leaf =
      group.AddChild(std::make_unique<cmdline::Command>("create <name>", "Create a repo", Noop));
  leaf.SetLongDescription(
      "Creates a repo.\n.dotted line, back\\slash and a-hyphen\n\n\ttool repo create x\n\ty\n\n");
  leaf.Flags().DefineText("visibility", 'v', "private", "Visibility: private, public");
  leaf.Flags().DefineBool("yes", 0, false, "Skip the question");
  leaf.AddHelpFlag();
  const PageInfo info{"2026-02-03", "1.2.3", ".SH FILES\n.TP\n\\fI~/x\\fR\nA file\n"};

  EXPECT_EQ(PageText(leaf, info),
            R"(.TH "TOOL\-REPO\-CREATE" "1" "2026-02-03" "kavri 1.2.3" "User Commands"
.SH NAME
tool\-repo\-create \- Create a repo
.SH SYNOPSIS
tool repo create <name> [flags]
.SH DESCRIPTION
.PP
Creates a repo.
.br
\&.dotted line, back\eslash and a\-hyphen
.PP
.RS 4
.nf
tool repo create x
y
.fi
.RE
.SH OPTIONS
.TP
\fB\-h\fR, \fB\-\-help\fR
help for create
.TP
\fB\-v\fR, \fB\-\-visibility\fR \fIstring\fR
Visibility: private, public (default "private")
.TP
\fB\-\-yes\fR
Skip the question
.SH SEE ALSO
\fBtool\-repo\fR(1)
)");
  EXPECT_EQ(PageText(root, info),
            R"(.TH "TOOL" "1" "2026-02-03" "kavri 1.2.3" "User Commands"
.SH NAME
tool \- Tool \- does "things"
.SH SYNOPSIS
tool [command]
.SH DESCRIPTION
.PP
Tool \[u2014] does \[u201C]things\[u201D]
.SH COMMANDS
.TP
\fBrepo\fR
Manage repos
.SH FILES
.TP
\fI~/x\fR
A file
.SH SEE ALSO
\fBtool\-repo\fR(1)
)");
}

TEST(ManPage, EveryShownCommandOfKavriGetsOnePage) {
  const std::unique_ptr<cmdline::Command> root = NewDocumentedTree();
  std::vector<std::string> names;
  for (const Page& page : Pages(*root, {"1970-01-01", "0", ""})) {
    names.push_back(page.name);
    // whatis shows the NAME line as written: no escapes of characters
    // beyond ASCII.
    const std::size_t at = page.text.find(".SH NAME\n");
    const std::string nameLine = page.text.substr(at, page.text.find('\n', at + 9) - at);
    EXPECT_EQ(nameLine.find("\\["), std::string::npos) << nameLine;
  }
  const std::vector<std::string> some = {
      "kavri",      "kavri-auth-login",          "kavri-completion",  "kavri-completion-powershell",
      "kavri-help", "kavri-repo-set-visibility", "kavri-ssh-key-add", "kavri-status"};
  for (const std::string& name : some)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  for (const std::string& name : names)
    EXPECT_EQ(name.find("__complete"), std::string::npos) << name;
  // One page per command that is not hidden, each once.
  std::vector<std::string> shown;
  std::vector<const cmdline::Command*> pending = {root.get()};
  while (!pending.empty()) {
    const cmdline::Command* cmd = pending.back();
    pending.pop_back();
    if (cmd->Hidden())
      continue;
    std::string name = cmd->Path();
    std::replace(name.begin(), name.end(), ' ', '-');
    shown.push_back(name);
    for (const auto& child : cmd->Children())
      pending.push_back(child.get());
  }
  std::sort(shown.begin(), shown.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, shown);
}

TEST(ManPage, Escape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"--flag", "\\-\\-flag"},
      {"a\\b", "a\\eb"},
      {".start", "\\&.start"},
      {"'start", "\\&'start"},
      {"mid.dle 'q'", "mid.dle 'q'"},
      {"\xC3\xA9t\xC3\xA9", "\\[u00E9]t\\[u00E9]"},
      {"\xF0\x9F\x99\x82", "\\[u1F642]"},
      {"bad\xFF", "bad\\[uFFFD]"},
  };
  for (const auto& [text, roff] : cases)
    EXPECT_EQ(Escape(text), roff) << text;
}

TEST(ManPage, DateOf) {
  EXPECT_EQ(DateOf(0), "1970-01-01");
  EXPECT_EQ(DateOf(951782400), "2000-02-29");
  EXPECT_EQ(DateOf(1767225599), "2025-12-31");
}

}  // namespace
}  // namespace kavri::man
