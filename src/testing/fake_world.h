// A world made of fakes, for tests that run commands without touching the
// process's streams, files, environment, programs or network:
//
//   FakeWorld w;
//   w.LogIn();
//   w.transport.Reply(200, R"([{"name":"a"}])");
//   Status run = cmdline::Run(root, {"repo", "list"}, w.World());
//   EXPECT_EQ(w.out.text, "...");
//
// It knows nothing of kavri's command tree; testing/command_case.h runs
// kavri's commands in it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/fake_transport.h"
#include "config/config.h"
#include "platform/platform.h"
#include "platform/temp_files.h"
#include "platform/world.h"

namespace kavri::fakes {

/// An output stream that keeps everything written to it.
class StringStream final : public platform::Stream {
 public:
  std::string text;                 ///< all bytes taken, in order
  std::vector<std::string> writes;  ///< one entry per write taken
  bool terminal = false;
  std::optional<Error> failure;  ///< when set, every write fails with it

  Result<std::size_t> Write(std::string_view data) override {
    if (failure)
      return std::unexpected(*failure);
    text.append(data);
    writes.emplace_back(data);
    return data.size();
  }
  bool IsTerminal() const override { return terminal; }
};

/// An output stream that hands each write to a function.
class CallbackStream final : public platform::Stream {
 public:
  using Function = std::function<Result<std::size_t>(std::string_view)>;
  explicit CallbackStream(Function write, bool terminal = false)
      : write_(std::move(write)), terminal_(terminal) {}

  Result<std::size_t> Write(std::string_view data) override { return write_(data); }
  bool IsTerminal() const override { return terminal_; }

 private:
  Function write_;
  bool terminal_;
};

/// A read of ScriptedInput that fails.
struct ReadFailure {};

/// Input that hands out the given chunks, one per read, then ends; a
/// ReadFailure in place of a chunk makes that read fail. Echo switches are
/// logged in `events`.
class ScriptedInput final : public platform::Input {
 public:
  using Chunk = std::variant<std::string, ReadFailure>;

  ScriptedInput() = default;
  explicit ScriptedInput(std::vector<Chunk> script) : chunks(std::move(script)) {}

  std::vector<Chunk> chunks;
  std::size_t next = 0;
  std::size_t reads = 0;
  bool terminal = false;
  std::vector<std::string> events;  ///< "hide" and "restore", in order

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    ++reads;
    if (next == chunks.size())
      return 0;
    if (std::holds_alternative<ReadFailure>(chunks[next])) {
      ++next;
      return Fail("read /dev/stdin: input/output error");
    }
    std::string& chunk = std::get<std::string>(chunks[next]);
    const std::size_t n = std::min(size, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty())
      ++next;
    return n;
  }
  bool IsTerminal() const override { return terminal; }
  void HideEcho() override { events.emplace_back("hide"); }
  void RestoreEcho() override { events.emplace_back("restore"); }
};

/// Files in memory. Every change is logged ("mkdir PATH 0700", "replace PATH
/// 0600", "remove PATH", "remove temporaries of PATH") and every file read is
/// recorded in `reads`; `failAt` makes one step of MakeDirAll or
/// WriteFileAtomic fail as the platform reports it, and `removeFailure` every
/// removal, with nothing changed.
class FakeFileSystem final : public platform::FileSystem {
 public:
  enum class Step { kMkdir, kCreate, kWrite, kSync, kRename };

  struct File {
    std::string data;
    unsigned mode = 0600;
  };

  std::map<std::string, File> files;
  std::vector<std::string> log;
  std::vector<std::string> reads;            ///< the paths read, in order
  std::optional<Step> failAt;                ///< none: every step succeeds
  std::optional<std::string> removeFailure;  ///< the reason every removal fails with

