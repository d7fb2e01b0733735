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
/// newline), makes everything buffered so far be laid out at once, with
/// widths of its own. Nothing reaches the stream before Flush, so a printer
/// that is dropped unflushed has printed nothing.
class TablePrinter {
 public:
  static constexpr std::size_t kPadding = 2;

  /// Writes to `out`, which must outlive the printer. Each cell is shown as
  /// Visible gives it for `out`, and columns are measured in that form so
  /// they stay aligned.
  explicit TablePrinter(Stream& out);

  /// Buffers `text`, usually one whole line with its newline.
  void Write(std::string_view text);

  /// Lays out and writes everything buffered; text after the last newline
  /// becomes a last line without a newline. Returns the first write error,
  /// "short write" when the stream took fewer bytes; output stops there.
  Status Flush();

 private:
  struct Cell {
    std::size_t size;   // in bytes; its text follows the cell before it
    std::size_t width;  // in code points
  };

  void Append(std::string_view text);
  void EndCell();
  void LayOut(bool lastUnterminated, bool hold);
  void Emit(std::string& out, bool force);
  void Clear();

  Stream& out_;
  Target target_;
  // Cell texts, separators removed, in pieces of about kPiece bytes that no
  // cell spans. In pieces and blocks rather than one array, a long table
  // grows without copies of all its text and cells, and without the slack
  // of a doubled capacity.
  std::vector<std::string> text_;
  std::vector<std::size_t> pieceStart_;  // first cell of each piece but the first
  std::deque<Cell> cells_;               // cells of the complete lines, then of the open one
  std::deque<std::size_t> lineStart_;    // first cell of each complete line
  std::size_t openStart_ = 0;            // first cell of the open line
  std::size_t cellBegin_ = 0;            // offset in text_.back() of the open cell
  std::string held_;                     // output laid out early, written at Flush
  std::optional<Error> error_;
};

}  // namespace kavri::console
