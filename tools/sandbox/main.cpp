// kavri-sandbox: a local stand-in of the kavri service. See UsageText().
#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git_host.h"
#include "options.h"
#include "server.h"
#include "store.h"

namespace kavri::sandbox {
namespace {

namespace fs = std::filesystem;

// Exit status for a bad command line, including a --token pair the store refuses; failures at run
// time return 1 instead.
constexpr int kUsageError = 2;

void PrintError(const std::string& message) {
  std::string line = "kavri-sandbox: " + message + "\n";
  std::fputs(line.c_str(), stderr);
}

// Pipes made later must not land on descriptors 0 to 2.
void EnsureStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    // F_GETFD changes nothing and fails on a descriptor that is not open, so this is a plain test
    // for a closed one.
    if (::fcntl(fd, F_GETFD) < 0) {
      int null = ::open("/dev/null", O_RDWR);
      // open() takes the lowest free number, so it normally returns fd itself and nothing is left
      // to do. With 0 open and 1 closed, for example, it returns 1; closing it then would undo the
      // repair.
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
}

// The directory of the Git data: the one given (created, must be empty), or a
// new temporary one that is removed on exit.
struct DataDir {
  std::string path;
  bool temporary = false;
  // Must not throw, hence the error_code form, whose result is ignored. A directory named by the
  // user has temporary == false and is left in place.
  ~DataDir() {
    if (temporary && !path.empty()) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  }
};

Status PrepareDataDir(const std::string& given, DataDir& dir) {
  std::error_code ec;
  if (given.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kavri-sandbox.XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable string and
    // holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Fail("creating a temporary directory in " + pattern + ": " + std::strerror(errno));
    }
    dir.path = pattern;
    dir.temporary = true;
  } else {
    // GitHost wants an absolute root, while the argument may be relative to the current directory.
    fs::path path = fs::absolute(given, ec);
    if (ec) {
      return Fail("data directory " + given + ": " + ec.message());
    }
    fs::create_directories(path, ec);
    if (ec) {
      return Fail("creating data directory " + given + ": " + ec.message());
    }
    // create_directories also succeeds for a directory that already exists, so emptiness is
    // checked separately. is_empty yields false on an error, which means a directory that cannot
    // be read is refused too.
    if (!fs::is_directory(path, ec) || !fs::is_empty(path, ec)) {
      return Fail("data directory " + given + " is not an empty directory");
    }
    dir.path = path.string();
  }
  return {};
}

// Returns the exit status of the process. The order of the locals matters: the server is declared
// after dataDir, git and store, so it is destroyed before the objects its routes refer to, and the
// temporary directory goes last.
int Run(const Options& options) {
  // Stop signals are taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&stopSignals, sig);
  }
  // Has to come before the first thread is started. A stop signal that arrives during start-up
  // stays pending and takes effect at sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  DataDir dataDir;
  std::optional<GitHost> git;
  if (options.git) {
    if (auto ok = PrepareDataDir(options.dataDir, dataDir); !ok) {
      PrintError(ok.error().message);
      return 1;
    }
    git.emplace(dataDir.path);
    if (auto ok = git->Check(); !ok) {
      PrintError("warning: cannot run git (" + ok.error().message +
                 "): repositories get no Git data");
      // Only a warning: the store and the routes get a null pointer from here on and work without
      // Git data.
      git.reset();
    }
  }

  Store store(git ? &*git : nullptr);
  for (const auto& [token, user] : options.tokens) {
    if (auto ok = store.AddToken(token, user); !ok) {
      PrintError("--token " + token + "=" + user + ": " + ok.error());
      return kUsageError;
    }
  }
  store.SeedRepos(options.seedRepos);

  std::unique_ptr<httplib::Server> server;
  if (!options.cert.empty()) {
    for (const auto& file : {options.cert, options.key}) {
      if (::access(file.c_str(), R_OK) != 0) {
        PrintError("cannot read " + file + ": " + std::strerror(errno));
        return 1;
      }
    }
    auto tls = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
    if (!tls->is_valid()) {
      PrintError("cannot load certificate " + options.cert + " with key " + options.key);
      return 1;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Without it, the small writes of a TLS answer wait for the client's
  // delayed acknowledgement: about 40 ms more for every HTTPS request.
  server->set_tcp_nodelay(true);
  InstallRoutes(*server, store, git ? &*git : nullptr, options.log);

  // Cleared so that the message below cannot quote an error left over from an earlier call.
  errno = 0;
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    PrintError("cannot listen on 127.0.0.1:" + std::to_string(options.port) +
               (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    return 1;
  }

  std::atomic<bool> stopping = false;
  std::atomic<bool> finished = false;
  std::thread listener([&] {
    server->listen_after_bind();
    // Set before the signal is sent, so that the main thread finds it true when it wakes up
    // because of that signal.
    finished = true;
    if (!stopping) {
      ::kill(::getpid(), SIGTERM);  // wakes the main thread
    }
  });

  std::string ready = std::string("listening on ") + (options.cert.empty() ? "http" : "https") +
                      "://127.0.0.1:" + std::to_string(port) + "\n";
  std::fputs(ready.c_str(), stdout);
  // Standard output is buffered when it is a pipe; without the flush a parent process waiting for
  // this line would not see it.
  std::fflush(stdout);

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  // Read before stop() is called, because an orderly stop sets finished as well. True here means
  // that the listener ended by itself.
  bool failed = finished.load();
  stopping = true;
  // stop() only acts once the accept loop runs; wait for it to start or end.
  while (!finished && !server->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server->stop();
  listener.join();
  if (failed) {
    PrintError("the server stopped unexpectedly");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kavri::sandbox

int main(int argc, char** argv) {
  using namespace kavri::sandbox;
  // Comes before anything that opens a descriptor, or that one could take a number from 0 to 2.
  EnsureStandardStreams();
  auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    PrintError(options.error().message);
    std::fputs("Try 'kavri-sandbox --help'.\n", stderr);
    return kUsageError;
  }
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  return Run(*options);
}
