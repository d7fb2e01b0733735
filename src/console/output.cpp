#include "console/output.h"

#include <string>

#include "console/visible.h"
#include "platform/platform.h"

namespace kavri::console {

Sink Stdout() {
  return [](std::string_view data) -> Result<std::size_t> {
    if (auto written = platform::WriteStdout(data); !written)
      return std::unexpected(std::move(written.error()));
    return data.size();
  };
}

Status WriteAll(const Sink& out, std::string_view data) {
  if (data.empty())
    return {};
  Result<std::size_t> written = out(data);
  if (!written)
    return std::unexpected(std::move(written.error()));
  if (*written < data.size())
    return Fail("short write");
  return {};
}

bool StdoutIsTerminal() {
  static const bool terminal = platform::StdoutIsTerminal();
  return terminal;
}

void Print(std::string_view text) {
  if (StdoutIsTerminal()) {
    Print(Stdout(), Visible(text));
  } else {
    Print(Stdout(), text);
  }
}

void Print(const Sink& out, std::string_view text) {
  (void)WriteAll(out, text);
}

void PrintLine(std::string_view text) {
  if (StdoutIsTerminal()) {
    PrintLine(Stdout(), Visible(text));
  } else {
    PrintLine(Stdout(), text);
  }
}

void PrintLine(const Sink& out, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  (void)WriteAll(out, line);
}

}  // namespace kavri::console
