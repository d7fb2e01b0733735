#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/temp_files.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#define KAVRI_RENAME_GATE 1
#endif

namespace kavri::platform {
namespace {

TEST(PathJoin, JoinsAndCleans) {
  struct Case {
    // Does not own its elements: they live as long as `cases` because the braces below initialise
    // it in place. A Case copied out of that scope would dangle.
    std::initializer_list<std::string_view> elements;
    const char* want;
  };
  // Empty elements are skipped, so {"", ".config"} gains no leading slash, and all-empty input
  // stays "" while "a/.." becomes ".". A ".." above the root is dropped, but one at the start of a
  // relative path is kept.
  const Case cases[] = {
      {{"/home/u", ".config", "kavri"}, "/home/u/.config/kavri"},
      {{"", ".config", "kavri"}, ".config/kavri"},
      {{"/tmp/dir/", "config.json"}, "/tmp/dir/config.json"},
      {{"rel//a/./b/../c", "x"}, "rel/a/c/x"},
      {{"/../a"}, "/a"},
      {{"../a", ".."}, ".."},
      {{"a", ".."}, "."},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string got = PathJoin(c.elements);
    EXPECT_EQ(got, c.want);
  }
}

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string and is
    // copied to `path_` only afterwards. ASSERT_NE cannot be used here, since it returns a
    // value-less `return` that a constructor does not allow.
    std::string pattern = (fs::temp_directory_path() / "kavri-platform-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    // With an error_code, remove_all reports file system errors here instead of throwing, which
    // would end the process from a destructor. Symlinks are removed themselves, not followed.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string Join(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // the caller goes on. Existing content is truncated.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileTooLargeReason, NamesTheLimitInTheLargestUnitThatDividesIt) {
  // 1536 is one and a half KiB, so it has to stay in bytes. Zero is divisible by every unit and is
  // pinned to bytes as well.
  const std::pair<std::size_t, const char*> cases[] = {
      {1 << 20, "file too large (over 1 MiB)"},
      {3 << 10, "file too large (over 3 KiB)"},
      {1536, "file too large (over 1536 bytes)"},
      {0, "file too large (over 0 bytes)"},
  };
  for (const auto& [limit, want] : cases)
    EXPECT_EQ(FileTooLargeReason(limit), want);
}

TEST(ReadFile, ReadsRegularFilesUpToTheLimit) {
  TempDir dir;
  // The limit is inclusive: 100000 bytes pass at a limit of 100000, and an empty file passes at 0.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0}, {"x", 1}, {std::string(100000, 'k'), 100000}, {"key\n", 1 << 20}};
  for (const auto& [content, limit] : cases) {
    SCOPED_TRACE(limit);
    WriteText(dir.Join("f"), content);
    Result<std::string> read = ReadFile(dir.Join("f"), limit);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, content);
  }
}

TEST(ReadFile, RefusesWhatIsNoRegularFileOfBoundedSize) {
  TempDir dir;
  // A FIFO without a writer would block a plain open forever.
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  // The link leads to a device that never ends, so the check has to judge what the link points to;
  // the message still names the link.
  fs::create_symlink("/dev/zero", dir.Join("zero"));
  fs::create_directory(dir.Join("dir"));
  // One byte over the 1024 that the loop below allows.
  WriteText(dir.Join("big"), std::string(1025, 'x'));
  const std::string notRegular = ": not a regular file";
  const std::pair<std::string, std::string> cases[] = {
      {dir.Join("fifo"), "read " + dir.Join("fifo") + notRegular},
      {dir.Join("zero"), "read " + dir.Join("zero") + notRegular},
      {"/dev/zero", "read /dev/zero" + notRegular},
      {"/dev/null", "read /dev/null" + notRegular},
      {dir.Join("dir"), "read " + dir.Join("dir") + ": is a directory"},
      {dir.Join("big"), "read " + dir.Join("big") + ": file too large (over 1 KiB)"},
      {dir.Join("none"), "open " + dir.Join("none") + ": no such file or directory"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    Result<std::string> read = ReadFile(path, 1024);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, want);
    EXPECT_EQ(read.error().kind,
              path == dir.Join("none") ? ErrorKind::kNotExist : ErrorKind::kOther);
  }
}

TEST(ReadFile, StopsAFileThatOutgrowsItsAnnouncedSize) {
  // Files under /proc announce a size of 0 and then deliver text.
  const std::string path = "/proc/self/status";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size != 0)
    GTEST_SKIP() << "no /proc with empty sizes";
  // The announced size of 0 passes any check made before reading, so only counting the bytes as
  // they arrive can enforce the 16.
  Result<std::string> read = ReadFile(path, 16);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "read " + path + ": file too large (over 16 bytes)");
}

