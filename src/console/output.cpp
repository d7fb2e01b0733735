/*
 * Text is made visible for its target before the single write; PrintLine adds its own newline
 * after that step.
 */
#include "console/output.h"

#include <string>

namespace kavri::console {

void Print(Stream& out, std::string_view text) {
  (void)WriteAll(out, Visible(text, TargetOf(out)));
}

void PrintLine(Stream& out, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  AppendVisible(line, text, TargetOf(out));
  line += '\n';
  (void)WriteAll(out, line);
}

}  // namespace kavri::console