  /// Puts a file in place without logging it.
  void Put(const std::string& path, std::string data, unsigned mode = 0600) {
    files[path] = File{std::move(data), mode};
  }
  /// The content of `path`, or nullopt when there is no such file.
  std::optional<std::string> Content(const std::string& path) const {
    auto it = files.find(path);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second.data);
  }

  Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) override {
    reads.push_back(path);
    auto it = files.find(path);
    if (it == files.end())
      return Fail("open " + path + ": no such file or directory", ErrorKind::kNotExist);
    if (it->second.data.size() > maxBytes)
      return Fail("read " + path + ": " + platform::FileTooLargeReason(maxBytes));
    return it->second.data;
  }

  Status MakeDirAll(const std::string& path, unsigned mode) override {
    if (failAt == Step::kMkdir)
      return Fail(FailureAt(Step::kMkdir, path));
    log.push_back("mkdir " + path + " " + Octal(mode));
    return {};
  }

  Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) override {
    if (failAt && *failAt != Step::kMkdir)
      return Fail(FailureAt(*failAt, path));
    files[path] = File{std::string(data), mode};
    log.push_back("replace " + path + " " + Octal(mode));
    return {};
  }

  Status RemoveFile(const std::string& path) override {
    if (removeFailure)
      return Fail("remove " + path + ": " + *removeFailure);
    if (files.erase(path) == 0)
      return Fail("remove " + path + ": no such file or directory", ErrorKind::kNotExist);
    log.push_back("remove " + path);
    return {};
  }

  void RemoveTempFiles(const std::string& path) override {
    log.push_back("remove temporaries of " + path);
  }

 private:
  // The platform's message for `step` failing on `path` (the directory for
  // kMkdir, the target file otherwise).
  static std::string FailureAt(Step step, const std::string& path) {
    const std::string temp = path + ".tmp-fake";
    switch (step) {
      case Step::kMkdir:
        return "mkdir " + path + ": permission denied";
      case Step::kCreate:
        return "open " + path + ".tmp-*: permission denied";
      case Step::kWrite:
        return "write " + temp + ": no space left on device";
      case Step::kSync:
        return "sync " + temp + ": input/output error";
      case Step::kRename:
        return "rename " + temp + " " + path + ": input/output error";
    }
    return "unknown step";
  }

  static std::string Octal(unsigned mode) {
    std::string text;
    for (int shift = 9; shift >= 0; shift -= 3)
      text += static_cast<char>('0' + ((mode >> shift) & 7));
    return text;
  }
};

/// The directory beside a target and the processes of this system, as the
/// clean-up of temporary files sees them (platform/temp_files.h). Entries()
/// hands out every entry, whatever the prefix, so that the rule's own check
/// of the names is what decides; removed names are recorded.
class FakeTempFileView final : public platform::TempFileView {
 public:
  std::vector<Entry> entries;
  std::optional<platform::TempWriter> self;
  std::set<std::pair<std::uint64_t, std::uint64_t>> running;  ///< (pid, started)
  std::vector<std::string> removed;

  std::vector<Entry> Entries(std::string_view) override { return entries; }
  std::optional<platform::TempWriter> Self() override { return self; }
  bool Running(std::uint64_t pid, std::uint64_t started) override {
    return running.contains({pid, started});
  }
  void Remove(const std::string& name) override { removed.push_back(name); }
};

/// Environment variables from a map; HOME is "/home/user" unless changed.
class FakeEnvironment final : public platform::Environment {
 public:
  std::map<std::string, std::string> vars;
  std::string home = platform::PathJoin({"/home", "user"});

  std::string GetEnv(const std::string& name) const override {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  }
  std::string HomeDir() const override { return home; }
};

/// Records the programs run and the sleeps; the programs succeed unless
/// `runFailure` is set.
class FakeProcess final : public platform::Process {
 public:
  struct Run {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Run&) const = default;
  };
  std::vector<Run> runs;
  std::optional<Error> runFailure;
  std::optional<std::string> parent;
  std::vector<int> sleeps;

  Status RunProgram(const std::string& program, const std::vector<std::string>& args) override {
    runs.push_back({program, args});
    if (runFailure)
      return std::unexpected(*runFailure);
    return {};
  }
  std::optional<std::string> ParentProcessName() const override { return parent; }
  void Sleep(int seconds) override { sleeps.push_back(seconds); }
};

/// Every fake in one place; `World()` makes the value that commands take.
/// Each client made through it uses `transport`.
struct FakeWorld {
  StringStream out;
  StringStream err;
  ScriptedInput in;
  FakeFileSystem files;
  FakeEnvironment env;
  FakeProcess process;
  client::FakeTransport transport;

  platform::World World() {
    return platform::World{out, err, in, files, env, process, [this](const platform::Environment&) {
                             // Not owned: the transport lives as long as this world.
                             return std::shared_ptr<client::Transport>(std::shared_ptr<void>(),
                                                                       &transport);
                           }};
  }

  /// Where the configuration is stored.
  std::string ConfigPath() const { return config::Path(env); }

  /// Stores a configuration for `host` and `token`, as a login would.
  void LogIn(const std::string& host = "https://kavri.test", const std::string& token = "tok") {
    files.Put(ConfigPath(), config::Config{host, token}.Text());
  }
};

}  // namespace kavri::fakes
