// Bare Git repositories on disk, one per repository of the service, laid out
// as ROOT/owner/name.git so that a static file server speaks Git's "dumb" HTTP
// protocol for them. All work is done by the `git` program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavri::sandbox {

/// True for a name usable as an account, organization or repository name:
/// 1 to 100 of A-Z a-z 0-9 . _ -, and neither "." nor "..". Such a name is
/// also one safe path element.
bool IsValidName(std::string_view name);

/// Runs `git` (found on the executable search path) with `args`, feeding it
/// `input` and returning its standard output. Git sees neither the caller's
/// Git configuration nor its GIT_* variables.
Result<std::string> RunGit(const std::vector<std::string>& args, std::string_view input = {});

class GitHost {
 public:
  /// Keeps repositories below `root`, an existing absolute directory.
  explicit GitHost(std::string root);

  /// Fails when `git` cannot be run.
  Status Check() const;

  /// Creates owner/name.git with one commit on "main" holding a README.
  Status Create(const std::string& owner, const std::string& name,
                const std::string& description) const;

  /// Creates dstOwner/dstName.git as a copy of srcOwner/srcName.git.
  Status Fork(const std::string& srcOwner, const std::string& srcName, const std::string& dstOwner,
              const std::string& dstName) const;

  /// Deletes owner/name.git; a missing one is no error.
  Status Remove(const std::string& owner, const std::string& name) const;

  /// Moves every repository of `from` to `to`.
  Status RenameOwner(const std::string& from, const std::string& to) const;

  /// The file that serves `rest` (e.g. "info/refs") of owner/name.git, or
  /// nothing when `rest` is not a plain relative path inside it.
  std::optional<std::string> FilePath(std::string_view owner, std::string_view name,
                                      std::string_view rest) const;

 private:
  std::string RepoDir(std::string_view owner, std::string_view name) const;
  Status Publish(const std::string& dir) const;

  std::string root_;
};

}  // namespace kavri::sandbox
