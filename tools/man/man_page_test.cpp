/*
 * Checks the roff pages against exact texts, first on a small tree built by Fixture and then on
 * kavri's full command tree. The fixture tests cover the layout of a page, the match between
 * commands and entries, and the parser's messages. The test on the full tree ties the real
 * commands to the real entries, so it fails when the two drift apart. Escape and DateOf are tested
 * on their own with tables of values.
 */
#include "man/man_page.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/ascii.h"
#include "config/config.h"

namespace kavri::man {
namespace {

// PageText prints a usage line only for a command with a handler, so the fixture's leaf commands
// need one, even if it does nothing.
Status Noop(const platform::World&, cmdline::Command&, const std::vector<std::string>&) {
  return {};
}

// A root with a group of two commands and a hidden one, and the texts of
// the three pages they get.
struct Fixture {
  // The dash and curly quotes in the summary are there for the NAME line, which must show them in
  // ASCII.
  cmdline::Command root{"tool", "Tool — does “things”"};
  cmdline::Command* group = nullptr;
  cmdline::Command* create = nullptr;

  // `group` and `create` point to commands that the tree under `root` owns, so they are valid only
  // as long as the fixture.
  Fixture() {
    group = &root.AddChild(std::make_unique<cmdline::Command>("repo", "Manage repos"));
    create = &group->AddChild(
        std::make_unique<cmdline::Command>("create <name>", "Create a repo", Noop));
    // Defined in another order than the page shows them: OPTIONS sorts by name, giving help,
    // visibility, yes.
    create->Flags().DefineText("visibility", 'v', "private", "Visibility: private, public");
    create->Flags().DefineBool("yes", 0, false, "Skip the question");
    create->AddHelpFlag();
    group->AddChild(std::make_unique<cmdline::Command>("delete", "Delete a repo", Noop));
    auto hidden = std::make_unique<cmdline::Command>("secret", "Hidden", Noop);
    // Set before the move below, after which `hidden` is null.
    hidden->SetHidden(true);
    group->AddChild(std::move(hidden));
  }
};

// "SEE ALSO TOO" is allowed because the parser compares whole titles with those the page makes
// itself. The empty line after .PP and the comment inside an entry must not reach the page.
constexpr std::string_view kFixtureTexts =
    R"(.\" Comments and empty lines before the first entry are dropped.

.\" page: tool
.\" name: do things from the command line
Does things.
.SH FILES
.TP
\fI~/x\fR
A file
.\" page: tool repo
Manages repos.
.SH EXIT STATUS
0 or 1.
.\" page: tool repo create
.\" A comment inside an entry.
Creates a repo.
.PP

.RS 4
.nf
tool repo create x
.fi
.RE
.SH EXIT STATUS
.TP
.B 0
Created.
.SH "SEE ALSO TOO"
More.
.\" page: tool repo delete
Deletes a repo.
)";

TEST(ManPage, PageTextJoinsTheTreeAndTheTexts) {
  Fixture tool;
  const Result<Texts> texts = ParseTexts(kFixtureTexts);
  ASSERT_TRUE(texts) << texts.error().message;
  const PageInfo info{"2026-02-03", "1.2.3"};

  // The hidden "secret" is a sibling of this command and must be missing from SEE ALSO. The
  // entry's own sections stand between OPTIONS and SEE ALSO.
  EXPECT_EQ(PageText(*tool.create, info, texts->at("tool repo create")),
            R"(.TH "TOOL\-REPO\-CREATE" "1" "2026-02-03" "kavri 1.2.3" "User Commands"
.SH NAME
tool\-repo\-create \- Create a repo
.SH SYNOPSIS
\fBtool repo create\fR <name> [flags]
.SH DESCRIPTION
Creates a repo.
.PP
.RS 4
.nf
tool repo create x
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
.SH EXIT STATUS
.TP
.B 0
Created.
.SH "SEE ALSO TOO"
More.
.SH SEE ALSO
\fBtool\fR(1),
\fBtool\-repo\fR(1),
\fBtool\-repo\-delete\fR(1)
)");
  // The root: its own NAME words, its sections, and its children to see.
  EXPECT_EQ(PageText(tool.root, info, texts->at("tool")),
            R"(.TH "TOOL" "1" "2026-02-03" "kavri 1.2.3" "User Commands"
.SH NAME
tool \- do things from the command line
.SH SYNOPSIS
\fBtool\fR [command]
.SH DESCRIPTION
Does things.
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
  // Without NAME words of its own, the summary in ASCII.
  EXPECT_NE(
      PageText(tool.root, info, {.description = "x\n"}).find("tool \\- Tool \\- does \"things\"\n"),
      std::string::npos);
}

TEST(ManPage, PagesNeedOneTextPerShownCommand) {
  Fixture tool;
  Result<Texts> texts = ParseTexts(kFixtureTexts);
  ASSERT_TRUE(texts);
  const PageInfo info{"2026-02-03", "1.2.3"};
  const Result<std::vector<Page>> pages = Pages(tool.root, info, *texts);
  ASSERT_TRUE(pages) << pages.error().message;
  std::vector<std::string> names;
  for (const Page& page : *pages)
    names.push_back(page.name);
  // Depth first, a group before its commands, and no page for the hidden one.
  EXPECT_EQ(names, (std::vector<std::string>{"tool", "tool-repo", "tool-repo-create",
                                             "tool-repo-delete"}));

  // Two entries go and two are added, giving four mistakes in a single call. "secret" exists but
  // is hidden, and "remove" does not exist; both count as entries without a page.
  texts->erase("tool repo delete");
  texts->erase("tool");
  (*texts)["tool repo secret"] = {.description = "x\n"};
  (*texts)["tool repo remove"] = {.description = "x\n"};
  const Result<std::vector<Page>> failed = Pages(tool.root, info, *texts);
  ASSERT_FALSE(failed);
  // Commands without a text are listed in tree order, entries without a page in the map's sorted
  // order.
  EXPECT_EQ(failed.error().message,
            "no manual text for these commands:\n  tool\n  tool repo delete\n"
            "manual texts for commands that have no page:\n  tool repo remove\n  tool repo secret");
}

TEST(ManPage, ParseTextsRefusesMistakes) {
  // Most messages carry a line number. An entry that ends without a description is noticed only at
  // the next page line or at the end of the source, and its message names the path alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Text.\n.\\\" page: a\nx\n", "line 1: text before the first entry"},
      {".\\\" page: a\nx\n.\\\" page: a\ny\n", "line 3: a second entry for \"a\""},
      {".\\\" page: a\n.\\\" name: one\n.\\\" name: two\nx\n",
       "line 3: a name line that is not at the start of an entry"},
      {".\\\" page: a\nx\n.\\\" name: late\n",
       "line 3: a name line that is not at the start of an entry"},
      {".\\\" page: a\n.SH EXIT STATUS\n0\n", "line 2: the entry of \"a\" has no description"},
      {".\\\" page: a\n.\\\" page: b\nx\n", "the entry of \"a\" has no description"},
      {".\\\" page: a\nx\n.\\\" page: b\n", "the entry of \"b\" has no description"},
      {".\\\" page: a\nx\n.SH OPTIONS\ny\n", "line 3: the page makes the section OPTIONS itself"},
      {".\\\" page: a\nx\n.SH \"SEE ALSO\"\ny\n",
       "line 3: the page makes the section SEE ALSO itself"},
  };
  for (const auto& [source, message] : cases) {
    const Result<Texts> texts = ParseTexts(source);
    ASSERT_FALSE(texts) << source;
    EXPECT_EQ(texts.error().message, message) << source;
  }
}

// A page per command that is not hidden, each with its text: a command added
// without one fails here.
TEST(ManPage, EveryShownCommandOfKavriGetsItsPage) {
  const std::unique_ptr<cmdline::Command> root = NewDocumentedTree();
  const Result<Texts> texts = DocumentedTexts();
  ASSERT_TRUE(texts) << texts.error().message;
  // The date and version are fillers, since nothing below looks at them.
  const Result<std::vector<Page>> pages = Pages(*root, {"1970-01-01", "0"}, *texts);
  ASSERT_TRUE(pages) << pages.error().message;
  std::vector<std::string> names;
  for (const Page& page : *pages) {
    SCOPED_TRACE(page.name);
    names.push_back(page.name);
    // whatis shows the NAME line as written: no escapes of characters
    // beyond ASCII, and no second naming of the program after the dash.
    const std::size_t at = page.text.find(".SH NAME\n") + 9;
    const std::string nameLine = page.text.substr(at, page.text.find('\n', at) - at);
    // Escape writes characters beyond ASCII with "\[", so finding it means that one was left in
    // the NAME line.
    EXPECT_EQ(nameLine.find("\\["), std::string::npos) << nameLine;
    // The separator " \- " is 4 characters long. Lower case catches "Kavri" as well.
    const std::string words = ascii::Lower(nameLine.substr(nameLine.find(" \\- ") + 4));
    EXPECT_FALSE(words.starts_with("kavri")) << nameLine;
    // PageText makes no such section, so every entry has to bring its own.
    EXPECT_NE(page.text.find("\n.SH EXIT STATUS\n"), std::string::npos);
    EXPECT_EQ(page.text.find("@DEFAULT_HOST@"), std::string::npos);
    // The root does not list itself under SEE ALSO; every other page must list it.
    if (page.name != "kavri") {
      EXPECT_NE(page.text.find("\\fBkavri\\fR(1)"), std::string::npos);
    }
  }
  for (const std::string& name : names)
    EXPECT_EQ(name.find("__complete"), std::string::npos) << name;
  const std::vector<std::string> some = {
      "kavri",      "kavri-auth-login",          "kavri-completion",  "kavri-completion-powershell",
      "kavri-help", "kavri-repo-set-visibility", "kavri-ssh-key-add", "kavri-status"};
  for (const std::string& name : some)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  const auto login = std::find_if(pages->begin(), pages->end(),
                                  [](const Page& page) { return page.name == "kavri-auth-login"; });
  ASSERT_NE(login, pages->end());
  // Finding no placeholder would also hold if no entry used one. This shows that the host was
  // really put in.
  EXPECT_NE(login->text.find(std::string(config::DefaultHost)), std::string::npos);
}

TEST(ManPage, Escape) {
  // A dot or quote is guarded only at the start, as "mid.dle 'q'" shows. The last case holds a
  // byte that does not decode.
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
  // 951782400 is midnight at the start of a leap day; the value below is the last second of 2025,
  // which must not round up into the next year.
  EXPECT_EQ(DateOf(951782400), "2000-02-29");
  EXPECT_EQ(DateOf(1767225599), "2025-12-31");
}

}  // namespace
}  // namespace kavri::man
