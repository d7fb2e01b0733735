#include "console/table.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "console/visible.h"

namespace kavri::console {
namespace {

// Output is handed to the stream in pieces of about this size.
constexpr std::size_t kChunk = 64 * 1024;

// Cell texts are kept in pieces of about this size.
constexpr std::size_t kPiece = 1024 * 1024;

// Where the first tab, vertical tab, newline or form feed is in `text`.
std::size_t FindSeparator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i] - '\t') <= '\f' - '\t')
      return i;
  }
  return std::string_view::npos;
}

}  // namespace

TablePrinter::TablePrinter(Stream& out) : out_(out), target_(TargetOf(out)) {
  Clear();
}

void TablePrinter::Append(std::string_view text) {
  std::string* piece = &text_.back();
  if (piece->size() + text.size() > std::max(piece->capacity(), kPiece) && cellBegin_ > 0) {
    // The open cell moves to a new piece.
    std::string next;
    next.reserve(std::max(kPiece, piece->size() - cellBegin_ + text.size()));
    next.append(*piece, cellBegin_);
    piece->resize(cellBegin_);
    pieceStart_.push_back(cells_.size());
    text_.push_back(std::move(next));
    piece = &text_.back();
    cellBegin_ = 0;
  }
  piece->append(text);
}

void TablePrinter::EndCell() {
  std::string& piece = text_.back();
  piece.replace(cellBegin_, std::string::npos,
                Visible(std::string_view(piece).substr(cellBegin_), target_));
  std::string_view cell = std::string_view(piece).substr(cellBegin_);
  cells_.push_back(Cell{cell.size(), utf8::CountCodePoints(cell)});
  cellBegin_ = piece.size();
}

void TablePrinter::Write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t stop = FindSeparator(text);
    Append(text.substr(0, stop));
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
      LayOut(false, true);
  }
}

// Only here does output reach the stream, so error_ is set only until the
// end of a call.
Status TablePrinter::Flush() {
  const bool open = openStart_ != cells_.size() || cellBegin_ != text_.back().size();
  if (open) {
    EndCell();
    lineStart_.push_back(openStart_);
    openStart_ = cells_.size();
  }
  Emit(held_, true);
  LayOut(open, false);  // clears the buffered cells, after a failed write too
  held_.clear();
  Status result;
  if (error_)
    result = std::unexpected(std::move(*error_));
  error_.reset();
  return result;
}

// Writes the laid-out lines to the stream, or keeps them in held_ when
// `hold` is set.
void TablePrinter::LayOut(bool lastUnterminated, bool hold) {
  const std::size_t lines = lineStart_.size();
  auto lineEnd = [&](std::size_t line) {
    return line + 1 < lines ? lineStart_[line + 1] : openStart_;
  };

  // A column block is a maximal run of consecutive lines that all have the
  // column; since having column c implies having every column left of it,
  // such a run always lies within one block of each column to its left.
  // Blocks are numbered in the order they begin, the same in both passes.
  std::vector<std::size_t> open;  // block of each column in the current run
  std::size_t blocks = 0;
  auto enter = [&](std::size_t line) {  // the number of tab-ended cells of `line`
    const std::size_t tabbed = lineEnd(line) - lineStart_[line] - 1;
    if (open.size() > tabbed)
      open.resize(tabbed);
    while (open.size() < tabbed)
      open.push_back(blocks++);
    return tabbed;
  };
  std::vector<std::size_t> widths;  // per block
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t tabbed = enter(line);
    widths.resize(blocks);
    for (std::size_t column = 0; column < tabbed; ++column) {
      const Cell& cell = cells_[lineStart_[line] + column];
      widths[open[column]] = std::max(widths[open[column]], cell.width + kPadding);
    }
  }

  open.clear();
  blocks = 0;
  std::string direct;
  std::string& out = hold ? held_ : direct;
  std::size_t piece = 0;  // where the next cell's text is
  std::size_t at = 0;
  for (std::size_t line = 0; line < lines && !error_; ++line) {
    const std::size_t tabbed = enter(line);
    for (std::size_t column = 0; column <= tabbed; ++column) {
      const std::size_t i = lineStart_[line] + column;
      if (piece < pieceStart_.size() && pieceStart_[piece] == i) {
        ++piece;
        at = 0;
      }
      const Cell& cell = cells_[i];
      out.append(text_[piece], at, cell.size);
      at += cell.size;
      if (column < tabbed)
        out.append(widths[open[column]] - cell.width, ' ');
    }
    if (!(lastUnterminated && line + 1 == lines))
      out += '\n';
    if (!hold)
      Emit(out, false);
  }
  if (!hold)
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
  text_.emplace_back();
  pieceStart_.clear();
  cells_.clear();
  lineStart_.clear();
  openStart_ = 0;
  cellBegin_ = 0;
}

}  // namespace kavri::console
