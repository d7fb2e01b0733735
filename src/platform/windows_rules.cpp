#include "platform/windows_rules.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace kavri::platform {
namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}

bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::CodePoint ch = utf8::Decode(text, i);
    if (ch.length == 0) {
      wide += static_cast<wchar_t>(0xfffd);
      ++i;
      continue;
    }
    if (ch.code >= 0x10000) {
      const char32_t offset = ch.code - 0x10000;
      wide += static_cast<wchar_t>(0xd800 + (offset >> 10));
      wide += static_cast<wchar_t>(0xdc00 + (offset & 0x3ff));
    } else {
      wide += static_cast<wchar_t>(ch.code);
    }
    i += ch.length;
  }
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where wchar_t is wider than 16 bits, each one still holds one unit.
    char32_t unit = static_cast<char32_t>(text[i]);
    if (unit > 0xffff) {
      unit = 0xfffd;
    } else if (IsHighSurrogate(unit) && i + 1 < text.size() &&
               IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
      unit = 0x10000 + ((unit - 0xd800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xdc00);
      ++i;
    }
    utf8::Append(narrow, unit);  // an unpaired surrogate becomes U+FFFD
  }
  return narrow;
}

std::size_t CompleteUtf8Prefix(std::string_view text) {
  // Walk back over at most three continuation bytes to the last lead byte.
  std::size_t i = text.size();
  std::size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0)
    return text.size();
  unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  std::size_t need = (lead & 0xE0) == 0xC0   ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 0;
  if (need > continuation + 1)
    return i - 1;
  return text.size();
}

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

std::size_t VolumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]))
    return 2;
  // \\server\share
  if (path.size() >= 3 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) &&
      !IsPathSeparator(path[2])) {
    std::size_t i = 3;
    while (i < path.size() && !IsPathSeparator(path[i]))
      ++i;
    if (i == path.size())
      return i;
    ++i;
    while (i < path.size() && !IsPathSeparator(path[i]))
      ++i;
    return i;
  }
  return 0;
}

const PathRules kWindowsPathRules = {
    .separators = "\\/",
    .separator = '\\',
    .volumeNameLength = VolumeNameLength,
    .volumeMarks = ":",
};

std::string CleanWindowsPath(std::string_view path) {
  return CleanPath(path, kWindowsPathRules);
}

std::string JoinWindowsPath(std::initializer_list<std::string_view> elements) {
  return JoinPath(elements, kWindowsPathRules);
}

std::string ParentDir(std::string_view path) {
  const std::size_t volumeLength = VolumeNameLength(path);
  std::size_t end = path.size();
  while (end > volumeLength + 1 && IsPathSeparator(path[end - 1]))
    --end;
  if (end <= volumeLength + 1)
    return {};  // a bare volume or its root
  std::size_t slash = end;
  while (slash > volumeLength && !IsPathSeparator(path[slash - 1]))
    --slash;
  if (slash == volumeLength)
    return {};
  if (slash == volumeLength + 1)
    return std::string(path.substr(0, slash));  // the volume's root
  std::size_t parentEnd = slash - 1;
  while (parentEnd > volumeLength + 1 && IsPathSeparator(path[parentEnd - 1]))
    --parentEnd;
  return std::string(path.substr(0, parentEnd));
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!entry.empty())
        entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty())
    entries.push_back(std::move(entry));
  return entries;
}

bool HasExtension(std::string_view path, const std::vector<std::string>& exts) {
  std::size_t dot = path.find_last_of(".\\/:");
  if (dot == std::string_view::npos || path[dot] != '.')
    return false;
  std::string_view ext = path.substr(dot);
  for (const std::string& candidate : exts) {
    if (candidate.size() != ext.size())
      continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i)
      same = ascii::Lower(ext[i]) == ascii::Lower(candidate[i]);
    if (same)
      return true;
  }
  return false;
}

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only in front of a quote.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace kavri::platform
