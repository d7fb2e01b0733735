// Text that came from elsewhere, made safe to show on a terminal: the
// characters that would drive the terminal instead of being shown are
// replaced by a visible escaped form.
#pragma once

#include <string>
#include <string_view>

namespace kavri::console {

/// `text` with each terminal control shown in printable ASCII: C0 controls
/// other than tab and line feed as ^@ to ^_ (ESC is ^[), DEL as ^?, the C1
/// characters U+0080 to U+009F as \u0080 to \u009f, a byte 0x80 to 0x9F that
/// is not part of valid UTF-8 as \x80 to \x9f, and the bidirectional
/// embeddings, overrides and isolates U+202A to U+202E and U+2066 to U+2069
/// as \u202a and so on. Everything else is kept byte for byte, so applying
/// it twice changes nothing more.
std::string Visible(std::string_view text);

}  // namespace kavri::console
