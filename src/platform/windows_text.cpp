/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into short reasons. An
 * error code is looked up in a fixed table first, then in the system's messages in US English,
 * then in the system's default language, and finally falls back to its number. System messages
 * arrive as UTF-16, so they pass through WideToUtf8 before they are trimmed.
 */
#include "platform/windows_text.h"

#include <windows.h>

#include "base/ascii.h"

namespace kavri::platform {
namespace {

// Stable English texts for the codes users meet most; everything else comes
// from the system's message table.
struct KnownError {
  DWORD code;
  const char* text;
};
// These texts are returned as they stand, without trimming or a change of case, so a new entry
// must already start in lower case and have no final period.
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
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of a pointer to a pointer; LocalFree must release it. IGNORE_INSERTS
  // leaves placeholders such as "%1" in place, since no arguments are passed for them.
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

// The first call measures and the second fills the string. The length is passed explicitly, so no
// terminator is counted and embedded nulls survive. Empty text returns early because the API
// treats a length of 0 as an error.
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty())
    return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Measures and then fills in the same way as Utf8ToWide, with the same early return for empty
// text.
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

std::string WindowsErrorText(unsigned long code) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code)
      return known.text;
  }
  std::string text = FromMessageTable(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // The English text may not be installed; language 0 lets the system pick one it has.
  if (text.empty())
    text = FromMessageTable(code, 0);
  // System messages usually end in a period and a line break, so ".\r\n" is stripped from the back
  // one character at a time.
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty())
    return "winapi error #" + std::to_string(code);
  return ascii::LowerFirst(text);
}

}  // namespace kavri::platform
