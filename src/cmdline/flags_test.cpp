/*
 * Runs argument lists through FlagSet::Parse and checks the positional arguments, the flag values
 * and the exact error messages. Most of the work is in two tables, one of lists that parse and one
 * of lists that fail, and each row gets a new set from TestFlags because Parse changes the set it
 * works on. Smaller tests cover the state after an error, the boolean spellings and the lookups.
 */
#include "cmdline/flags.h"

#include <gtest/gtest.h>

namespace kavri::cmdline {
namespace {

// The flags of `repo create` and `repo delete` together, plus the help flag.
FlagSet TestFlags() {
  // The set mixes text and boolean flags, an empty and a non-empty default, and one flag without a
  // shorthand ("yes"), so the parse branches can be reached with one set.
  FlagSet flags;
  flags.DefineText("description", 'd', "", "Repository description");
  flags.DefineText("visibility", 'v', "private", "Visibility: private, link_only, public");
  flags.DefineText("org", 'o', "", "Create under organization");
  flags.DefineBool("yes", 0, false, "Skip confirmation");
  flags.DefineBool("help", 'h', false, "help for create");
  return flags;
}

using Args = std::vector<std::string>;

TEST(FlagParse, ValueFormsAndPositionals) {
  // The member defaults equal the defaults in TestFlags, so a row lists values only up to the last
  // one its arguments change.
  struct Case {
    Args args;
    Args positional;
    std::string description = "";
    std::string visibility = "private";
    bool yes = false;
    bool help = false;
  };
  // Rows to keep in mind when changing the parser: "-d=" gives "=" while "--description=" gives an
  // empty text; "-y" and "--" are plain values right after a flag that needs one; only the first
  // "--" ends the flags, a second one is positional; and of a repeated flag the last value wins.
  const Case cases[] = {
      {{}, {}},
      {{"name"}, {"name"}},
      {{"-dtext", "n"}, {"n"}, "text"},
      {{"-d", "text", "n"}, {"n"}, "text"},
      {{"-d=text", "n"}, {"n"}, "text"},
      {{"--description", "text", "n"}, {"n"}, "text"},
      {{"--description=text", "n"}, {"n"}, "text"},
      {{"-d="}, {}, "="},
      {{"--description="}, {}, ""},
      {{"--description=a=b"}, {}, "a=b"},
      {{"n", "--description", "-y"}, {"n"}, "-y"},
      {{"-d", "--"}, {}, "--"},
      {{"--", "-odd"}, {"-odd"}},
      {{"a", "--", "-d", "--", "b"}, {"a", "-d", "--", "b"}},
      {{"", "-", "x"}, {"", "-", "x"}},
      {{"-v", "public", "-v", "link_only"}, {}, "", "link_only"},
      {{"a", "-d", "x", "b", "--org", "o", "c"}, {"a", "b", "c"}, "x"},
      {{"--yes"}, {}, "", "private", true},
      {{"--yes=false"}, {}, "", "private", false},
      {{"--yes=T", "--help=1"}, {}, "", "private", true, true},
      {{"-h"}, {}, "", "private", false, true},
      {{"-h=true"}, {}, "", "private", false, true},
      {{"-hdx"}, {}, "x", "private", false, true},
      {{"-hvpublic"}, {}, "", "public", false, true},
      {{"-hd", "-h"}, {}, "-h", "private", false, true},
      {{"-d", "é", "ü"}, {"ü"}, "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSet flags = TestFlags();
    Result<Args> got = flags.Parse(c.args);
    // Stops the whole test at the first list that fails to parse, since reading `*got` below needs
    // a value.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.positional);
    EXPECT_EQ(flags.GetText("description").value(), c.description);
    EXPECT_EQ(flags.GetText("visibility").value(), c.visibility);
    EXPECT_EQ(flags.GetBool("yes").value(), c.yes);
    EXPECT_EQ(flags.GetBool("help").value(), c.help);
  }
}

TEST(FlagParse, Errors) {
  struct Case {
    Args args;
    std::string_view want;
  };
  // The shorthand rows show that the reported group starts at the failing letter: "-hxd" has
  // already used up "h". A character of several bytes is quoted whole, and a byte that is not
  // valid UTF-8 is escaped in the quotes but copied raw after "in".
  const Case cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-hxd"}, "unknown shorthand flag: 'x' in -xd"},
      {{"-é"}, "unknown shorthand flag: 'é' in -é"},
      {{"-\xff"}, "unknown shorthand flag: '\\xff' in -\xff"},
      {{"-h="}, "unknown shorthand flag: '=' in -="},
      {{"n", "-d"}, "flag needs an argument: 'd' in -d"},
      {{"-hd"}, "flag needs an argument: 'd' in -d"},
      {{"n", "--org"}, "flag needs an argument: --org"},
      {{"---"}, "bad flag syntax: ---"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--="}, "bad flag syntax: --="},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--yes=maybe"},
       R"(invalid argument "maybe" for "--yes" flag: parsing "maybe": invalid syntax)"},
      {{"--yes="}, R"(invalid argument "" for "--yes" flag: parsing "": invalid syntax)"},
      {{"-h=yes"},
       R"(invalid argument "yes" for "-h, --help" flag: parsing "yes": invalid syntax)"},
      {{"--help=é\n"},
       R"(invalid argument "é\n" for "-h, --help" flag: parsing "é\n": invalid syntax)"},
      {{"--org", "x", "--bogus", "-y"}, "unknown flag: --bogus"},
      {{"--", "x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSet flags = TestFlags();
    Result<Args> got = flags.Parse(c.args);
    // An empty `want` marks a list that must parse. After "--" nothing is looked up as a flag.
    if (c.want.empty()) {
      EXPECT_TRUE(got);
      continue;
    }
    // error() may only be read from a failed result, so this check has to end the test when the
    // parse succeeded.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(FlagParse, KeepsValuesSetBeforeAnError) {
  FlagSet flags = TestFlags();
  // "-v public" is applied before "--bogus" stops the parse, and "-d late" is never reached. The
  // checks below look at both sides of that point, in the values and in `changed`.
  ASSERT_FALSE(flags.Parse({"-v", "public", "--bogus", "-d", "late"}));
  EXPECT_EQ(flags.GetText("visibility").value(), "public");
  EXPECT_TRUE(flags.Find("visibility")->changed);
  EXPECT_EQ(flags.GetText("description").value(), "");
  EXPECT_FALSE(flags.Find("description")->changed);
}

TEST(FlagParse, BooleanSpellings) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(ParseBool(yes).value(), true) << yes;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(ParseBool(no).value(), false) << no;
  // Matching is exact: "tRUE" fails for its mixed case and " true" for its leading space, as no
  // trimming is done.
  for (std::string_view bad : {"", "yes", "tRUE", "2", " true"})
    EXPECT_FALSE(ParseBool(bad)) << bad;
}

TEST(FlagSet, ReadsByLongNameAndType) {
  FlagSet flags = TestFlags();
  EXPECT_EQ(flags.GetText("visibility").value(), "private");
  // The flag exists but has the other type, which fails just as a missing one does.
  EXPECT_FALSE(flags.GetText("yes"));
  EXPECT_FALSE(flags.GetBool("visibility"));
  EXPECT_FALSE(flags.GetBool("missing"));
  EXPECT_EQ(flags.GetBool("missing").error().message, "flag accessed but not defined: missing");
  EXPECT_EQ(flags.FindShorthand('o')->name, "org");
  // "yes" has no shorthand, and its first letter is not taken as one.
  EXPECT_EQ(flags.FindShorthand('y'), nullptr);
  EXPECT_EQ(flags.Find("yes")->Display(), "--yes");
  EXPECT_EQ(flags.Find("org")->Display(), "-o, --org");

  std::vector<std::string> names;
  for (const Flag* flag : flags.SortedByName())
    names.push_back(flag->name);
  // The definition order is description, visibility, org, yes, help, so an unsorted list would
  // fail here.
  EXPECT_EQ(names, (std::vector<std::string>{"description", "help", "org", "visibility", "yes"}));
}

}  // namespace
}  // namespace kavri::cmdline
