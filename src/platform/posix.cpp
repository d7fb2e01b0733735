// POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "base/ascii.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

extern char** environ;

namespace kavri::platform {
namespace {

std::string Reason(int err) {
  return ascii::LowerFirst(std::strerror(err));
}

std::unexpected<Error> OsError(std::string_view op, std::string_view path, int err) {
  ErrorKind kind = (err == ENOENT || err == ENOTDIR) ? ErrorKind::kNotExist : ErrorKind::kOther;
  return Fail(std::string(op) + " " + std::string(path) + ": " + Reason(err), kind);
}

Status WriteAll(int fd, const char* name, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return OsError("write", name, errno);
    }
    if (n == 0)
      return Fail("short write");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Closes a file descriptor when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  // Gives up the descriptor, for a close whose result is checked.
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string DirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six random letters and digits for a temporary file name.
std::string RandomSuffix() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(::getpid()) << 20) ^ ++counter;
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      byte ^= static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string suffix;
  for (unsigned char byte : bytes)
    suffix += kChars[byte % kChars.size()];
  return suffix;
}

struct StepError {
  const char* op;
  int err;
};

// Writes all of `data` to `fd` and flushes it to disk.
std::optional<StepError> WriteAndSync(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return StepError{"write", n < 0 ? errno : EIO};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0)
    return StepError{"sync", errno};
  return std::nullopt;
}

