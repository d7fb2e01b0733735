// The configuration store on POSIX systems: paths with "/", permission bits,
// and a read-only directory checked as an unprivileged user.
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

namespace kavri::config {
namespace {

namespace fs = std::filesystem;

// The process's world: these tests use the real environment and disk.
platform::World World() {
  return platform::SystemWorld(nullptr);
}

// Sets an environment variable for the scope and restores the old value.
class ScopedEnv {
 public:
  // Keeps the pointer and not a copy of the name, so the name must outlive the object; the callers
  // pass string literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv runs, since that call may invalidate the storage getenv returned. An
    // unset variable leaves `old_` without a value, which the destructor tells apart from one set
    // to empty text.
    if (const char* old = std::getenv(name))
      old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Overrides nest: a test's own object is destroyed before TearDown resets the fixture's, so each
  // restores the value it found.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Reads in binary mode so that the tests compare exact bytes. A file that cannot be opened gives
// empty text, not a failure.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteText(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends.
  std::ofstream(path, std::ios::binary) << text;
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100600 for
  // a regular file becomes 0600.
  return st.st_mode & 07777;
}

// A set, because directory iteration has no defined order. Comparing the whole set reveals
// temporary files left behind.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs `body` without root's power to ignore permission bits: in a child
// process as user "nobody" when the tests run as root. Returns what `body`
// returns, or nullopt when privileges cannot be dropped.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body) {
  // Permission bits already apply to an ordinary user, so no child process is needed.
  if (::geteuid() != 0)
    return body();
  int fds[2];
  // The child has its own copy of memory after fork, so its result can come back only through this
  // pipe.
  if (::pipe(fds) != 0)
    return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the user is no longer root, the process may not change its group.
    // The exit code 3 makes the parent return nullopt.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(3);
    std::string result = body();
    // A short or failed write ends in exit code 4, so the parent does not take a truncated message
    // for the result. `_exit` skips the exit handlers and stream buffers inherited from the
    // parent.
    ssize_t written = ::write(fds[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  // read returns 0 once no write end is open, which is why the parent closes its own copy before
  // this loop.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting comes after reading; in the other order a child blocked on a full pipe would never
  // exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return result;
}

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kavri-config-XXXXXX").string();
    // Replaces the X characters in place, so `pattern` holds the name of the created directory
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    dir_ = base_ + "/conf";
    // Only names the directory. Tests that need it create it, which lets others check that Save
    // makes it and Load does not.
    env_.emplace("KAVRI_CONFIG_DIR", dir_);
    // A fixed mask keeps the expected modes independent of the shell that started the tests; 022
    // removes nothing from 0700 or 0600.
    oldMask_ = ::umask(022);
  }

  void TearDown() override {
    ::umask(oldMask_);
    env_.reset();
    std::error_code ignored;
    // ReadOnlyDirectory leaves a directory at 0555, whose entries an ordinary user cannot delete,
    // so the owner's rights are restored before the removal.
    for (const auto& entry : fs::recursive_directory_iterator(base_, ignored)) {
      if (entry.is_directory(ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(base_, ignored);
  }

  std::string File() const { return dir_ + "/config.json"; }

  // A config.json that tests expect to survive a failed Save.
  void WriteOld() {
    fs::create_directories(dir_);
    WriteText(File(), "{\"host\": \"old\"}");
  }

  std::string base_;
  std::string dir_;
  std::optional<ScopedEnv> env_;
  mode_t oldMask_ = 0;
};

TEST_F(ConfigTest, SaveWritesExactBytesAndModes) {
  ScopedEnv env("KAVRI_CONFIG_DIR", base_ + "/a/b");
  // Mixes characters that have short escapes, control bytes, DEL, U+2028 and U+2029, a plain
  // two-byte letter and a lone 0xff, which is not UTF-8.
  Config config{"https://h.example/<x>?a=1&b=2",
                "t\"\\/\b\f\n\r\t\x01\x1f\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xff"};
  ASSERT_TRUE(config.Save(World()).has_value());

  const std::string path = base_ + "/a/b/config.json";
  EXPECT_EQ(
      Slurp(path),
      "{\n"
      "  \"host\": \"https://h.example/\\u003cx\\u003e?a=1\\u0026b=2\",\n"
      "  \"token\": \"t\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u2028\\u2029\xc3\xa9\\ufffd\"\n"
      "}");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(base_ + "/a/b"), 0700u);
  EXPECT_EQ(Mode(base_ + "/a"), 0700u);
  // The temporary file of the atomic write must be gone.
  EXPECT_EQ(Entries(base_ + "/a/b"), std::set<std::string>{"config.json"});

  Result<Config> loaded = Load(World());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->Host, config.Host);
  EXPECT_EQ(loaded->Token,
            "t\"\\/\b\f\n\r\t\x01\x1f\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xef\xbf\xbd");
}

TEST_F(ConfigTest, SaveWritesEmptyValuesAndReplacesOldFile) {
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0755);
  // Longer than the new content and, after the chmod, readable by everyone, so leftover bytes or
  // an inherited mode would show.
  WriteText(File(), "{\"host\": \"old\", \"token\": \"secret\", \"padding\": \"" +
                        std::string(100, 'x') + "\"}");
  ::chmod(File().c_str(), 0644);

