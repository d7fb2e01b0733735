// Output conventions: normal output goes to standard output at once, with no
// buffering by the program, and the outcome of a print is ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace kavri::console {

/// An output stream: writes `data` and returns how many bytes it took, or
/// the stream's error. Tests put their own in place of standard output.
using Sink = std::function<Result<std::size_t>(std::string_view data)>;

/// Standard output, unbuffered.
Sink Stdout();

/// Writes all of `data` to `out`. Returns the stream's error, or "short
/// write" when the stream took fewer bytes without saying why.
Status WriteAll(const Sink& out, std::string_view data);

/// True when standard output is a terminal; asked once per run.
bool StdoutIsTerminal();

/// Writes `text` to standard output (or `out`) in one write; the outcome is
/// ignored. On a terminal, standard output gets `text` as Visible shows it,
/// since it may hold text from the service; `out` always gets it unchanged.
void Print(std::string_view text);
void Print(const Sink& out, std::string_view text);

/// Writes `text` and a newline in one write, as Print does.
void PrintLine(std::string_view text = {});
void PrintLine(const Sink& out, std::string_view text = {});

}  // namespace kavri::console
