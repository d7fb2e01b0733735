#include "console/table.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "console/visible.h"

namespace kavri::console {
namespace {

// Output is handed to the stream in pieces of about this size.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

TablePrinter::TablePrinter(Stream& out) : out_(out), visible_(out.IsTerminal()) {}

void TablePrinter::EndCell() {
  if (visible_)
    text_.replace(cellBegin_, std::string::npos,
                  Visible(std::string_view(text_).substr(cellBegin_)));
  std::string_view cell = std::string_view(text_).substr(cellBegin_);
  cells_.push_back(Cell{cellBegin_, cell.size(), utf8::CountCodePoints(cell)});
  cellBegin_ = text_.size();
}

void TablePrinter::Write(std::string_view text) {
  while (!error_ && !text.empty()) {
    const std::size_t stop = text.find_first_of("\t\v\n\f");
    text_.append(text.substr(0, stop));
    if (stop == std::string_view::npos)
      return;
    const char separator = text[stop];
    text.remove_prefix(stop + 1);
    EndCell();
    if (separator == '\t' || separator == '\v')
      continue;
    const bool tabless = cells_.size() - openStart_ == 1;
    lineStart_.push_back(openStart_);
    openStart_ = cells_.size();
    if (separator == '\f' || tabless)
      LayOut(false);
  }
}

Status TablePrinter::Flush() {
  if (!error_) {
    const bool open = openStart_ != cells_.size() || cellBegin_ != text_.size();
    if (open) {
      EndCell();
      lineStart_.push_back(openStart_);
      openStart_ = cells_.size();
    }
    LayOut(open);
  }
  Clear();
  Status result;
  if (error_)
    result = std::unexpected(std::move(*error_));
  error_.reset();
  return result;
}

void TablePrinter::LayOut(bool lastUnterminated) {
  const std::size_t lines = lineStart_.size();
  auto lineEnd = [&](std::size_t line) {
    return line + 1 < lines ? lineStart_[line + 1] : openStart_;
  };

  // A column block is a maximal run of consecutive lines that all have the
  // column; since having column c implies having every column left of it,
  // such a run always lies within one block of each column to its left.
  std::vector<std::size_t> widths;  // per block
  std::vector<std::size_t> open;    // block of each column in the current run
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t first = lineStart_[line];
    const std::size_t tabbed = lineEnd(line) - first - 1;
    if (open.size() > tabbed)
      open.resize(tabbed);
    while (open.size() < tabbed) {
      open.push_back(widths.size());
      widths.push_back(0);
    }
    for (std::size_t column = 0; column < tabbed; ++column) {
      Cell& cell = cells_[first + column];
      cell.block = open[column];
      widths[cell.block] = std::max(widths[cell.block], cell.width + kPadding);
    }
  }

  std::string out;
  for (std::size_t line = 0; line < lines && !error_; ++line) {
    const std::size_t first = lineStart_[line];
    const std::size_t last = lineEnd(line) - 1;  // the trailing text
    for (std::size_t i = first; i <= last; ++i) {
      const Cell& cell = cells_[i];
      out.append(text_, cell.begin, cell.size);
      if (i < last)
        out.append(widths[cell.block] - cell.width, ' ');
    }
    if (!(lastUnterminated && line + 1 == lines))
      out += '\n';
    Emit(out, false);
  }
  Emit(out, true);
  Clear();
}

void TablePrinter::Emit(std::string& out, bool force) {
  if (error_ || out.empty() || (!force && out.size() < kChunk))
    return;
  if (Status written = WriteAll(out_, out); !written)
    error_ = std::move(written.error());
  out.clear();
}

void TablePrinter::Clear() {
  text_.clear();
  cells_.clear();
  lineStart_.clear();
  openStart_ = 0;
  cellBegin_ = 0;
}

}  // namespace kavri::console
