#include "console/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_world.h"

namespace kavri::console {
namespace {

using Recorder = fakes::StringStream;

std::string Spaces(std::size_t n) {
  return std::string(n, ' ');
}

struct LayoutCase {
  const char* name;
  std::string input;
  std::string want;
};

// Lays out each case's input written at once, and again one byte at a time,
// on a stream that is or is not a terminal: the same output either way.
void CheckLayouts(std::span<const LayoutCase> cases, bool terminal) {
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      Recorder out;
      out.terminal = terminal;
      TablePrinter table(out);
      if (bytewise) {
        for (char ch : c.input)
          table.Write(std::string_view(&ch, 1));
      } else {
        table.Write(c.input);
      }
      ASSERT_TRUE(table.Flush().has_value());
      EXPECT_EQ(out.text, c.want) << (bytewise ? "bytewise" : "at once");
    }
  }
}

TEST(TablePrinter, OrgListExample) {
  Recorder out;
  TablePrinter table(out);
  table.Write("NAME\tDISPLAY NAME\tDESCRIPTION\n");
  table.Write("acme\tAcme Corp\tMain organization\n");
  table.Write("r-and-d\tR&D\t\n");
  table.Write("ops\t\tOperations team\n");
  EXPECT_TRUE(out.writes.empty());  // nothing before the flush
  ASSERT_TRUE(table.Flush().has_value());
  EXPECT_EQ(out.text, "NAME" + Spaces(5) + "DISPLAY NAME" + Spaces(2) + "DESCRIPTION\n" +  //
                          "acme" + Spaces(5) + "Acme Corp" + Spaces(5) + "Main organization\n" +
                          "r-and-d" + Spaces(2) + "R&D" + Spaces(11) + "\n" +  //
                          "ops" + Spaces(6) + Spaces(14) + "Operations team\n");
}

TEST(TablePrinter, Layout) {
  const LayoutCase cases[] = {
      {"empty", "", ""},
      {"one row, header wider", "NAME\tTYPE\tFINGERPRINT\nk\tssh-ed25519\tSHA256:x\n",
       "NAME  TYPE         FINGERPRINT\nk     ssh-ed25519  SHA256:x\n"},
      {"empty first field", "NAME\tX\tY\n\tb\tc\n", "NAME  X  Y\n      b  c\n"},
      {"empty last field ends in padding", "a\tb\t\n", "a  b  \n"},
      {"widths in code points", "NAME\tT\tD\n\xc3\xa9\x63ole\t\xe6\x9d\xb1\tx\n",
       "NAME   T  D\n\xc3\xa9\x63ole  \xe6\x9d\xb1  x\n"},
      {"invalid bytes count one each", "\xe2\xa2\tx\nab\ty\n", "\xe2\xa2  x\nab  y\n"},
      // A newline in the last field: the tab-less rest flushes the lines so far.
      {"newline in last field", "aa\tb\tdesc\nmore\ncccc\td\te\n",
       "aa  b  desc\nmore\ncccc  d  e\n"},
      // A newline in the first field: its first part is a tab-less line.
      {"newline in first field", "x\tyy\tz\nfir\nst\tb\tc\nq\tr\ts\n",
       "x  yy  z\nfir\nst  b  c\nq   r  s\n"},
      // A newline in the second field splits the column-1 blocks.
      {"newline in second field", "a\tb\tc\nd\te1\ne2\tf\ng\thhhh\ti\n",
       "a   b  c\nd   e1\ne2  f\ng   hhhh  i\n"},
      // A tab in a value adds a column that forms a block of its own.
      {"tab in a value", "NAME\tX\tY\na\tb\tc\td\ne\tf\tg\n",
       "NAME  X  Y\na     b  c  d\ne     f  g\n"},
      {"extra column blocks split by a shorter line", "a\tb\tccc\td\ne\tf\tg\nh\ti\tj\tk\n",
       "a  b  ccc  d\ne  f  g\nh  i  j  k\n"},
      {"vertical tab ends a cell", "a\vb\ncc\td\n", "a   b\ncc  d\n"},
      {"form feed ends the line and the layout", "a\tb\nccc\tdd\fe\tf\n",
       "a    b\nccc  dd\ne  f\n"},
      {"lines without tabs", "x\ny\n", "x\ny\n"},
      {"text after the last newline", "a\tb\ncc\td", "a   b\ncc  d"},
      {"open line ending in a tab", "a\tb\ncc\t", "a   b\ncc  "},
  };
  CheckLayouts(cases, false);
}

