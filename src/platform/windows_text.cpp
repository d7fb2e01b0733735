#include "platform/windows_text.h"

#include <windows.h>

namespace kavri::platform {
namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Stable English texts for the codes users meet most; everything else comes
// from the system's message table.
struct KnownError {
  DWORD code;
  const char* text;
};
constexpr KnownError kKnownErrors[] = {
    {ERROR_INVALID_FUNCTION, "incorrect function"},
    {ERROR_FILE_NOT_FOUND, "the system cannot find the file specified"},
    {ERROR_PATH_NOT_FOUND, "the system cannot find the path specified"},
    {ERROR_ACCESS_DENIED, "access is denied"},
    {ERROR_INVALID_HANDLE, "the handle is invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory resources are available to process this command"},
    {ERROR_WRITE_PROTECT, "the media is write protected"},
    {ERROR_WRITE_FAULT, "the system cannot write to the specified device"},
    {ERROR_SHARING_VIOLATION,
     "the process cannot access the file because it is being used by another process"},
    {ERROR_HANDLE_DISK_FULL, "the disk is full"},
    {ERROR_FILE_EXISTS, "the file exists"},
    {ERROR_BROKEN_PIPE, "the pipe has been ended"},
    {ERROR_DISK_FULL, "there is not enough space on the disk"},
    {ERROR_INVALID_NAME, "the filename, directory name, or volume label syntax is incorrect"},
    {ERROR_DIR_NOT_EMPTY, "the directory is not empty"},
    {ERROR_ALREADY_EXISTS, "cannot create a file when that file already exists"},
    {ERROR_BAD_EXE_FORMAT, "not a valid Win32 application"},
    {ERROR_NO_DATA, "the pipe is being closed"},
    {ERROR_DIRECTORY, "the directory name is invalid"},
    {ERROR_IO_DEVICE, "the request could not be performed because of an I/O device error"},
};

std::string FromMessageTable(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer)
    text = WideToUtf8(std::wstring_view(buffer, n));
  if (buffer)
    ::LocalFree(buffer);
  return text;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty())
    return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty())
    return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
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

std::string WindowsErrorText(unsigned long code) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code)
      return known.text;
  }
  std::string text = FromMessageTable(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty())
    text = FromMessageTable(code, 0);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty())
    return "winapi error #" + std::to_string(code);
  if (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = LowerAscii(text[0]);
  return text;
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

std::string CleanWindowsPath(std::string_view path) {
  const std::size_t volumeLength = VolumeNameLength(path);
  std::string volume(path.substr(0, volumeLength));
  for (char& c : volume) {
    if (c == '/')
      c = '\\';
  }
  std::string_view rest = path.substr(volumeLength);
  const bool unc = volumeLength > 2;
  const bool rooted = unc || (!rest.empty() && IsPathSeparator(rest[0]));

  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsPathSeparator(rest[end]))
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
  if (rooted && !(unc && parts.empty()))
    cleaned += '\\';
  // A relative first element such as "c:x" left at the front by ".." would
  // read as a drive; keep it relative.
  if (volumeLength == 0 && !rooted && !parts.empty() &&
      parts.front().find(':') != std::string_view::npos) {
    cleaned += ".\\";
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      cleaned += '\\';
    cleaned += parts[i];
  }
  if (parts.empty() && !rooted)
    cleaned += '.';
  return cleaned;
}

std::string JoinWindowsPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty())
      continue;
    if (joined.empty()) {
      joined = element;
    } else if (IsPathSeparator(joined.back())) {
      // "\" followed by "\x" must not turn into the start of a UNC path.
      while (!element.empty() && IsPathSeparator(element.front()))
        element.remove_prefix(1);
      joined += element;
    } else if (joined.size() == 2 && VolumeNameLength(joined) == 2) {
      // "C:" and "x" give "C:x", relative to the drive's current directory.
      joined += element;
    } else {
      joined += '\\';
      joined += element;
    }
  }
  if (joined.empty())
    return {};
  return CleanWindowsPath(joined);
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
      same = LowerAscii(ext[i]) == LowerAscii(candidate[i]);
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
