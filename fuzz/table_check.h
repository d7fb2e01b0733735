// Properties of the table printer that must hold for any input: its output
// equals a slow, literal rendering of the layout rules over the cells as
// Visible shows them. Checked by the fuzz
// target and replayed on kept inputs by the unit tests.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "console/table.h"
#include "console/visible.h"
#include "property.h"

namespace kavri::fuzz {

// A stream that hands each write to a function.
template <class F>
class FunctionStream final : public platform::Stream {
 public:
  explicit FunctionStream(F write, bool terminal = false)
      : write_(std::move(write)), terminal_(terminal) {}
  Result<std::size_t> Write(std::string_view data) override { return write_(data); }
  bool IsTerminal() const override { return terminal_; }

 private:
  F write_;
  bool terminal_;
};

struct ReferenceLine {
  std::vector<std::string> cells;  // tab-ended cells
  std::string trailing;
  bool terminated = true;
  std::vector<std::size_t> widths;  // block width of each cell
};

// Column blocks of `column` within lines [from, to), each nested block of the
// next column found within its parent block.
inline void ReferenceWidths(std::vector<ReferenceLine>& lines, std::size_t from, std::size_t to,
                            std::size_t column) {
  for (std::size_t i = from; i < to;) {
    if (lines[i].cells.size() <= column) {
      ++i;
      continue;
    }
    std::size_t end = i;
    std::size_t width = 0;
    for (; end < to && lines[end].cells.size() > column; ++end)
      width = std::max(width, utf8::CountCodePoints(lines[end].cells[column]) + 2);
    for (std::size_t k = i; k < end; ++k)
      lines[k].widths[column] = width;
    ReferenceWidths(lines, i, end, column + 1);
    i = end;
  }
}

inline std::string ReferenceRender(std::vector<ReferenceLine>& lines, console::Target target) {
  for (ReferenceLine& line : lines) {
    for (std::string& cell : line.cells)
      cell = console::Visible(cell, target);
    line.trailing = console::Visible(line.trailing, target);
    line.widths.assign(line.cells.size(), 0);
  }
  ReferenceWidths(lines, 0, lines.size(), 0);
  std::string out;
  for (const ReferenceLine& line : lines) {
    for (std::size_t c = 0; c < line.cells.size(); ++c) {
      out += line.cells[c];
      out.append(line.widths[c] - utf8::CountCodePoints(line.cells[c]), ' ');
    }
    out += line.trailing;
    if (line.terminated)
      out += '\n';
  }
  lines.clear();
  return out;
}

inline std::string ReferenceTable(std::string_view input, console::Target target) {
  std::string out;
  std::vector<ReferenceLine> lines;
  ReferenceLine line;
  for (char c : input) {
    if (c == '\t' || c == '\v') {
      line.cells.push_back(line.trailing);
      line.trailing.clear();
    } else if (c == '\n' || c == '\f') {
      const bool flush = c == '\f' || line.cells.empty();
      lines.push_back(line);
      line = ReferenceLine{};
      if (flush)
        out += ReferenceRender(lines, target);
    } else {
      line.trailing += c;
    }
  }
  if (!line.cells.empty() || !line.trailing.empty()) {
    line.terminated = false;
    lines.push_back(line);
  }
  return out + ReferenceRender(lines, target);
}

inline void CheckTable(std::string_view input) {
  std::string want;
  for (console::Target target : {console::Target::kPipe, console::Target::kTerminal}) {
    want = ReferenceTable(input, target);
    for (std::size_t piece : {input.size() + 1, std::size_t{1}, std::size_t{7}}) {
      std::string got;
      FunctionStream out(
          [&got](std::string_view data) -> Result<std::size_t> {
            got.append(data);
            return data.size();
          },
          target == console::Target::kTerminal);
      console::TablePrinter table(out);
      for (std::size_t i = 0; i < input.size(); i += piece)
        table.Write(input.substr(i, piece));
      Require(table.Flush() && got == want, "table output differs from the layout rules");
    }
  }

  // A stream that refuses every write: the flush reports it whenever there
  // was something to write.
  FunctionStream refusing([](std::string_view) -> Result<std::size_t> {
    return Fail("write /dev/stdout: broken pipe");
  });
  console::TablePrinter refused(refusing);
  refused.Write(input);
  Require(refused.Flush().has_value() == want.empty(), "a failed write went unreported");
}

}  // namespace kavri::fuzz
