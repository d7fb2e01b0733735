// Text that came from elsewhere, made safe to show: the characters that would
// drive a terminal instead of being shown, or hide what a name really is, are
// replaced by a visible escaped form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavri::console {

/// Where text is shown. Control characters are escaped for both: a pipe
/// often ends at a terminal too (a pager, `tee`, a remote shell).
enum class Target {
  kPipe,      ///< not a terminal (a pipe or a file)
  kTerminal,  ///< a terminal: invisible format characters are escaped too
};

/// `text` with each terminal control shown in printable ASCII: C0 controls
/// other than tab and line feed as ^@ to ^_ (ESC is ^[), DEL as ^?, the C1
/// characters U+0080 to U+009F as \u0080 to \u009f, and a byte 0x80 to 0x9F
/// that is not part of valid UTF-8 as \x80 to \x9f. For kTerminal also the
/// invisible format characters that let one name pass for another: the
/// zero-width characters U+200B to U+200F, U+2060 to U+2064 and U+FEFF, the
/// Arabic letter mark U+061C, the line and paragraph separators U+2028 and
/// U+2029, the bidirectional embeddings, overrides and isolates U+202A to
/// U+202E and U+2066 to U+2069 (as \u200b and so on), and the tag
/// characters U+E0000 to U+E007F (as \U000e0000 to \U000e007f). Everything
/// else is kept byte for byte, so applying it twice changes nothing more.
std::string Visible(std::string_view text, Target target);

/// Appends Visible(text, target) to `out`.
void AppendVisible(std::string& out, std::string_view text, Target target);

/// The number of code points in Visible(text, target), found without
/// building it (a byte outside valid UTF-8 counts one).
std::size_t VisibleWidth(std::string_view text, Target target);

}  // namespace kavri::console
