// The text, path and command-line rules of Windows that need no system call:
// cut UTF-8 output, path names, list variables and argument quoting. They
// build on every platform, so that their tests run on every build.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_rules.h"

namespace kavri::platform {

/// Length of the longest prefix of `text` that does not end inside a UTF-8
/// sequence that more bytes could still complete.
std::size_t CompleteUtf8Prefix(std::string_view text);

/// True for "\" and "/", which Windows both accepts as separators.
bool IsPathSeparator(char c);

/// Length of the volume name at the start of `path`: 2 for a drive ("C:"),
/// the "\\server\share" part of a UNC path, 0 when there is none.
std::size_t VolumeNameLength(std::string_view path);

/// The Windows rules: "\" and "/" separate, "\" is written, drives and UNC
/// shares are volume names.
extern const PathRules kWindowsPathRules;

/// JoinPath by the Windows rules.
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

/// The access list, in the security descriptor language (SDDL), that keeps a
/// file or directory to one user: protected, so that nothing is inherited
/// from the folder it is in, and granting full access to `userSid` ("S-1-5-21-…")
/// and to SYSTEM, as Windows' own profile files do. A directory passes both
/// grants on to the files and directories made in it. It is what the POSIX
/// modes 0600 and 0700 mean on Windows.
std::string PrivateAccessSddl(std::string_view userSid, bool directory);

/// Quotes one argument so that a program parsing its command line by the
/// usual Windows rules (CommandLineToArgvW) gets it back unchanged.
std::string QuoteArgument(std::string_view arg);

}  // namespace kavri::platform