// A process that dies while writing: the file size limit kills it with
// SIGXFSZ once the data passes `limit` bytes, halfway through the write.
TEST(WriteFileAtomic, AProcessKilledWhileWritingLeavesNoCopy) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  WriteText(path, "old");
  // 65548 bytes against a limit of 4096, with the token at the front, so even a partial copy left
  // behind would contain it.
  const std::string data = "secret-token" + std::string(1 << 16, 'x');
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // An ignored SIGXFSZ is inherited across fork and would turn the kill into a plain write error,
  // hence the reset to the default action. If the save returns after all, the child leaves with
  // status 0, which the WIFSIGNALED check rejects; _exit keeps it from running the test program's
  // exit handlers.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)WriteFileAtomic(path, data, 0600);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // A killed process cannot clean up after itself, so the half-written data must have had no name
  // in the directory when the signal came.
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"config.json"});
  EXPECT_EQ(ReadFile(path, 1024).value_or("?"), "old");
}

// Real failures at two steps of a write: the file size limit refuses the
// data (SIGXFSZ ignored, so the write fails), and a directory in the
// target's place refuses the rename. Either way the old target is kept and
// no temporary file is left beside it.
TEST(WriteFileAtomic, AFailedStepKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  WriteText(path, "old");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Status written = WriteFileAtomic(path, std::string(1 << 16, 'x'), 0600);
    const std::string message = written ? "written" : written.error().message;
    ssize_t n = ::write(fds[1], message.data(), message.size());
    ::_exit(n == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // read returns 0 only once no write end is open, so the parent's own copy must be closed before
  // this loop or it would wait forever. Draining the pipe before waitpid also keeps the child from
  // blocking on a full one.
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The end of the temporary name is not known here, so only the start is compared; it also proves
  // that the write was the step that failed.
  EXPECT_EQ(message.rfind("write " + path + ".tmp-", 0), 0u) << message;
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"config.json"});
  EXPECT_EQ(ReadFile(path, 1024).value_or("?"), "old");

  TempDir other;
  const std::string taken = other.Join("config.json");
  // A regular file cannot be renamed over a directory, so the data is written in full and only the
  // last step fails. The file inside shows that the directory was left alone.
  fs::create_directory(taken);
  WriteText(taken + "/keep", "kept");
  Status renamed = WriteFileAtomic(taken, "new", 0600);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().message.rfind("rename " + taken + ".tmp-", 0), 0u)
      << renamed.error().message;
  EXPECT_EQ(other.Entries(), std::set<std::string>{"config.json"});
  EXPECT_EQ(ReadFile(taken + "/keep", 1024).value_or("?"), "kept");
}

TEST(RemoveTempFiles, RemovesOnlyRegularFilesNamedLikeTemporaryFiles) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  // Two of these go: "-Ab12Cd" and "-1-2", since any non-empty suffix will do. "config.json.tmp-"
  // has no suffix and stays.
  for (const char* name :
       {"config.json", "config.json.tmp-Ab12Cd", "config.json.tmp-1-2", "config.json.tmp-",
        "config.json.tmp", "other.json.tmp-Ab12Cd", "target"}) {
    WriteText(dir.Join(name), "token");
  }
  fs::create_directory(dir.Join("config.json.tmp-dir"));
  fs::create_symlink(dir.Join("target"), dir.Join("config.json.tmp-link"));
  RemoveTempFiles(path);
  EXPECT_EQ(dir.Entries(),
            (std::set<std::string>{"config.json", "config.json.tmp-", "config.json.tmp",
                                   "other.json.tmp-Ab12Cd", "target", "config.json.tmp-dir",
                                   "config.json.tmp-link"}));
}

// A save clears away only what no running save needs: the files of writers
// that have ended (or whose process ID another process now has), and files
// unchanged for over an hour. The system's own processes are looked up.
TEST(WriteFileAtomic, RemovesOnlyStaleTemporaryFiles) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  const std::string ownPrefix = TempFilePrefix(path);
  const std::optional<TempWriter> self =
      TempNameWriter(ownPrefix.substr(ownPrefix.rfind('/') + 1) + "x", "config.json");
  ASSERT_TRUE(self.has_value()) << ownPrefix;
  if (self->system == "0")
    GTEST_SKIP() << "no /proc: temporary files go by age alone";
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0)
    ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

  auto name = [&](std::uint64_t pid, std::uint64_t started) {
    const std::string prefix = TempNamePrefix(path, TempWriter{self->system, pid, started});
    return prefix.substr(prefix.rfind('/') + 1) + "Ab12Cd";
  };
  struct Case {
    std::string name;
    bool old;
    bool stale;
  };
  const Case cases[] = {
      {name(self->pid, self->started), false, false},
      {name(self->pid, self->started + 1), false, true},
      {name(static_cast<std::uint64_t>(ended), self->started), false, true},
      {"config.json.tmp-Fresh1", false, false},
      {"config.json.tmp-Old123", true, true},
  };
  std::set<std::string> kept{"config.json"};
  WriteText(path, "old");
  for (const Case& c : cases) {
    WriteText(dir.Join(c.name), "token");
    if (c.old)
      fs::last_write_time(dir.Join(c.name),
                          fs::file_time_type::clock::now() - std::chrono::hours(2));
    if (!c.stale)
      kept.insert(c.name);
  }
  ASSERT_TRUE(WriteFileAtomic(path, "new", 0600).has_value());
  EXPECT_EQ(dir.Entries(), kept);
  EXPECT_EQ(ReadFile(path, 1024).value_or("?"), "new");
}

