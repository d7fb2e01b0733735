#include "console/output.h"

#include <string>

#include "console/visible.h"

namespace kavri::console {

void Print(Stream& out, std::string_view text) {
  if (out.IsTerminal()) {
    (void)WriteAll(out, Visible(text));
  } else {
    (void)WriteAll(out, text);
  }
}

void PrintLine(Stream& out, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  Print(out, line);
}

}  // namespace kavri::console
