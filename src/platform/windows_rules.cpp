/*
 * Plain string computations behind Windows paths, lists, command lines and access lists.
 * VolumeNameLength carries the path half: ParentDir calls it first and treats the result as a
 * prefix that must not be cut, and JoinWindowsPath passes it to JoinPath through
 * kWindowsPathRules. The other functions stand alone, scan their input once or from its end, and
 * keep no state between calls.
 */
#include "platform/windows_rules.h"

#include "base/ascii.h"

namespace kavri::platform {
namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string PrivateAccessSddl(std::string_view userSid, bool directory) {
  // P: protected. Each ACE: allow; inherited by files (OI) and directories
  // (CI) made inside; FA, all file access; the trustee.
  const std::string_view inherit = directory ? "OICI" : "";
  std::string sddl = "D:P";
  for (std::string_view trustee : {userSid, std::string_view("SY")})
    sddl.append("(A;").append(inherit).append(";FA;;;").append(trustee).append(")");
  return sddl;
}

// Only the last sequence matters, since earlier ones have already been followed by other bytes.
// For "\xe2\x82" the walk stops after one continuation byte, the lead needs 3 bytes but has 2, and
// the cut falls before the lead, at 0.
std::size_t CompleteUtf8Prefix(std::string_view text) {
  // Walk back over at most three continuation bytes to the last lead byte.
  std::size_t i = text.size();
  std::size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  // Empty text, or nothing but continuation bytes: there is no lead byte to wait for, so nothing
  // is held back.
  if (i == 0)
    return text.size();
  unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  std::size_t need = (lead & 0xE0) == 0xC0   ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 0;
  // An ASCII or invalid lead has a need of 0 and never gets here, so malformed bytes pass through
  // instead of being held back for good.
  if (need > continuation + 1)
    return i - 1;
  return text.size();
}

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// For "\\s\sh\d" the server ends at index 3 and the share at index 6, so 6 is returned; the
// separator after the share is not part of the volume. With no share, as in "\\s", the whole path
// counts.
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

std::string JoinWindowsPath(std::initializer_list<std::string_view> elements) {
  return JoinPath(elements, kWindowsPathRules);
}

std::string ParentDir(std::string_view path) {
  const std::size_t volumeLength = VolumeNameLength(path);
  std::size_t end = path.size();
  // The separator directly after the volume is spared, because "C:\" and "C:" name different
  // places.
  while (end > volumeLength + 1 && IsPathSeparator(path[end - 1]))
    --end;
  // With no volume this also catches one-character names such as "a", where end is 1.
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
  // A run of separators before the last name is dropped as a whole, again sparing the root's.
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
      // A moved-from string has an unspecified value, so it is cleared before the next entry is
      // built.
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
  // Searching for separators and the colon too makes a dot in a directory name lose to the
  // separator after it: "C:\x.exe\git" has no extension.
  std::size_t dot = path.find_last_of(".\\/:");
  if (dot == std::string_view::npos || path[dot] != '.')
    return false;
  std::string_view ext = path.substr(dot);
  for (const std::string& candidate : exts) {
    if (ascii::EqualFold(ext, candidate))
      return true;
  }
  return false;
}

std::string QuoteArgument(std::string_view arg) {
  // An empty argument has to be quoted, or it would vanish from the command line.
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
  // The closing quote follows, so trailing backslashes are doubled to keep them from escaping it.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace kavri::platform
