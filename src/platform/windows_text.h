// Text services of the Windows API: UTF-8 and UTF-16 converted the way the
// system converts them, and the system's texts for error codes.
#pragma once

#include <string>
#include <string_view>

namespace kavri::platform {

/// UTF-8 to UTF-16; invalid input becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view text);

/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

/// The system's reason for a Windows error code, in the form used in error
/// messages: lower-case first letter, no final period ("access is denied").
std::string WindowsErrorText(unsigned long code);

}  // namespace kavri::platform
