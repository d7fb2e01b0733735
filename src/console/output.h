// Output conventions: output goes to its stream at once, with no buffering by
// the program, and the outcome of a print is ignored. What is printed may
// hold text from the service, so it is shown as Visible gives it.
#pragma once

#include <string_view>

#include "console/visible.h"
#include "platform/world.h"

namespace kavri::console {

using platform::Stream;
using platform::WriteAll;

/// How `out` is shown to: kTerminal when it is a terminal.
inline Target TargetOf(const Stream& out) {
  return out.IsTerminal() ? Target::kTerminal : Target::kPipe;
}

/// Writes `text` to `out` in one write, as Visible shows it for `out`; the
/// outcome is ignored.
void Print(Stream& out, std::string_view text);

/// Writes `text` and a newline in one write, as Print does.
void PrintLine(Stream& out, std::string_view text = {});

}  // namespace kavri::console
