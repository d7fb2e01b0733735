// The table printer: aligns tab-separated lines into left-aligned columns
// padded with spaces, as the list commands print them.
#pragma once

#include <cstddef>
#include <cstdint>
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
/// newline), closes the layout of everything buffered so far: the lines
/// after it get widths of their own. Nothing reaches the stream before
/// Flush, so a printer that is dropped unflushed has printed nothing.
class TablePrinter {
 public:
  static constexpr std::size_t kPadding = 2;

  /// The most memory a table holds by default: as much as the largest
  /// response body, so that a list never takes more than a small multiple
  /// of the response it shows.
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

  /// Writes to `out`, which must outlive the printer. Each cell is shown as
  /// Visible gives it for `out`, and columns are measured in that form so
  /// they stay aligned. The table holds at most `maxBytes` (no more than
  /// kMaxBytes): its text, and 8 bytes for each column block of its largest
  /// layout.
  explicit TablePrinter(Stream& out, std::size_t maxBytes = kMaxBytes);

  /// Buffers `text`, usually one whole line with its newline.
  void Write(std::string_view text);

  /// Lays out and writes everything buffered; text after the last newline
  /// becomes a last line without a newline. Returns "table larger than N
  /// MiB", printing nothing, when the table grew beyond its bound; else the
  /// first write error, "short write" when the stream took fewer bytes;
  /// output stops there.
  Status Flush();

 private:
  class Reader;

  void Append(std::string_view text);
  void EndLine(char end);
  std::size_t MostBlocks() const;
  void LayOut(Reader& lines, std::string& out);
  std::size_t OpenColumn(std::size_t column);
  void Emit(std::string& out, bool force);
  void Clear();

  Stream& out_;
  Target target_;
  std::size_t maxBytes_;
  // The text as written, in pieces of about kPiece bytes that no line spans,
  // so that a long table grows without copies of all its text and without
  // the slack of a doubled capacity. Cells end with '\t' (a vertical tab is
  // kept as one), lines with '\n', or '\f' where a form feed ended the line.
  // Nothing per cell is kept besides: widths are found again at Flush.
  std::vector<std::string> pieces_;
  std::size_t text_ = 0;       // bytes in pieces_
  std::size_t lineBegin_ = 0;  // offset in pieces_.back() of the open line
  std::size_t lineTabs_ = 0;   // tabs in the open line
  std::size_t lastTabs_ = 0;   // tabs in the line before it, 0 at a layout's start
  std::size_t blocks_ = 0;     // column blocks of the open layout
  std::size_t maxBlocks_ = 0;  // column blocks of the largest closed layout
  bool tooLarge_ = false;
  // At Flush, for the layout at hand: the width of each column block in the
  // order the blocks begin, and the block each column of the lines so far
  // is in.
  std::vector<std::uint32_t> widths_;
  std::vector<std::uint32_t> open_;
  std::optional<Error> error_;
};

}  // namespace kavri::console