#ifdef KAVRI_RENAME_GATE
// Runs `work` on a thread of its own and holds each rename it makes until
// `onRename` has run on this thread: the moment between a save's finished
// temporary file and its rename, held open exactly. A seccomp filter hands
// the thread's renames to this thread (user notification), which then lets
// them go on. False when the system cannot do so; `work` has then not run,
// or not to its end as it would elsewhere.
bool RunWithRenameGate(const std::function<void()>& work, const std::function<void()>& onRename) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  const std::vector<std::uint32_t> calls = {
#ifdef __NR_rename
      __NR_rename,
#endif
#ifdef __NR_renameat
      __NR_renameat,
#endif
      __NR_renameat2};
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (std::size_t i = 0; i < calls.size(); ++i)  // a match jumps to the last statement
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i],
                            static_cast<unsigned char>(calls.size() - i), 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};

  int done[2];
  if (::pipe(done) != 0)
    return false;
  std::promise<int> listener;
  std::thread worker([&] {
    int fd = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
      fd = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                      SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    listener.set_value(fd);
    if (fd >= 0)
      work();
    ::close(done[1]);
  });
  const int fd = listener.get_future().get();
  // The kernel's records may be larger than this header's.
  seccomp_notif_sizes sizes{};
  if (fd >= 0)
    ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
  std::vector<std::byte> callBuffer(
      std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<std::byte> goBuffer(
      std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  bool held = fd >= 0;
  for (bool running = fd >= 0; running;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
      continue;  // interrupted
    if (fds[0].revents & POLLIN) {
      std::fill(callBuffer.begin(), callBuffer.end(), std::byte{0});
      if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, callBuffer.data()) != 0)
        continue;  // interrupted, or the call was given up
      seccomp_notif call{};
      std::memcpy(&call, callBuffer.data(), sizeof call);
      onRename();
      seccomp_notif_resp go{};
      go.id = call.id;
      go.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      std::fill(goBuffer.begin(), goBuffer.end(), std::byte{0});
      std::memcpy(goBuffer.data(), &go, sizeof go);
      if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, goBuffer.data()) != 0) {
        // A kernel that cannot let the call go on: fail it, so the thread ends.
        held = false;
        go.flags = 0;
        go.error = -ENOSYS;
        std::memcpy(goBuffer.data(), &go, sizeof go);
        ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, goBuffer.data());
      }
    } else {
      running = fds[1].revents == 0;
    }
  }
  worker.join();
  ::close(done[0]);
  if (fd >= 0)
    ::close(fd);
  return held;
}

// A logout that runs just as a save renames its finished temporary file
// takes that file away. The save writes its data again under a new name, up
// to kTempTries times in all; when every try is taken it fails, keeping the
// old file. Either way no temporary file is left behind.
TEST(WriteFileAtomic, StartsOverWhenALogoutTakesItsTemporaryFile) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  struct Case {
    int taken;
    bool saved;
  };
  const Case cases[] = {{0, true}, {1, true}, {kTempTries - 1, true}, {kTempTries, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    WriteText(path, "old");
    int renames = 0;
    Status saved;
    const bool gated = RunWithRenameGate([&] { saved = WriteFileAtomic(path, "new", 0600); },
                                         [&] {
                                           if (renames++ < c.taken)
                                             RemoveTempFiles(path);
                                         });
    if (!gated)
      GTEST_SKIP() << "no seccomp user notification that lets calls go on";
    EXPECT_EQ(saved.has_value(), c.saved);
    if (!c.saved) {
      EXPECT_EQ(saved.error().message.rfind("rename " + path + ".tmp-", 0), 0u)
          << saved.error().message;
    }
    EXPECT_EQ(ReadFile(path, 1024).value_or("?"), c.saved ? "new" : "old");
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"config.json"});
  }
}
#endif

}  // namespace
}  // namespace kavri::platform
