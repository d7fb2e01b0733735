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

/// Returns the error of `expr`, a Status or Result, unchanged from the
/// enclosing function, which returns a Status or Result too.
#define KAVRI_TRY(expr)                                      \
  do {                                                       \
    if (auto&& kavri_try_ = (expr); !kavri_try_)             \
      return std::unexpected(std::move(kavri_try_).error()); \
  } while (false)

/// Evaluates `expr`, a Result; returns its error unchanged, else declares or
/// assigns `target` (e.g. `auto api`) from the value. It expands to several
/// statements: one use per line, never as the body of an `if` without braces.
#define KAVRI_TRY_ASSIGN(target, expr) \
  KAVRI_TRY_ASSIGN_AT(KAVRI_TRY_CONCAT(kavri_try_, __LINE__), target, expr)

#define KAVRI_TRY_ASSIGN_AT(result, target, expr)      \
  auto&& result = (expr);                              \
  if (!result)                                         \
    return std::unexpected(std::move(result).error()); \
  target = std::move(*result)

#define KAVRI_TRY_CONCAT(a, b) KAVRI_TRY_CONCAT_INNER(a, b)
#define KAVRI_TRY_CONCAT_INNER(a, b) a##b
