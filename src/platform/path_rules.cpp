#include "platform/path_rules.h"

#include <vector>

namespace kavri::platform {

namespace {

// True when `c` is one of the separators of `rules`.
bool IsSeparator(char c, const PathRules& rules) {
  return rules.separators.find(c) != std::string_view::npos;
}

}  // namespace

const PathRules kPosixPathRules = {
    .separators = "/",
    .separator = '/',
    .volumeNameLength = [](std::string_view) -> std::size_t { return 0; },
    .volumeMarks = "",
};

std::string CleanPath(std::string_view path, const PathRules& rules) {
  const std::size_t volumeLength = rules.volumeNameLength(path);
  std::string volume(path.substr(0, volumeLength));
  for (char& c : volume) {
    if (IsSeparator(c, rules))
      c = rules.separator;
  }
  std::string_view rest = path.substr(volumeLength);
  const bool share = volumeLength > 2;
  const bool rooted = share || (!rest.empty() && IsSeparator(rest[0], rules));

  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end], rules))
      ++end;
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string cleaned = volume;
  if (rooted && !(share && parts.empty()))
    cleaned += rules.separator;
  // A relative first element such as "c:x" left at the front by ".." would
  // read as a drive; keep it relative.
  if (volumeLength == 0 && !rooted && !parts.empty() &&
      parts.front().find_first_of(rules.volumeMarks) != std::string_view::npos) {
    cleaned += '.';
    cleaned += rules.separator;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      cleaned += rules.separator;
    cleaned += parts[i];
  }
  if (parts.empty() && !rooted)
    cleaned += '.';
  return cleaned;
}

std::string JoinPath(std::initializer_list<std::string_view> elements, const PathRules& rules) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty())
      continue;
    if (joined.empty()) {
      joined = element;
    } else if (IsSeparator(joined.back(), rules)) {
      // "\" followed by "\x" must not turn into the start of a share.
      while (!element.empty() && IsSeparator(element.front(), rules))
        element.remove_prefix(1);
      joined += element;
    } else if (joined.size() == 2 && rules.volumeNameLength(joined) == 2) {
      // "C:" and "x" give "C:x", relative to the drive's current directory.
      joined += element;
    } else {
      joined += rules.separator;
      joined += element;
    }
  }
  if (joined.empty())
    return {};
  return CleanPath(joined, rules);
}

}  // namespace kavri::platform
