// Error values shared by every module: a readable message, a kind that callers
// may test, and the wrapped inner error when one was wrapped.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kavri {

/// What a caller may need to tell apart; almost every error is kOther.
enum class ErrorKind {
  kOther,
  kNotExist,  ///< a file, or a directory on its path, does not exist
};

/// One error value. `message` is what the user sees; `inner` is the error that
/// was wrapped with a prefix, if any.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
  std::shared_ptr<const Error> inner;
};

/// A value or an error.
template <class T>
using Result = std::expected<T, Error>;

/// Success or an error.
using Status = std::expected<void, Error>;

/// Returns an unexpected error with `message`.
inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error{std::move(message), kind, nullptr});
}

/// Wraps `inner` as "prefix" + inner message, keeping inner reachable and its kind.
inline Error Wrap(std::string_view prefix, Error inner) {
  Error outer{std::string(prefix) + inner.message, inner.kind, nullptr};
  outer.inner = std::make_shared<const Error>(std::move(inner));
  return outer;
}

}  // namespace kavri