// Makes a rename in `dir` durable; a failure here leaves a complete new file.
void SyncDir(const std::string& dir) {
  if (int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// Gives the open file `fd` the name `name`: through /proc, which needs no
// privilege, else by AT_EMPTY_PATH, which does.
bool LinkOpenFile(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != ENOENT)
    return false;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Reads a small file under /proc whole; empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char buffer[1024];
  for (ssize_t n; fd.Get() >= 0 && (n = ::read(fd.Get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return {};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The ID, state and start time (in clock ticks since boot) of a process, from
// its /proc/PID/stat; nullopt when it has none.
struct ProcStat {
  std::uint64_t pid;
  char state;
  std::uint64_t started;
};

std::optional<ProcStat> ReadProcStat(const std::string& pid) {
  const std::string stat = ReadProcFile("/proc/" + pid + "/stat");
  // The command name in parentheses may hold blanks and parentheses itself:
  // the fields that matter follow its last ')'. State is field 3, the start
  // time field 22.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  std::string_view fields[20];
  for (std::string_view& field : fields) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos)
      return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  std::uint64_t id = 0;
  std::uint64_t started = 0;
  const std::string_view ticks = fields[19];
  if (std::from_chars(stat.data(), stat.data() + stat.size(), id).ec != std::errc() ||
      fields[0].size() != 1 ||
      std::from_chars(ticks.data(), ticks.data() + ticks.size(), started).ec != std::errc())
    return std::nullopt;
  return ProcStat{id, fields[0][0], started};
}

// The clean-up's view of a target's directory and of this system's processes.
// The system is one boot of the machine (its boot ID); a process is its ID
// and its start time, so that a reused ID does not pass for the old process.
class SystemTempView final : public TempFileView {
 public:
  explicit SystemTempView(const std::string& dir) : dir_(::opendir(dir.c_str())) {}
  ~SystemTempView() override {
    if (dir_)
      ::closedir(dir_);
  }
  SystemTempView(const SystemTempView&) = delete;
  SystemTempView& operator=(const SystemTempView&) = delete;

  std::vector<Entry> Entries(std::string_view prefix) override {
    std::vector<Entry> entries;
    if (!dir_)
      return entries;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (const dirent* entry = ::readdir(dir_)) {
      std::string_view name = entry->d_name;
      struct stat st {};
      if (!name.starts_with(prefix) ||
          ::fstatat(::dirfd(dir_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      entries.push_back(Entry{std::string(name), S_ISREG(st.st_mode),
                              std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec)});
    }
    return entries;
  }

  std::optional<TempWriter> Self() override {
    if (!self_)
      self_ = SelfWriter();
    return *self_;
  }

  bool Running(std::uint64_t pid, std::uint64_t started) override {
    std::optional<ProcStat> stat = ReadProcStat(std::to_string(pid));
    if (!stat)
      return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
    return stat->started == started && stat->state != 'Z' && stat->state != 'X';
  }

  void Remove(const std::string& name) override {
    if (dir_)
      ::unlinkat(::dirfd(dir_), name.c_str(), 0);
  }

  // This process as temporary names record it; nullopt without /proc. The
  // process ID is the one /proc knows, which a /proc of another PID
  // namespace would tell from getpid's.
  static std::optional<TempWriter> SelfWriter() {
    std::string boot = ReadProcFile("/proc/sys/kernel/random/boot_id");
    std::optional<ProcStat> stat = ReadProcStat("self");
    if (boot.empty() || !stat)
      return std::nullopt;
    return TempWriter{TempSystemId(boot), stat->pid, stat->started};
  }

 private:
  DIR* dir_;
  std::optional<std::optional<TempWriter>> self_;  // asked once
};

// The outcome of one try of WriteFileAtomic; `lost` when the temporary file
// vanished before its rename, so that the write starts over with a new file.
struct Attempt {
  Status status;
  bool lost = false;
};

// The last step of a try: the finished temporary file takes the place of
// `path`. A temporary file that vanished before (another save removed it) is
// lost: the save starts over with a new one.
Attempt RenameInto(const std::string& temp, const std::string& path, const std::string& dir) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    if (err != ENOENT)
      ::unlink(temp.c_str());
    return Attempt{OsError("rename", temp + " " + path, err), err == ENOENT};
  }
  SyncDir(dir);
  return Attempt{};
}

// One try of WriteFileAtomic with a file that has no name (O_TMPFILE) until
// its data is complete and on disk, so that a process killed while writing
// leaves no copy behind. Only the moment between linking and renaming leaves
// a named file, which a later clean-up removes once this process is gone.
// nullopt when the file system offers no such files: the caller then uses a
// named temporary file.
std::optional<Attempt> WriteUnnamed(const std::string& path, const std::string& dir,
                                    const std::string& prefix, std::string_view data,
                                    unsigned mode) {
#ifdef O_TMPFILE
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
      return std::nullopt;
    return Attempt{OsError("open", path + std::string(kTempMark) + "*", errno)};
  }
  std::string temp = prefix + RandomSuffix();
  if (::fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0)
    return Attempt{OsError("chmod", temp, errno)};
  if (std::optional<StepError> failed = WriteAndSync(fd.Get(), data))
    return Attempt{OsError(failed->op, temp, failed->err)};

  // A file without a name can be linked once only: after the link the file
  // is an ordinary one, and if it vanishes the data must be written anew.
  for (int tries = 0; !LinkOpenFile(fd.Get(), temp); ++tries) {
    if (errno == EEXIST && tries < 100) {
      temp = prefix + RandomSuffix();
      continue;
    }
    if (errno == ENOENT && tries == 0)
      return std::nullopt;  // neither /proc nor the privilege to link
    return Attempt{OsError("link", temp, errno)};
  }
  return RenameInto(temp, path, dir);
#else
  (void)path, (void)dir, (void)prefix, (void)data, (void)mode;
  return std::nullopt;
#endif
}

// One try of WriteFileAtomic with a named temporary file.
Attempt WriteNamed(const std::string& path, const std::string& dir, const std::string& prefix,
                   std::string_view data, unsigned mode) {
  std::string temp = prefix + "XXXXXX";
  UniqueFd fd(::mkstemp(temp.data()));
  if (fd.Get() < 0)
    return Attempt{OsError("open", path + std::string(kTempMark) + "*", errno)};
  auto fail = [&](std::string_view op, int err) {
    ::unlink(temp.c_str());
    return Attempt{OsError(op, temp, err)};
  };
  if (::fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0)
    return fail("chmod", errno);
  if (std::optional<StepError> failed = WriteAndSync(fd.Get(), data))
    return fail(failed->op, failed->err);
  if (::close(fd.Release()) != 0)
    return fail("close", errno);
  return RenameInto(temp, path, dir);
}

}  // namespace

const char kPathSeparator = '/';

void InitProcess() {
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return args;
}

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeDir() {
  std::string home = GetEnv("HOME");
  if (!home.empty())
    return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return {};
}

std::string PathJoin(std::initializer_list<std::string_view> elements) {
  return JoinPath(elements, kPosixPathRules);
}

Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) {
  // Non-blocking, so that opening a FIFO without a writer cannot hang; the
  // type is then checked on what was opened, not on the name.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0)
    return OsError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    return OsError("read", path, errno);
  if (S_ISDIR(st.st_mode))
    return OsError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode))
    return Fail("read " + path + ": not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
    return Fail("read " + path + ": " + FileTooLargeReason(maxBytes));

  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    // One byte past the limit tells a file that grew while being read.
    std::size_t room = maxBytes - content.size();
    std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t n = ::read(fd.Get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return OsError("read", path, errno);
    }
    if (n == 0)
      break;
    if (static_cast<std::size_t>(n) > room)
      return Fail("read " + path + ": " + FileTooLargeReason(maxBytes));
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Status MakeDirAll(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return {};
    return OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = MakeDirAll(parent, mode); !made)
      return made;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return {};
    return OsError("mkdir", path, err);
  }
  return {};
}

std::string TempFilePrefix(const std::string& path) {
  // Without /proc the name still says which process wrote it, for a reader;
  // the clean-up then goes by age alone.
  return TempNamePrefix(path, SystemTempView::SelfWriter().value_or(
                                  TempWriter{"0", static_cast<std::uint64_t>(::getpid()), 0}));
}

Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const std::string dir = DirName(path);
  {
    SystemTempView view(dir);
    RemoveTempFiles(BaseName(path), view, TempFiles::kStale);
  }
  const std::string prefix = TempFilePrefix(path);

  // A clean-up that removes every temporary file (a logout) may take this
  // one away before its rename: then the data is written again, up to
  // kTempTries times in all.
  bool unnamed = true;
  Attempt attempt;
  for (int tries = 0; tries < kTempTries; ++tries) {
    std::optional<Attempt> tried;
    if (unnamed)
      tried = WriteUnnamed(path, dir, prefix, data, mode);
    unnamed = tried.has_value();
    attempt = tried ? std::move(*tried) : WriteNamed(path, dir, prefix, data, mode);
    if (!attempt.lost)
      break;
  }
  return attempt.status;
}

