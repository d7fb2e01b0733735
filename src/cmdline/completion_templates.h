// The shell completion script templates, compiled in from
// src/cmdline/completion/<shell>.tmpl by cmake/EmbedText.cmake.
#pragma once

#include <string_view>

namespace kavri::cmdline::templates {

extern const std::string_view kBash;
extern const std::string_view kZsh;
extern const std::string_view kFish;
extern const std::string_view kPowerShell;

}  // namespace kavri::cmdline::templates
