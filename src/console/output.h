// Output conventions: output goes to its stream at once, with no buffering by
// the program, and the outcome of a print is ignored.
#pragma once

#include <string_view>

#include "platform/world.h"

namespace kavri::console {

using platform::Stream;
using platform::WriteAll;

/// Writes `text` to `out` in one write; the outcome is ignored. A terminal
/// gets `text` as Visible shows it, since it may hold text from the service.
void Print(Stream& out, std::string_view text);

/// Writes `text` and a newline in one write, as Print does.
void PrintLine(Stream& out, std::string_view text = {});

}  // namespace kavri::console