  ASSERT_TRUE(Config{}.Save(World()).has_value());
  EXPECT_EQ(Slurp(File()), "{\n  \"host\": \"\",\n  \"token\": \"\"\n}");
  EXPECT_EQ(Mode(File()), 0600u);  // the token never sits in a readable file
  EXPECT_EQ(Mode(dir_), 0755u);    // an existing directory keeps its bits
}

TEST_F(ConfigTest, Load) {
  struct Case {
    const char* content;  // nullptr: no file
    std::string host;
    std::string token;
  };
  // DefaultHost appears for a missing file only; "{}" and "null" give an empty host. Keys match
  // regardless of letter case, the last duplicate wins, and a number as large as 1e400 is harmless
  // in a member that no field names.
  const Case cases[] = {
      {nullptr, std::string(DefaultHost), ""},
      {"{}", "", ""},
      {"null", "", ""},
      {R"({"token":"t"})", "", "t"},
      {R"({"host":"", "token":"t"})", "", "t"},
      {R"({"Token":"t","extra":{"a":[1]},"other":5})", "", "t"},
      {R"({"token":"t","big":1e400,"deep":[[{"n":-1e999}]]})", "", "t"},
      {R"({"host":"a\u0026b","token":"x","token":"y"})", "a&b", "y"},
      {"\n{\n  \"host\": \"h\",\n  \"token\": \"t\"\n}\n", "h", "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    // Removes the previous row's file, so that the row without content really finds none.
    fs::remove_all(dir_);
    if (c.content) {
      fs::create_directories(dir_);
      WriteText(File(), c.content);
    }
    Result<Config> loaded = Load(World());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->Host, c.host);
    EXPECT_EQ(loaded->Token, c.token);
    EXPECT_EQ(fs::exists(dir_), c.content != nullptr);  // nothing created
  }
  EXPECT_EQ(DefaultHost, KAVRI_DEFAULT_HOST);
}

TEST_F(ConfigTest, LoadErrors) {
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"token\": 5}", "json: cannot read number into text field \"token\""},
      {"{\"host\": \"h\"", "unexpected end of JSON input"},
      {"host=h", "invalid character 'h' looking for beginning of value"},
  };
  fs::create_directories(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteText(File(), c.content);
    Result<Config> loaded = Load(World());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, c.want);
  }

  fs::remove(File());
  // A directory at the file's path is a read error other than "does not exist", so Load must
  // report it and not return the defaults.
  fs::create_directory(File());
  Result<Config> loaded = Load(World());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message, "read " + File() + ": is a directory");
}

