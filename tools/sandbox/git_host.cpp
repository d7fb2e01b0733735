/*
 * Keeps bare git repositories on disk as ROOT/OWNER/NAME.git and does the git work by running the
 * git program. RunGit starts a child with a controlled environment, feeds it input through
 * Exchange and returns its standard output or an error. Create and Fork build a repository through
 * it, finish with Publish and delete the directory again if a step fails. Methods that take names
 * check them with IsValidName before RepoDir joins them into a path, because RepoDir itself checks
 * nothing.
 */
#include "git_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"

extern char** environ;

namespace kavri::sandbox {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameLength = 100;

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The environment of every git child: ours without GIT_* variables (GIT_DIR
// and friends would redirect it), no system or global configuration, a fixed
// identity for the commits it makes, and no prompts.
const std::vector<std::string>& GitEnvironment() {
  // Built on the first call and kept, so later changes to this process's environment don't reach
  // git.
  static const std::vector<std::string> kEnv = [] {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::strncmp(*e, "GIT_", 4) != 0) {
        out.emplace_back(*e);
      }
    }
    // Added after the filter, which would drop these as well, since their names start with GIT_
    // too.
    for (const char* extra :
         {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "GIT_TERMINAL_PROMPT=0",
          "GIT_AUTHOR_NAME=Kavri Sandbox", "GIT_AUTHOR_EMAIL=sandbox@localhost",
          "GIT_COMMITTER_NAME=Kavri Sandbox", "GIT_COMMITTER_EMAIL=sandbox@localhost"}) {
      out.emplace_back(extra);
    }
    return out;
  }();
  return kEnv;
}

// Owns one descriptor and closes it at the end of its scope; -1 means none. Copying is barred
// because two owners would close the same number twice, and by then it could belong to another
// file.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // O_CLOEXEC is set as the pipe is made, so a child started meanwhile by another thread can't
  // inherit a write end across exec and hold back the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return true;
}

// Pumps `input` into the child and collects its two output streams.
bool Exchange(Fd& in, Fd& out, Fd& err, std::string_view input, std::string& stdoutText,
              std::string& stderrText) {
  // Closing at once lets a git that reads its input see the end. Otherwise writes must not block:
  // git may be waiting for us to drain its output while we wait for it to read, and neither would
  // go on.
  if (input.empty()) {
    in.Close();
  } else if (::fcntl(in.Get(), F_SETFL, O_NONBLOCK) != 0) {
    return false;
  }
  char buffer[8192];
  while (in.Get() >= 0 || out.Get() >= 0 || err.Get() >= 0) {
    // poll ignores negative descriptors and sets their revents to 0, so closed streams can keep
    // their fixed places in the array.
    pollfd fds[3] = {{in.Get(), POLLOUT, 0}, {out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // Any event counts, not just POLLOUT: when git has closed its end, poll may report only an
    // error, and the write then fails with EPIPE and closes ours. This relies on SIGPIPE being
    // ignored, or the write would end the process.
    if (in.Get() >= 0 && fds[0].revents != 0) {
      ssize_t n = ::write(in.Get(), input.data(), input.size());
      if (n > 0) {
        input.remove_prefix(static_cast<std::size_t>(n));
      }
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
        in.Close();  // done, or git stopped reading (EPIPE): its status tells
      }
    }
    Fd* readers[2] = {&out, &err};
    std::string* sinks[2] = {&stdoutText, &stderrText};
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also leads to a read, which returns 0 and closes the stream;
      // without that the loop would never finish.
      if (readers[i]->Get() < 0 || fds[i + 1].revents == 0) {
        continue;
      }
      ssize_t n = ::read(readers[i]->Get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        readers[i]->Close();
      }
    }
  }
  return true;
}

