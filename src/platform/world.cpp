/*
 * Connects the abstract interfaces of a World to the process's real streams, files, environment
 * and child programs. The classes are thin adapters that forward to the platform functions; only
 * StandardStream adds something, a remembered terminal check. SystemWorld ties them together as
 * references to function-local statics, so handlers reach the system only through the interfaces.
 * WriteAll works on any Stream, real or fake.
 */
#include "platform/world.h"

#include <utility>

#include "platform/platform.h"

namespace kavri::platform {
namespace {

// Standard output or standard error; whether it is a terminal is asked once.
class StandardStream final : public Stream {
 public:
  // Both output streams share this class and differ only in the two functions given here.
  StandardStream(Status (*write)(std::string_view), bool (*isTerminal)())
      : write_(write), isTerminal_(isTerminal) {}

  // write_ reports success or an error but no count, so success is taken to mean that all of data
  // was written.
  Result<std::size_t> Write(std::string_view data) override {
    if (Status written = write_(data); !written)
      return std::unexpected(std::move(written.error()));
    return data.size();
  }

  bool IsTerminal() const override {
    // terminal_ is mutable so that this const method can keep the first answer for later calls.
    if (!terminal_)
      terminal_ = isTerminal_();
    return *terminal_;
  }

 private:
  Status (*write_)(std::string_view);
  bool (*isTerminal_)();
  mutable std::optional<bool> terminal_;
};

class StandardInput final : public Input {
 public:
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    return ReadStdin(buffer, size);
  }
  bool IsTerminal() const override { return StdinIsTerminal(); }
  void HideEcho() override { HideStdinEcho(); }
  void RestoreEcho() override { RestoreStdinEcho(); }
};

class SystemFileSystem final : public FileSystem {
 public:
  Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) override {
    // The platform:: qualifier is needed: inside the class the bare name finds this method, which
    // would call itself without end. The same holds for the forwarding methods below that share a
    // name with their target.
    return platform::ReadFile(path, maxBytes);
  }
  Status MakeDirAll(const std::string& path, unsigned mode) override {
    return platform::MakeDirAll(path, mode);
  }
  Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) override {
    return platform::WriteFileAtomic(path, data, mode);
  }
  Status RemoveFile(const std::string& path) override { return platform::RemoveFile(path); }
  void RemoveTempFiles(const std::string& path) override { platform::RemoveTempFiles(path); }
};

class SystemEnvironment final : public Environment {
 public:
  std::string GetEnv(const std::string& name) const override {
    return platform::GetEnv(name.c_str());
  }
  std::string HomeDir() const override { return platform::HomeDir(); }
};

class SystemProcess final : public Process {
 public:
  Status RunProgram(const std::string& program, const std::vector<std::string>& args) override {
    return platform::RunProgram(program, args);
  }
  std::optional<std::string> ParentProcessName() const override {
    return platform::ParentProcessName();
  }
  void Sleep(int seconds) override { SleepSeconds(seconds); }
};

}  // namespace

Status WriteAll(Stream& out, std::string_view data) {
  // Empty data succeeds without calling the stream, so even a failing stream reports no error
  // here.
  if (data.empty())
    return {};
  Result<std::size_t> written = out.Write(data);
  if (!written)
    return std::unexpected(std::move(written.error()));
  if (*written < data.size())
    return Fail("short write");
  return {};
}

Environment& ProcessEnvironment() {
  // Built on the first call and the same object after that, so SystemWorld and direct callers
  // share one environment.
  static SystemEnvironment env;
  return env;
}

World SystemWorld(TransportFactory transports) {
  // World holds references, so these objects must outlive each World returned. A second call hands
  // out the same objects; only transports belongs to the call.
  static StandardStream out(WriteStdout, StdoutIsTerminal);
  static StandardStream err(WriteStderr, StderrIsTerminal);
  static StandardInput in;
  static SystemFileSystem files;
  static SystemProcess process;
  return World{out, err, in, files, ProcessEnvironment(), process, std::move(transports)};
}

}  // namespace kavri::platform
