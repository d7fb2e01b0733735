// Lexical path rules: joining and cleaning path texts without asking the file
// system. A platform's separator and volume rules are data (PathRules), so
// that the rules of every platform build and are tested on every platform.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavri::platform {

/// How a platform writes paths.
struct PathRules {
  /// Every byte that separates path elements.
  std::string_view separators;
  /// The separator written into cleaned paths.
  char separator;
  /// Length of the volume name at the start of a path; 0 when there is none.
  /// A volume name of two bytes is a drive ("C:"), which a relative path may
  /// follow; a longer one names a network share and is always rooted.
  std::size_t (*volumeNameLength)(std::string_view path);
  /// Bytes that would make the first element of a relative path read as a
  /// volume name; such an element gets a "." element in front.
  std::string_view volumeMarks;
};

/// The POSIX rules: "/" only, no volume names.
extern const PathRules kPosixPathRules;

/// Cleans a path lexically: every separator becomes the preferred one,
/// repeated separators collapse, "." goes, ".." is resolved (and dropped at
/// the root), the volume name is kept and no separator trails. An empty
/// result is ".".
std::string CleanPath(std::string_view path, const PathRules& rules);

/// Joins the non-empty elements with the separator and cleans the result; a
/// drive is followed directly ("C:" and "x" give "C:x"), and never are
/// elements that do not start a share made into one. Empty input gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements, const PathRules& rules);

}  // namespace kavri::platform
