// Answers typed at prompts, read a line at a time from standard input.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "console/output.h"
#include "platform/world.h"

namespace kavri::console {

using platform::Input;

/// One buffered reader over the input, shared by all prompts of a command so
/// that answers supplied together are consumed one line per prompt.
class PromptReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;
  /// The longest answer line taken, newline not counted.
  static constexpr std::size_t kMaxLine = 64 * 1024;

  /// Reads answers from `in` and writes prompts to `out`; both must outlive
  /// the reader.
  PromptReader(Input& in, Stream& out);

  /// Writes `text` with no line end, then reads one line (up to and including
  /// the first newline, or what came before the input ended or failed) and
  /// returns it without white space at either end. Fails only for a line
  /// longer than kMaxLine, of which no more is read.
  Result<std::string> Prompt(std::string_view text);

  /// As Prompt, but a terminal does not echo the answer; a newline is written
  /// after it in place of the one the user typed. Input that is not a
  /// terminal is read as it is.
  Result<std::string> PromptSecret(std::string_view text);

 private:
  Result<std::string> ReadLine();

  Input& in_;
  Stream& out_;
  std::array<char, kBufferSize> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
};

}  // namespace kavri::console