TEST(TablePrinter, VisibleCellsAreMeasuredAsShown) {
  // Controls are escaped on every stream; bidirectional and zero-width
  // characters only on a terminal.
  const LayoutCase piped[] = {
      {"escape sequence in the first column", "NAME\tX\tY\n\x1b[1mab\tc\td\n",
       "NAME     X  Y\n^[[1mab  c  d\n"},
      {"carriage return in the second column", "a\tr\rn\tz\nb\tq\tz\n", "a  r^Mn  z\nb  q     z\n"},
      {"clipboard write in the trailing text", "a\tb\t\x1b]52;c;aGk=\x07\n",
       "a  b  ^[]52;c;aGk=^G\n"},
      {"C1 and bidi characters",
       "\xc2\x9b\tx\n\xe2\x80\xae"
       "ab\ty\n",
       "\\u009b  x\n\xe2\x80\xae"
       "ab     y\n"},
      {"separators keep their meaning", "a\vb\tc\fd\te\x07\n", "a  b  c\nd  e^G\n"},
  };
  CheckLayouts(piped, false);
  const LayoutCase terminal[] = {
      {"C1 and bidi characters",
       "\xc2\x9b\tx\n\xe2\x80\xae"
       "ab\ty\n",
       "\\u009b    x\n\\u202eab  y\n"},
      {"zero-width and tag characters", "a\xe2\x80\x8b\tx\nb\xf3\xa0\x80\x81\ty\n",
       "a\\u200b      x\nb\\U000e0001  y\n"},
      {"separators keep their meaning", "a\vb\tc\fd\te\x07\n", "a  b  c\nd  e^G\n"},
  };
  CheckLayouts(terminal, true);
}

// A line without a tab or a form feed fixes the widths of what came before
// it, but nothing is written before Flush: a list whose reading fails later
// must not have printed any of its rows.
TEST(TablePrinter, EarlyFlushLaysOutAtOnceAndWritesAtFlush) {
  Recorder out;
  TablePrinter table(out);
  table.Write("aa\tb\tdesc\n");
  table.Write("more\n");
  table.Write("x\ty\fz\t");
  EXPECT_EQ(out.text, "");
  ASSERT_TRUE(table.Flush().has_value());
  EXPECT_EQ(out.text, "aa  b  desc\nmore\nx  y\nz  ");
  // The printer is empty again after a flush.
  ASSERT_TRUE(table.Flush().has_value());
  EXPECT_EQ(out.text, "aa  b  desc\nmore\nx  y\nz  ");
}

// The table's memory is bounded: its text, and the blocks of its widest
// layout. Beyond the bound nothing is printed.
TEST(TablePrinter, BoundedMemory) {
  constexpr std::size_t kBound = 1 << 20;
  struct Case {
    const char* name;
    std::string row;
    std::size_t rows;
    bool fits;
  };
  const Case cases[] = {
      {"text within the bound", "o/n\tpublic\td\n", kBound / 16, true},
      {"text beyond it", "o/n\tpublic\td\n", kBound / 12, false},
      // Each pair of lines begins 15 column blocks of their own.
      {"blocks within the bound", std::string(16, '\t') + "\n\t\n", kBound / 160, true},
      {"blocks beyond it", std::string(16, '\t') + "\n\t\n", kBound / 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder out;
    TablePrinter table(out, kBound);
    for (std::size_t i = 0; i < c.rows; ++i)
      table.Write(c.row);
    Status flushed = table.Flush();
    EXPECT_EQ(flushed.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'),
                std::count(c.row.begin(), c.row.end(), '\n') * static_cast<std::ptrdiff_t>(c.rows));
    } else {
      EXPECT_EQ(flushed.error().message, "table larger than 1 MiB");
      EXPECT_EQ(out.text, "");
    }
    // The printer starts afresh after a flush.
    table.Write("a\tb\n");
    ASSERT_TRUE(table.Flush().has_value());
    EXPECT_TRUE(out.text.ends_with("a  b\n"));
  }
}

TEST(TablePrinter, FlushErrors) {
  struct Case {
    const char* name;
    std::size_t failAt;  // index of the write that fails
    bool shortWrite;     // the failing write takes fewer bytes without an error
    std::string want;
  };
  const Case cases[] = {
      {"error on the only write", 0, false, "write /dev/stdout: broken pipe"},
      {"short write", 0, true, "short write"},
      {"error on a later chunk", 1, false, "write /dev/stdout: broken pipe"},
  };
  std::string rows;
  for (int i = 0; i < 3000; ++i)
    rows += "name-" + std::to_string(i) + "\tpublic\tsome description text here\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> written;
    std::size_t calls = 0;
    fakes::CallbackStream out([&](std::string_view data) -> Result<std::size_t> {
      if (calls++ == c.failAt) {
        if (c.shortWrite)
          return data.size() / 2;
        return Fail("write /dev/stdout: broken pipe");
      }
      written.emplace_back(data);
      return data.size();
    });
    TablePrinter table(out);
    table.Write(c.failAt == 0 ? std::string("a\tb\n") : rows);
    Status flushed = table.Flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().message, c.want);
    EXPECT_EQ(calls, c.failAt + 1);  // output stops at the failed write
    EXPECT_EQ(written.size(), c.failAt);
  }
}

TEST(TablePrinter, EarlyFlushErrorIsReportedByFlush) {
  std::size_t calls = 0;
  fakes::CallbackStream out([&](std::string_view) -> Result<std::size_t> {
    ++calls;
    return Fail("write /dev/stdout: bad file descriptor");
  });
  TablePrinter table(out);
  table.Write("a\tb\nno tab\n");
  table.Write("c\td\n");
  table.Write("e\n");
  Status flushed = table.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message, "write /dev/stdout: bad file descriptor");
  EXPECT_EQ(calls, 1u);  // the rest of the table was dropped
}

}  // namespace
}  // namespace kavri::console
