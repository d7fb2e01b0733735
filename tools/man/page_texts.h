// The manual pages' own texts, one entry per command: roff, compiled in from
// tools/man/pages.roff by cmake/EmbedText.cmake, and never part of the help
// texts. ParseTexts (man_page.h) reads them.
#pragma once

#include <string_view>

namespace kavri::man {

extern const std::string_view kPageTexts;

}  // namespace kavri::man