// A hostile config.json can neither hang Load nor make it eat memory.
TEST_F(ConfigTest, LoadRefusesWhatIsNoSmallRegularFile) {
  // A FIFO without a writer could block a reader, and /dev/zero has no end. The last file has
  // 1048577 bytes, one more than the limit of 1 << 20.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0); }, "not a regular file"},
      {[&] { fs::create_symlink("/dev/zero", File()); }, "not a regular file"},
      {[&] { WriteText(File(), std::string((1 << 20) + 1, ' ')); }, "file too large (over 1 MiB)"},
  };
  fs::create_directories(dir_);
  for (const auto& [make, reason] : cases) {
    SCOPED_TRACE(reason);
    // Removes the symbolic link itself, not the device it points to, and does nothing when no file
    // is there yet.
    fs::remove(File());
    make();
    Result<Config> loaded = Load(World());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "read " + File() + ": " + reason);
  }
}

TEST_F(ConfigTest, DirAndPath) {
  struct Case {
    std::string configDir;
    std::string home;
    std::string dir;
    std::string path;
  };
  // Dir returns the variable as it stands, while Path joins it and so collapses repeated slashes.
  // "~" is not expanded, and HOME counts only when the variable is empty.
  const Case cases[] = {
      {"", "/home/u", "/home/u/.config/kavri", "/home/u/.config/kavri/config.json"},
      {"", "/home/u/", "/home/u/.config/kavri", "/home/u/.config/kavri/config.json"},
      {"/etc/kavri/", "/home/u", "/etc/kavri/", "/etc/kavri/config.json"},
      {"/etc//kavri", "/home/u", "/etc//kavri", "/etc/kavri/config.json"},
      {"rel/dir", "/home/u", "rel/dir", "rel/dir/config.json"},
      {"~/x", "/home/u", "~/x", "~/x/config.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configDir + " | " + c.home);
    ScopedEnv configDir("KAVRI_CONFIG_DIR", c.configDir);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(Dir(World().env), c.dir);
    EXPECT_EQ(Path(World().env), c.path);
  }
}

TEST_F(ConfigTest, RelativeDirIsUnderWorkingDirectory) {
  const fs::path old = fs::current_path();
  fs::current_path(base_);
  ScopedEnv env("KAVRI_CONFIG_DIR", "rel/");
  Status saved = Config{"h", "t"}.Save(World());
  Result<Config> loaded = Load(World());
  // The old working directory is restored before the assertions, because a failed ASSERT returns
  // at once and would leave the process inside a directory that TearDown deletes.
  fs::current_path(old);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(Slurp(base_ + "/rel/config.json"), "{\n  \"host\": \"h\",\n  \"token\": \"t\"\n}");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Token, "t");
}

TEST_F(ConfigTest, FileWhereDirectoryShouldBe) {
  WriteText(base_ + "/file", "keep");
  // Both rows fail at the same component, the regular file, so the message names it even when the
  // missing directory lies below it.
  const std::string cases[] = {base_ + "/file", base_ + "/file/sub"};
  for (const std::string& configDir : cases) {
    SCOPED_TRACE(configDir);
    ScopedEnv env("KAVRI_CONFIG_DIR", configDir);
    Status saved = Config{"h", "t"}.Save(World());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "mkdir " + base_ + "/file: not a directory");
    EXPECT_EQ(Slurp(base_ + "/file"), "keep");
    EXPECT_EQ(Entries(base_), std::set<std::string>{"file"});
  }
}

TEST_F(ConfigTest, ReadOnlyDirectory) {
  // mkdtemp creates `base_` with 0700, so it is opened for the unprivileged user to reach `dir_`.
  // With 0555 that directory can then be entered and listed, but not written to.
  WriteOld();
  ::chmod(base_.c_str(), 0755);
  ::chmod(dir_.c_str(), 0555);
  std::optional<std::string> message = RunUnprivileged([] {
    Status saved = Config{"new", "t"}.Save(World());
    // Turned into text because the helper can pass nothing else back from the child.
    return saved ? std::string("saved") : saved.error().message;
  });
  if (!message)
    GTEST_SKIP() << "cannot drop root privileges";
  // The failure comes while opening the temporary file, before the old configuration is touched.
  EXPECT_EQ(*message, "open " + File() + ".tmp-*: permission denied");
  EXPECT_EQ(Slurp(File()), "{\"host\": \"old\"}");
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace kavri::config
