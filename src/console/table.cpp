#include "console/table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace kavri::console {
namespace {

// Output is handed to the stream in pieces of about this size.
constexpr std::size_t kChunk = 64 * 1024;

// The text is kept in pieces of about this size.
constexpr std::size_t kPiece = 1024 * 1024;

// Whether `c` is a tab, vertical tab, newline or form feed.
constexpr bool IsSeparator(char c) {
  return static_cast<unsigned char>(c - '\t') <= '\f' - '\t';
}

// A cell's shown width, at most 4 code points per byte of its text, fits
// the 32 bits a block's width is kept in.
static_assert(TablePrinter::kMaxBytes * 4 + TablePrinter::kPadding <
              std::numeric_limits<std::uint32_t>::max());

}  // namespace

// Walks the buffered lines from piece to piece, and back to a place it
// passed.
class TablePrinter::Reader {
 public:
  struct Line {
    std::string_view text;  // without its end
    char end;               // '\n', '\f', or 0 for a last line without one
  };
  struct Place {
    std::size_t piece;
    std::size_t at;
  };

  explicit Reader(const std::vector<std::string>& pieces) : pieces_(pieces) {}

  Place Tell() const { return place_; }
  void Seek(Place place) { place_ = place; }

  /// The next line, or false at the end.
  bool Next(Line& line) {
    while (place_.piece < pieces_.size() && place_.at == pieces_[place_.piece].size()) {
      ++place_.piece;
      place_.at = 0;
    }
    if (place_.piece == pieces_.size())
      return false;
    const std::string_view rest = std::string_view(pieces_[place_.piece]).substr(place_.at);
    std::size_t size = rest.size();
    if (const void* newline = std::memchr(rest.data(), '\n', size))
      size = static_cast<std::size_t>(static_cast<const char*>(newline) - rest.data());
    if (const void* feed = std::memchr(rest.data(), '\f', size))
      size = static_cast<std::size_t>(static_cast<const char*>(feed) - rest.data());
    line.text = rest.substr(0, size);
    line.end = size < rest.size() ? rest[size] : '\0';
    place_.at += size + (line.end ? 1 : 0);
    return true;
  }

 private:
  const std::vector<std::string>& pieces_;
  Place place_{0, 0};
};

TablePrinter::TablePrinter(Stream& out, std::size_t maxBytes)
    : out_(out), target_(TargetOf(out)), maxBytes_(std::min(maxBytes, kMaxBytes)) {
  Clear();
}

void TablePrinter::Write(std::string_view text) {
  if (tooLarge_)
    return;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsSeparator(text[i]))
      continue;
    if (text[i] == '\t' || text[i] == '\v') {
      ++lineTabs_;
      continue;
    }
    Append(text.substr(begin, i + 1 - begin));
    EndLine(text[i]);
    begin = i + 1;
  }
  Append(text.substr(begin));
  if (text_ + 8 * MostBlocks() > maxBytes_) {
    Clear();
    tooLarge_ = true;
  }
}

void TablePrinter::Append(std::string_view text) {
  std::string* piece = &pieces_.back();
  if (piece->size() + text.size() > std::max(piece->capacity(), kPiece) && lineBegin_ > 0) {
    // The open line moves to a new piece.
    std::string next;
    next.reserve(std::max(kPiece, piece->size() - lineBegin_ + text.size()));
    next.append(*piece, lineBegin_);
    piece->resize(lineBegin_);
    pieces_.push_back(std::move(next));
    piece = &pieces_.back();
    lineBegin_ = 0;
  }
  const std::size_t from = piece->size();
  piece->append(text);
  std::replace(piece->begin() + static_cast<std::ptrdiff_t>(from), piece->end(), '\v', '\t');
  text_ += text.size();
}

// Counts the column blocks the line just ended begins: one for each column
// that the line before it lacked.
void TablePrinter::EndLine(char end) {
  if (lineTabs_ > lastTabs_)
    blocks_ += lineTabs_ - lastTabs_;
  lastTabs_ = lineTabs_;
  if (lineTabs_ == 0 || end == '\f') {
    maxBlocks_ = std::max(maxBlocks_, blocks_);
    blocks_ = 0;
    lastTabs_ = 0;
  }
  lineTabs_ = 0;
  lineBegin_ = pieces_.back().size();
}

