// Times commands interleaved: each round runs every command once, in turn
// (starting one further each round), from spawn to exit, with standard
// input, output and error on /dev/null. A shared machine slows down and
// speeds up over seconds; within one round every command meets about the
// same load, so the ratio to the first command is taken per round, and the
// median of those ratios is what the benchmarks quote.
//
// Usage: interleave ROUNDS WARMUP LIST
//   LIST: a file with one command per line, "NAME<TAB>PROGRAM<TAB>ARG...";
//   the first command is the reference. The program is looked up on PATH.
// Prints one line per command: "NAME<TAB>MEDIAN-SECONDS<TAB>MEDIAN-RATIO".
// Exits 1 when a command cannot be started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<std::string> args;
  std::vector<double> seconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `command` once and returns its wall-clock time in seconds.
double Run(const Command& command, const posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  for (const std::string& arg : command.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "interleave: cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  auto end = std::chrono::steady_clock::now();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "interleave: %s exited with 127 (not found?)\n", argv[0]);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: interleave ROUNDS WARMUP LIST\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  std::vector<Command> commands;
  std::ifstream list(argv[3]);
  for (std::string line; std::getline(list, line);) {
    if (line.empty())
      continue;
    Command command;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      std::string field = line.substr(start, tab - start);
      if (command.name.empty())
        command.name = field;
      else
        command.args.push_back(field);
      if (tab == std::string::npos)
        break;
      start = tab + 1;
    }
    if (!command.args.empty())
      commands.push_back(std::move(command));
  }
  if (rounds < 1 || commands.size() < 2) {
    std::fprintf(stderr, "interleave: need at least one round and two commands\n");
    return 2;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const std::size_t n = commands.size();
  for (int round = 0; round < warmup + rounds; ++round) {
    for (std::size_t i = 0; i < n; ++i) {
      Command& command = commands[(static_cast<std::size_t>(round) + i) % n];
      double seconds = Run(command, actions);
      if (round >= warmup)
        command.seconds.push_back(seconds);
    }
  }

  for (const Command& command : commands) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
      ratios.push_back(command.seconds[round] / commands[0].seconds[round]);
    std::printf("%s\t%.9f\t%.4f\n", command.name.c_str(), Median(command.seconds), Median(ratios));
  }
  return 0;
}
