/*
 * Each prompt is printed first and then answered from a block buffer that lasts between calls, so
 * bytes read past one newline wait for the next prompt. PromptSecret wraps Prompt, which trims the
 * line ReadLine assembles.
 */
#include "console/prompt.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace kavri::console {

PromptReader::PromptReader(Input& in, Stream& out) : in_(in), out_(out) {}

Result<std::string> PromptReader::Prompt(std::string_view text) {
  Print(out_, text);
  Result<std::string> line = ReadLine();
  if (!line)
    return line;
  return std::string(utf8::TrimSpace(*line));
}

Result<std::string> PromptReader::PromptSecret(std::string_view text) {
  if (!in_.IsTerminal())
    return Prompt(text);
  // Echo goes off before the prompt shows, so nothing typed after it is seen.
  in_.HideEcho();
  Result<std::string> line = Prompt(text);
  // Reached after a failed answer too, because Prompt hands its error back as a value.
  in_.RestoreEcho();
  Print(out_, "\n");
  return line;
}

Result<std::string> PromptReader::ReadLine() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      Result<std::size_t> got = in_.Read(buffer_.data(), buffer_.size());
      if (!got || *got == 0)
        return line;  // end of input or a failure: what was read so far
      begin_ = 0;
      end_ = std::min(*got, buffer_.size());
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - start) + 1 : available;
    // Checked before the append, so an overlong answer is never stored: 65536 bytes and a newline
    // pass, 65537 bytes fail.
    if (line.size() + take - (newline ? 1 : 0) > kMaxLine)
      return Fail("answer longer than " + std::to_string(kMaxLine) + " bytes");
    line.append(start, take);
    begin_ += take;
    if (newline)
      return line;
  }
}

}  // namespace kavri::console
