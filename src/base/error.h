// Error values shared by every module: a readable message and a kind that
// callers may test.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kavri {

/// What a caller may need to tell apart; almost every error is kOther.
enum class ErrorKind {
  kOther,
  kNotExist,  ///< a file, or a directory on its path, does not exist
};

/// One error value. `message` is what the user sees.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

/// A value or an error.
template <class T>
using Result = std::expected<T, Error>;

/// Success or an error.
using Status = std::expected<void, Error>;

/// Returns an unexpected error with `message`.
inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error{std::move(message), kind});
}

/// Wraps `inner` as "prefix" + inner message, keeping its kind.
inline Error Wrap(std::string_view prefix, Error inner) {
  return Error{std::string(prefix) + inner.message, inner.kind};
}

}  // namespace kavri
