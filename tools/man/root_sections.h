// The sections that only kavri(1), the root page, carries: FILES,
// ENVIRONMENT, EXIT STATUS and EXAMPLES. They are roff text, compiled in from
// tools/man/root_sections.roff by cmake/EmbedText.cmake, and never part of
// the help texts.
#pragma once

#include <string_view>

namespace kavri::man {

extern const std::string_view kRootSections;

}  // namespace kavri::man