std::string FirstLine(const std::string& text) {
  auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string Trimmed(std::string_view text) {
  return std::string(ascii::TrimRight(text, "\n\r "));
}

// Slashes are outside the accepted set, and "." and ".." are refused, so one element can't step
// out of its directory. Dots elsewhere are fine, as in "a.b".
bool IsPathElement(std::string_view part) {
  if (part.empty() || part == "." || part == "..") {
    return false;
  }
  for (char c : part) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsValidName(std::string_view name) {
  return name.size() <= kMaxNameLength && IsPathElement(name);
}

Result<std::string> RunGit(const std::vector<std::string>& args, std::string_view input) {
  const std::string what = "git " + (args.empty() ? std::string() : args.front());
  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!MakePipe(inRead, inWrite) || !MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite)) {
    return Fail(Errno(what + ": pipe"));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 stay open in git while the
  // original pipe ends don't.
  posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
  // Actions run in the order added, so this must follow the dup2 calls, whose sources it closes.
  // It also shuts descriptors that were opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The server blocks its stop signals and ignores SIGPIPE; git gets defaults.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  // exec resets caught signals but leaves ignored ones ignored, so SIGPIPE has to be set back
  // explicitly.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  std::string program = "git";
  argv.push_back(program.data());
  // argv and envp need writable, null-terminated strings. The pointers stay valid because neither
  // vector of copies changes before the spawn.
  std::vector<std::string> argCopies = args;
  for (auto& a : argCopies) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> envCopies = GitEnvironment();
  std::vector<char*> envp;
  for (auto& e : envCopies) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "git", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return Fail(what + ": " + std::strerror(rc));
  }
  // Our copies of git's ends must go: while outWrite or errWrite is open here, the reading ends
  // never report the end and Exchange would wait forever.
  inRead.Close();
  outWrite.Close();
  errWrite.Close();

  std::string stdoutText, stderrText;
  bool exchanged = Exchange(inWrite, outRead, errRead, input, stdoutText, stderrText);
  // waitpid may overwrite errno, so the reason for a failed exchange is kept for the message
  // below.
  int saved = errno;
  int status = 0;
  // Waits even after a failed exchange, so that the child is reaped; a signal only restarts the
  // wait.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Fail(Errno(what + ": wait"));
    }
  }
  if (!exchanged) {
    errno = saved;
    return Fail(Errno(what));
  }
  // Checked first because WEXITSTATUS means something only after a normal exit.
  if (WIFSIGNALED(status)) {
    return Fail(what + ": killed by signal " + std::to_string(WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) != 0) {
    std::string message = what + ": exit status " + std::to_string(WEXITSTATUS(status));
    // With status 128 and "fatal: x\nmore" on standard error, a clone reports "git clone: exit
    // status 128: fatal: x".
    std::string detail = FirstLine(Trimmed(stderrText));
    if (!detail.empty()) {
      message += ": " + detail;
    }
    return Fail(message);
  }
  return stdoutText;
}

GitHost::GitHost(std::string root) : root_(std::move(root)) {}

Status GitHost::Check() const {
  // Only shows that git can be started and succeeds; the version text isn't looked at.
  auto version = RunGit({"--version"});
  if (!version) {
    return std::unexpected(version.error());
  }
  return {};
}

std::string GitHost::RepoDir(std::string_view owner, std::string_view name) const {
  return root_ + "/" + std::string(owner) + "/" + std::string(name) + ".git";
}

// Refreshes the info files that let clients fetch over plain HTTP file serving. They list the
// refs, so this has to run after the refs change.
Status GitHost::Publish(const std::string& dir) const {
  auto info = RunGit({"--git-dir=" + dir, "update-server-info"});
  if (!info) {
    return std::unexpected(info.error());
  }
  return {};
}

Status GitHost::Create(const std::string& owner, const std::string& name,
                       const std::string& description) const {
  if (!IsValidName(owner) || !IsValidName(name)) {
    return Fail("invalid repository name");
  }
  std::error_code ec;
  fs::create_directories(root_ + "/" + owner, ec);
  if (ec) {
    return Fail("creating " + root_ + "/" + owner + ": " + ec.message());
  }
  const std::string dir = RepoDir(owner, name);
  // Must come before any building: the clean-up below deletes `dir`, which would otherwise destroy
  // a repository that was already there.
  if (fs::exists(dir, ec)) {
    return Fail(dir + " already exists");
  }
  // For "site" with the description "My page" this gives "# site\n\nMy page\n".
  std::string readme = "# " + name + "\n";
  if (!description.empty()) {
    readme += "\n" + description + "\n";
  }
  const std::string gitDir = "--git-dir=" + dir;
  auto result = [&]() -> Status {
    if (auto r = RunGit({"init", "--bare", "--quiet", dir}); !r) {
      return std::unexpected(r.error());
    }
    // Names the branch before it exists, so the result doesn't depend on git's default branch
    // name.
    if (auto r = RunGit({gitDir, "symbolic-ref", "HEAD", "refs/heads/main"}); !r) {
      return std::unexpected(r.error());
    }
    // A bare repository has no work tree to commit from, so the commit is built from its objects:
    // each command prints an id, which is trimmed of its newline and handed to the next.
    auto blob = RunGit({gitDir, "hash-object", "-w", "--stdin"}, readme);
    if (!blob) {
      return std::unexpected(blob.error());
    }
    // One mktree entry: mode, type and id, then a tab before the file name; 100644 is an ordinary
    // file.
    auto tree = RunGit({gitDir, "mktree"}, "100644 blob " + Trimmed(*blob) + "\tREADME.md\n");
    if (!tree) {
      return std::unexpected(tree.error());
    }
    auto commit = RunGit({gitDir, "commit-tree", Trimmed(*tree), "-m", "Initial commit"});
    if (!commit) {
      return std::unexpected(commit.error());
    }
    // Until the branch points at it, the commit can't be reached by any ref; Publish follows so
    // that it lists main.
    if (auto r = RunGit({gitDir, "update-ref", "refs/heads/main", Trimmed(*commit)}); !r) {
      return std::unexpected(r.error());
    }
    return Publish(dir);
  }();
  if (!result) {
    // The outcome of the removal is ignored, so the caller gets the error that stopped the work.
    fs::remove_all(dir, ec);
  }
  return result;
}