// The column blocks of the largest layout, the open line included.
std::size_t TablePrinter::MostBlocks() const {
  return std::max(maxBlocks_, blocks_ + (lineTabs_ > lastTabs_ ? lineTabs_ - lastTabs_ : 0));
}

// Only here does output reach the stream, so error_ is set only until the
// end of a call.
Status TablePrinter::Flush() {
  if (tooLarge_) {
    Clear();
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return Fail("table larger than " + (maxBytes_ % kMiB == 0
                                            ? std::to_string(maxBytes_ / kMiB) + " MiB"
                                            : std::to_string(maxBytes_) + " bytes"));
  }
  widths_.reserve(MostBlocks());
  std::string out;
  Reader lines(pieces_);
  Reader::Place start = lines.Tell();
  Reader::Line line;
  while (!error_ && lines.Next(line)) {
    lines.Seek(start);
    LayOut(lines, out);
    start = lines.Tell();
  }
  Emit(out, true);
  Clear();
  Status result;
  if (error_)
    result = std::unexpected(std::move(*error_));
  error_.reset();
  return result;
}

// The block of `column` in the line at hand: the open one, or a new one
// where the line before lacked the column.
std::size_t TablePrinter::OpenColumn(std::size_t column) {
  if (column == open_.size()) {
    open_.push_back(static_cast<std::uint32_t>(widths_.size()));
    widths_.push_back(0);
  }
  return open_[column];
}

// Lays out the lines from `lines` to the end of their layout: a line without
// a tab or ended by a form feed, or the last line. A column block is a
// maximal run of consecutive lines that all have the column; since having
// column c implies having every column left of it, such a run always lies
// within one block of each column to its left. The first pass finds the
// widths, the second writes the lines.
void TablePrinter::LayOut(Reader& lines, std::string& out) {
  const Reader::Place start = lines.Tell();
  widths_.clear();
  open_.clear();
  std::size_t count = 0;
  Reader::Line line;
  while (lines.Next(line)) {
    ++count;
    std::size_t column = 0;
    for (std::size_t tab; (tab = line.text.find('\t')) != std::string_view::npos; ++column) {
      const auto width =
          static_cast<std::uint32_t>(VisibleWidth(line.text.substr(0, tab), target_) + kPadding);
      const std::size_t block = OpenColumn(column);
      widths_[block] = std::max(widths_[block], width);
      line.text.remove_prefix(tab + 1);
    }
    open_.resize(column);
    if (column == 0 || line.end == '\f')
      break;
  }

  lines.Seek(start);
  open_.clear();
  std::size_t blocks = 0;  // blocks begun so far, numbered as in the first pass
  for (; count > 0 && !error_; --count) {
    lines.Next(line);
    std::size_t column = 0;
    for (std::size_t tab; (tab = line.text.find('\t')) != std::string_view::npos; ++column) {
      if (column == open_.size())
        open_.push_back(static_cast<std::uint32_t>(blocks++));
      const std::string_view cell = line.text.substr(0, tab);
      AppendVisible(out, cell, target_);
      out.append(widths_[open_[column]] - VisibleWidth(cell, target_), ' ');
      line.text.remove_prefix(tab + 1);
    }
    open_.resize(column);
    AppendVisible(out, line.text, target_);
    if (line.end)
      out += '\n';
    Emit(out, false);
  }
}

void TablePrinter::Emit(std::string& out, bool force) {
  if (error_ || out.empty() || (!force && out.size() < kChunk))
    return;
  if (Status written = WriteAll(out_, out); !written)
    error_ = std::move(written.error());
  out.clear();
}

void TablePrinter::Clear() {
  pieces_.clear();
  pieces_.emplace_back();
  text_ = 0;
  lineBegin_ = 0;
  lineTabs_ = 0;
  lastTabs_ = 0;
  blocks_ = 0;
  maxBlocks_ = 0;
  tooLarge_ = false;
  widths_ = {};
  open_ = {};
}

}  // namespace kavri::console
