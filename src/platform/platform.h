// The few operating-system services kavri needs, one implementation per OS
// (posix.cpp, windows.cpp). Everything above this layer is portable.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/temp_files.h"

namespace kavri::platform {

/// Process set-up done once at start: ignores SIGPIPE so that a closed
/// output stream turns into a write error instead of killing the process.
void InitProcess();

/// The process arguments after the program name, as UTF-8 bytes.
std::vector<std::string> Arguments(int argc, char** argv);

/// Value of an environment variable; empty when unset.
std::string GetEnv(const char* name);

/// The user's home directory; empty when it cannot be determined.
std::string HomeDir();

/// The platform's path separator.
extern const char kPathSeparator;

/// Joins the non-empty elements with the separator and cleans the result
/// lexically (repeated separators, "." and ".." elements, trailing separator).
std::string PathJoin(std::initializer_list<std::string_view> elements);

/// Reads a whole regular file of at most `maxBytes` bytes. Errors read
/// "open PATH: reason" or "read PATH: reason"; a missing file or directory on
/// the path gives ErrorKind::kNotExist. A FIFO, device or other non-regular
/// file is refused without blocking ("not a regular file"), and so is a file
/// that is, or grows while read, larger than `maxBytes`
/// ("file too large (over 1 MiB)").
Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes);

/// A size limit as messages give it, in the largest binary unit that divides
/// it: "1 MiB", "100 KiB", "1000 bytes".
inline std::string SizeText(std::size_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

/// The reason given for a file larger than `maxBytes`: "file too large (over
/// 1 MiB)".
inline std::string FileTooLargeReason(std::size_t maxBytes) {
  return "file too large (over " + SizeText(maxBytes) + ")";
}

/// Creates `path` and its missing parents with `mode`; existing ones are left
/// alone. On Windows a mode that grants nothing to group and others (0700)
/// gives each new directory the access list of PrivateAccessSddl, as it
/// does the file of WriteFileAtomic (0600). Errors read "mkdir PATH:
/// reason" for the directory that failed.
Status MakeDirAll(const std::string& path, unsigned mode);

/// Replaces `path` atomically: a temporary file in the same directory (named
/// as TempNamePrefix says), created with `mode`, written, flushed to disk and
/// renamed over `path`. On any failure the old file is left as it was and the
/// temporary file is removed. Where the system allows, the data sits in a file
/// without a name until it is complete, so a process killed while writing
/// leaves nothing behind. Stale temporary files beside `path` (see
/// RemoveTempFiles in temp_files.h) are removed first; those of saves still
/// running are left alone. A temporary file that vanishes before its rename
/// (taken by a clean-up as left behind) is written again under a new name,
/// up to kTempTries times in all.
Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode);

/// The start of the names of the temporary files that this process writes
/// for `path`: TempNamePrefix with this process as the writer.
std::string TempFilePrefix(const std::string& path);

/// Removes every temporary file of WriteFileAtomic beside `path`: regular
/// files named like it plus kTempMark and a suffix. Best effort; failures are
/// ignored. A save running meanwhile writes its file again.
void RemoveTempFiles(const std::string& path);

/// Removes a file. Errors read "remove PATH: reason"; kNotExist when missing.
Status RemoveFile(const std::string& path);

/// Unbuffered write of all of `data` to standard output or standard error.
/// Errors read "write /dev/stdout: reason"; "short write" when the stream
/// accepts fewer bytes without reporting why.
Status WriteStdout(std::string_view data);
Status WriteStderr(std::string_view data);

/// Reads at most `size` bytes from standard input; 0 means end of input.
Result<std::size_t> ReadStdin(char* buffer, std::size_t size);

/// True when standard input, output or error is a terminal (a console on
/// Windows).
bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

/// Saves the state of the terminal on standard input and switches its echo
/// off until RestoreStdinEcho. Meanwhile the terminal does not stay without
/// echo when the process ends or stops by a signal or console event: an
/// interrupt, quit, hang-up or termination restores the saved state before
/// the process ends as it would have; a stop restores it while stopped and
/// echo goes off again when the process continues. Signals that were ignored
/// stay ignored. Does nothing when standard input is no terminal.
void HideStdinEcho();

/// Puts back the terminal state saved by HideStdinEcho (not merely echo on)
/// and the signal handling from before it. Does nothing without a prior
/// HideStdinEcho.
void RestoreStdinEcho();

/// Runs `program`, looked up on the executable search path (never the current
/// directory), with `args`, standard input from the null device and the other
/// streams inherited; waits for it. Errors say why it could not start, or
/// "exit status N".
Status RunProgram(const std::string& program, const std::vector<std::string>& args);

/// File name of the parent process's executable, when it can be found.
std::optional<std::string> ParentProcessName();

/// Blocks the process for `seconds`.
void SleepSeconds(int seconds);

}  // namespace kavri::platform