Status GitHost::Fork(const std::string& srcOwner, const std::string& srcName,
                     const std::string& dstOwner, const std::string& dstName) const {
  if (!IsValidName(srcOwner) || !IsValidName(srcName) || !IsValidName(dstOwner) ||
      !IsValidName(dstName)) {
    return Fail("invalid repository name");
  }
  std::error_code ec;
  fs::create_directories(root_ + "/" + dstOwner, ec);
  if (ec) {
    return Fail("creating " + root_ + "/" + dstOwner + ": " + ec.message());
  }
  const std::string dir = RepoDir(dstOwner, dstName);
  if (fs::exists(dir, ec)) {
    return Fail(dir + " already exists");
  }
  // A missing source isn't checked beforehand; it comes back as git's own error.
  auto cloned = RunGit({"clone", "--bare", "--quiet", RepoDir(srcOwner, srcName), dir});
  Status result = cloned ? Publish(dir) : std::unexpected(cloned.error());
  if (!result) {
    fs::remove_all(dir, ec);
  }
  return result;
}

Status GitHost::Remove(const std::string& owner, const std::string& name) const {
  if (!IsValidName(owner) || !IsValidName(name)) {
    return Fail("invalid repository name");
  }
  std::error_code ec;
  // A missing directory is no error for remove_all, so removing an absent repository succeeds. The
  // owner's directory stays, even when empty.
  fs::remove_all(RepoDir(owner, name), ec);
  if (ec) {
    return Fail("removing " + RepoDir(owner, name) + ": " + ec.message());
  }
  return {};
}

Status GitHost::RenameOwner(const std::string& from, const std::string& to) const {
  if (!IsValidName(from) || !IsValidName(to)) {
    return Fail("invalid owner name");
  }
  const std::string src = root_ + "/" + from;
  const std::string dst = root_ + "/" + to;
  std::error_code ec;
  // The owner's directory is made by the first Create or Fork, so its absence means there is
  // nothing to move.
  if (!fs::exists(src, ec)) {
    return {};
  }
  // A directory left empty by deleted repositories may hold the new name.
  fs::remove(dst, ec);
  // The remove above deletes only an empty directory. If the new name still holds repositories, it
  // fails, and this rename then fails too and reports why.
  fs::rename(src, dst, ec);
  if (ec) {
    return Fail("renaming " + src + ": " + ec.message());
  }
  return {};
}

// Checks the form of the path only, not whether the file exists. "info/refs" is accepted, while
// "a//b", "../x" and "info/" give nullopt.
std::optional<std::string> GitHost::FilePath(std::string_view owner, std::string_view name,
                                             std::string_view rest) const {
  if (!IsValidName(owner) || !IsValidName(name) || rest.empty()) {
    return std::nullopt;
  }
  std::string_view parts = rest;
  while (!parts.empty()) {
    auto slash = parts.find('/');
    // Without a further slash, `slash` is npos and substr takes all that is left, so the last
    // element is checked too.
    if (!IsPathElement(parts.substr(0, slash))) {
      return std::nullopt;
    }
    parts = slash == std::string_view::npos ? std::string_view() : parts.substr(slash + 1);
    if (slash != std::string_view::npos && parts.empty()) {
      return std::nullopt;  // trailing slash
    }
  }
  return RepoDir(owner, name) + "/" + std::string(rest);
}

}  // namespace kavri::sandbox
