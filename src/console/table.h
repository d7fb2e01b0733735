// The table printer: aligns tab-separated lines into left-aligned columns
// padded with spaces, as the list commands print them.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "console/output.h"

namespace kavri::console {

/// Buffers lines and lays them out at Flush. In a line, each cell ends with a
/// tab (or vertical tab); the text after the last one is trailing text that
/// belongs to no column. A column is as wide as its widest cell in code
/// points plus 2, computed per block of consecutive lines that all have the
/// column. A line without any tab, or a form feed (which ends a line like a
/// newline), makes everything buffered so far be laid out and written at once.
class TablePrinter {
 public:
  static constexpr std::size_t kPadding = 2;

  /// Writes to `out`, which must outlive the printer. On a terminal each
  /// cell is shown as Visible gives it, and columns are measured in that
  /// form so they stay aligned.
  explicit TablePrinter(Stream& out);

  /// Buffers `text`, usually one whole line with its newline. Errors of an
  /// early write are kept for Flush; after one, further text is dropped.
  void Write(std::string_view text);

  /// Lays out and writes everything buffered; text after the last newline
  /// becomes a last line without a newline. Returns the first write error
  /// since the previous Flush, "short write" when the stream took fewer bytes.
  Status Flush();

 private:
  struct Cell {
    std::size_t begin;  // offset in text_
    std::size_t size;
    std::size_t width;      // in code points
    std::size_t block = 0;  // column block, for tab-ended cells
  };

  void EndCell();
  void LayOut(bool lastUnterminated);
  void Emit(std::string& out, bool force);
  void Clear();

  Stream& out_;
  bool visible_;
  std::string text_;  // cell texts, separators removed
  // Blocks rather than one array: a long table grows without copies of all
  // its cells and without the slack of a doubled capacity.
  std::deque<Cell> cells_;             // cells of the complete lines, then of the open one
  std::deque<std::size_t> lineStart_;  // first cell of each complete line
  std::size_t openStart_ = 0;          // first cell of the open line
  std::size_t cellBegin_ = 0;          // offset in text_ of the open cell
  std::optional<Error> error_;
};

}  // namespace kavri::console
