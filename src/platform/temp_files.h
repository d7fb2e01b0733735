// The temporary files of WriteFileAtomic: their names, which record the
// process that writes them, and the rule that tells which of them were left
// behind. The rule is portable; each OS shows it the directory and its
// processes through a TempFileView.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::platform {

/// What follows a file's name in the names of WriteFileAtomic's temporary
/// files: "config.json.tmp-" and a suffix.
inline constexpr std::string_view kTempMark = ".tmp-";

/// A temporary file unchanged for longer than this is left behind, whoever
/// wrote it: a save takes well under a second.
inline constexpr std::chrono::seconds kTempMaxAge = std::chrono::hours(1);

/// How many times WriteFileAtomic writes its data at most when its temporary
/// file vanishes before the rename. A clean-up removes each temporary file it
/// lists once, and a new one is made after the listing: only this many
/// logouts during one save make it fail.
inline constexpr int kTempTries = 10;

/// The process that writes a temporary file, as the file's name records it.
struct TempWriter {
  std::string system;         ///< the machine and its boot, as hexadecimal digits
  std::uint64_t pid = 0;      ///< the process ID
  std::uint64_t started = 0;  ///< when the process started, in the system's own unit
  bool operator==(const TempWriter&) const = default;
};

/// The `system` of a TempWriter for a text that names one boot of one machine:
/// 16 hexadecimal digits.
std::string TempSystemId(std::string_view identity);

/// The start of the name of a temporary file for `target` (a path) written by
/// `writer`: "config.json.tmp-SYSTEM-PID-STARTED-"; a random part follows.
std::string TempNamePrefix(std::string_view target, const TempWriter& writer);

/// The writer that the temporary file name `name` records, when it is one of
/// `targetName` (a file name, no directory) in the form of TempNamePrefix.
std::optional<TempWriter> TempNameWriter(std::string_view name, std::string_view targetName);

/// What the clean-up sees beside a target: the directory's entries and the
/// processes of this system. One per OS; tests use a fake.
class TempFileView {
 public:
  struct Entry {
    std::string name;
    bool regular = false;         ///< a regular file: no directory, link or device
    std::chrono::seconds age{0};  ///< since its last change; negative when dated ahead
  };

  virtual ~TempFileView() = default;
  /// The entries of the target's directory whose names start with `prefix`.
  virtual std::vector<Entry> Entries(std::string_view prefix) = 0;
  /// This process as temporary names record it; nullopt where the system
  /// cannot tell its boot or the processes' start times.
  virtual std::optional<TempWriter> Self() = 0;
  /// False when the process `pid` that started at `started` has ended on this
  /// system (or its ID now belongs to a later process); true while it runs or
  /// when that cannot be told.
  virtual bool Running(std::uint64_t pid, std::uint64_t started) = 0;
  /// Removes the entry `name`; best effort.
  virtual void Remove(const std::string& name) = 0;
};

enum class TempFiles {
  kAll,    ///< every temporary file: nothing may save at the same time
  kStale,  ///< only those left behind, while other processes may be saving
};

/// Removes the temporary files of `targetName` that `view` shows, all of them
/// or only the stale ones: a file is stale when it is older than kTempMaxAge,
/// or when its name records a writer on this system that no longer runs. Only
/// regular files named `targetName` + kTempMark + a suffix are removed.
void RemoveTempFiles(std::string_view targetName, TempFileView& view, TempFiles which);

}  // namespace kavri::platform
