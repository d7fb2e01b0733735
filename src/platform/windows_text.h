// The system's texts for Windows error codes.
#pragma once

#include <string>

namespace kavri::platform {

/// The system's reason for a Windows error code, in the form used in error
/// messages: lower-case first letter, no final period ("access is denied").
std::string WindowsErrorText(unsigned long code);

}  // namespace kavri::platform
