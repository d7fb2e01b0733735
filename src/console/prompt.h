// Answers typed at prompts, read a line at a time from standard input.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "console/output.h"

namespace kavri::console {

/// Standard input as the prompt reader uses it; tests put their own in.
struct Input {
  /// Reads at most `size` bytes into `buffer`; 0 means end of input.
  std::function<Result<std::size_t>(char* buffer, std::size_t size)> read;
  /// True when the input is a terminal, whose echo can be switched.
  std::function<bool()> isTerminal = [] { return false; };
  /// Saves the terminal's state and switches its echo off.
  std::function<void()> hideEcho = [] {};
  /// Puts back the state that hideEcho saved.
  std::function<void()> restoreEcho = [] {};
};

/// The process's standard input.
Input Stdin();

/// One buffered reader over the input, shared by all prompts of a command so
/// that answers supplied together are consumed one line per prompt.
class PromptReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;
  /// The longest answer line taken, newline not counted.
  static constexpr std::size_t kMaxLine = 64 * 1024;

  explicit PromptReader(Input in = Stdin(), Sink out = Stdout());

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

  Input in_;
  Sink out_;
  std::array<char, kBufferSize> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
};

}  // namespace kavri::console
