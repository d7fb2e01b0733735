// Everything a command may touch outside the process's memory, as one value:
// output streams, prompt input, the files of the configuration store, the
// environment, child programs and HTTP transports. The process's world wraps
// the functions of platform.h; tests build one from fakes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavri::client {
class Transport;
}

namespace kavri::platform {

/// An output stream.
class Stream {
 public:
  virtual ~Stream() = default;
  /// Writes `data` and returns how many bytes the stream took, or its error.
  virtual Result<std::size_t> Write(std::string_view data) = 0;
  /// True when the stream is a terminal, where text from elsewhere is shown
  /// escaped.
  virtual bool IsTerminal() const = 0;
};

/// Writes all of `data` to `out`. Returns the stream's error, or "short
/// write" when the stream took fewer bytes without saying why.
Status WriteAll(Stream& out, std::string_view data);

/// The input that prompts read.
class Input {
 public:
  virtual ~Input() = default;
  /// Reads at most `size` bytes into `buffer`; 0 means end of input.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  /// True when the input is a terminal, whose echo can be switched.
  virtual bool IsTerminal() const = 0;
  /// Saves the terminal's state and switches its echo off.
  virtual void HideEcho() = 0;
  /// Puts back the state that HideEcho saved.
  virtual void RestoreEcho() = 0;
};

/// The file operations of the configuration store and of files named on the
/// command line; each behaves and fails as its namesake in platform.h.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) = 0;
  virtual Status MakeDirAll(const std::string& path, unsigned mode) = 0;
  virtual Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;
  virtual void RemoveTempFiles(const std::string& path) = 0;
};

/// Environment variables and the home directory.
class Environment {
 public:
  virtual ~Environment() = default;
  /// Value of an environment variable; empty when unset.
  virtual std::string GetEnv(const std::string& name) const = 0;
  /// The user's home directory; empty when it cannot be determined.
  virtual std::string HomeDir() const = 0;
};

/// Child programs, the parent process and the passing of time.
class Process {
 public:
  virtual ~Process() = default;
  /// Runs `program` with `args` and waits for it, as platform::RunProgram.
  virtual Status RunProgram(const std::string& program, const std::vector<std::string>& args) = 0;
  /// File name of the parent process's executable, when it can be found.
  virtual std::optional<std::string> ParentProcessName() const = 0;
  /// Blocks for `seconds`.
  virtual void Sleep(int seconds) = 0;
};

/// Makes the transport of a client, which reads its proxy settings from the
/// environment given; one call per client.
using TransportFactory = std::function<std::shared_ptr<client::Transport>(const Environment&)>;

/// What a command may touch, built once per run and handed to every handler.
struct World {
  Stream& out;
  Stream& err;
  Input& in;
  FileSystem& files;
  Environment& env;
  Process& process;
  TransportFactory transports;
};

/// The process's own world: standard streams, the real file system and
/// environment, with `transports` for clients. Its parts live as long as the
/// process.
World SystemWorld(TransportFactory transports);

/// The process's environment, the one of SystemWorld, for the programs and
/// tests that make a transport of their own.
Environment& ProcessEnvironment();

}  // namespace kavri::platform
