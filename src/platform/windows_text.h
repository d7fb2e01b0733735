// Text, path and command-line rules of the Windows platform layer, kept apart
// from the system calls so that they can be tested on their own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::platform {

/// UTF-8 to UTF-16; each invalid byte becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view text);

/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

/// Length of the longest prefix of `text` that does not end inside a UTF-8
/// sequence that more bytes could still complete.
std::size_t CompleteUtf8Prefix(std::string_view text);

/// The system's reason for a Windows error code, in the form used in error
/// messages: lower-case first letter, no final period ("access is denied").
std::string WindowsErrorText(unsigned long code);

/// True for "\" and "/", which Windows both accepts as separators.
bool IsPathSeparator(char c);

/// Length of the volume name at the start of `path`: 2 for a drive ("C:"),
/// the "\\server\share" part of a UNC path, 0 when there is none.
std::size_t VolumeNameLength(std::string_view path);

/// Cleans a path lexically by the Windows rules: "/" becomes "\", repeated
/// separators collapse, "." goes, ".." is resolved, the volume name is kept
/// and no separator trails. An empty result is ".".
std::string CleanWindowsPath(std::string_view path);

/// Joins the non-empty elements with "\" and cleans the result; never makes
/// a UNC path out of elements that do not start one. Empty input gives "".
std::string JoinWindowsPath(std::initializer_list<std::string_view> elements);

/// The directory that holds `path` ("C:\a" for "C:\a\b", "C:\" for "C:\a");
/// empty when `path` names no parent ("a", "C:a", a bare volume).
std::string ParentDir(std::string_view path);

/// Splits a list such as PATH at ";", honouring and removing double quotes;
/// empty entries are dropped.
std::vector<std::string> SplitList(std::string_view list);

/// True when the file name's extension is one of `exts` (".exe"), ignoring
/// ASCII letter case.
bool HasExtension(std::string_view path, const std::vector<std::string>& exts);

/// Quotes one argument so that a program parsing its command line by the
/// usual Windows rules (CommandLineToArgvW) gets it back unchanged.
std::string QuoteArgument(std::string_view arg);

}  // namespace kavri::platform