void RemoveTempFiles(const std::string& path) {
  SystemTempView view(DirName(path));
  RemoveTempFiles(BaseName(path), view, TempFiles::kAll);
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0)
    return OsError("remove", path, errno);
  return {};
}

Status WriteStdout(std::string_view data) {
  return WriteAll(1, "/dev/stdout", data);
}
Status WriteStderr(std::string_view data) {
  return WriteAll(2, "/dev/stderr", data);
}

Result<std::size_t> ReadStdin(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(0, buffer, size);
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return OsError("read", "/dev/stdin", errno);
  }
}

bool StdinIsTerminal() {
  return ::isatty(0) == 1;
}

bool StdoutIsTerminal() {
  return ::isatty(1) == 1;
}

bool StderrIsTerminal() {
  return ::isatty(2) == 1;
}

namespace {

// The terminal state from before echo went off, and the same with echo off.
// Written only while the signals below are blocked, read by their handlers.
termios savedTerminal;
termios hiddenTerminal;
bool echoHidden = false;

// Signals that end the process by default, then the two of job control.
constexpr int kEchoSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP, SIGCONT};
struct sigaction previousActions[std::size(kEchoSignals)];

void SetAction(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

// Only async-signal-safe calls from here to the handlers' end.
void OnEndSignal(int sig) {
  ::tcsetattr(0, TCSANOW, &savedTerminal);
  SetAction(sig, SIG_DFL);
  ::raise(sig);  // pending until the handler returns, then ends the process
}

void OnContinue(int) {
  const int err = errno;
  ::tcsetattr(0, TCSANOW, &hiddenTerminal);
  errno = err;
}

void OnStop(int) {
  const int err = errno;
  ::tcsetattr(0, TCSANOW, &savedTerminal);
  SetAction(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until continued
  SetAction(SIGTSTP, OnStop);
  // Also when the stop did not happen (an orphaned process group ignores it).
  ::tcsetattr(0, TCSANOW, &hiddenTerminal);
  errno = err;
}

sigset_t EchoSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEchoSignals)
    sigaddset(&set, sig);
  return set;
}

}  // namespace

void HideStdinEcho() {
  if (echoHidden)
    return;
  const sigset_t block = EchoSignalSet();
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &block, &old);
  if (::tcgetattr(0, &savedTerminal) == 0) {
    hiddenTerminal = savedTerminal;
    hiddenTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (std::size_t i = 0; i < std::size(kEchoSignals); ++i) {
      const int sig = kEchoSignals[i];
      ::sigaction(sig, nullptr, &previousActions[i]);
      if (previousActions[i].sa_handler == SIG_IGN && sig != SIGCONT)
        continue;  // an ignored signal stays ignored
      SetAction(sig, sig == SIGCONT ? OnContinue : sig == SIGTSTP ? OnStop : OnEndSignal);
    }
    echoHidden = true;
    ::tcsetattr(0, TCSAFLUSH, &hiddenTerminal);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void RestoreStdinEcho() {
  if (!echoHidden)
    return;
  const sigset_t block = EchoSignalSet();
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &block, &old);
  ::tcsetattr(0, TCSANOW, &savedTerminal);
  for (std::size_t i = 0; i < std::size(kEchoSignals); ++i)
    ::sigaction(kEchoSignals[i], &previousActions[i], nullptr);
  echoHidden = false;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

Status RunProgram(const std::string& program, const std::vector<std::string>& args) {
  // Look the program up on PATH ourselves; relative entries (including the empty
  // one, which means the current directory) are skipped so a planted file in the
  // working directory never runs.
  std::string found;
  if (program.find('/') != std::string::npos) {
    found = program;
  } else {
    std::string path = GetEnv("PATH");
    std::string_view rest = path;
    while (found.empty()) {
      auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && dir[0] == '/') {
        std::string candidate = std::string(dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
          found = candidate;
        }
      }
      if (colon == std::string_view::npos)
        break;
      rest.remove_prefix(colon + 1);
    }
    if (found.empty()) {
      return Fail("exec: \"" + program + "\": executable file not found in $PATH");
    }
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int err = ::posix_spawn(&pid, found.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0)
    return Fail("fork/exec " + found + ": " + Reason(err));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return Fail("wait: " + Reason(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0)
      return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status))
    return Fail("signal: " + ascii::LowerFirst(::strsignal(WTERMSIG(status))));
  return Fail("exit status unknown");
}

std::optional<std::string> ParentProcessName() {
  return std::nullopt;
}

void SleepSeconds(int seconds) {
  timespec left{seconds, 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kavri::platform
