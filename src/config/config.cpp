#include "config/config.h"

#include <cstddef>
#include <utility>

#ifndef KAVRI_DEFAULT_HOST
#define KAVRI_DEFAULT_HOST "https://kavri.dev"
#endif

namespace kavri::config {

const std::string_view DefaultHost = KAVRI_DEFAULT_HOST;

namespace {

constexpr unsigned kDirMode = 0700;
constexpr unsigned kFileMode = 0600;
// Far beyond any real configuration; a bound so that a hostile file (a
// symlink to a device, a huge file) cannot exhaust memory.
constexpr std::size_t kMaxFileBytes = 1 << 20;

}  // namespace

std::string Dir() {
  std::string dir = platform::GetEnv("KAVRI_CONFIG_DIR");
  if (!dir.empty())
    return dir;
  return platform::PathJoin({platform::HomeDir(), ".config", "kavri"});
}

std::string Path() {
  return platform::PathJoin({Dir(), "config.json"});
}

Status Config::Save(const platform::WriteFaults* faults) const {
  if (auto made = platform::MakeDirAll(Dir(), kDirMode); !made)
    return made;
  const std::pair<std::string_view, std::string_view> members[] = {
      {kFields[0].key, Host},
      {kFields[1].key, Token},
  };
  return platform::WriteFileAtomic(Path(), json::WriteIndented(members), kFileMode, faults);
}

Result<Config> Load() {
  Result<std::string> content = platform::ReadFile(Path(), kMaxFileBytes);
  if (!content) {
    if (content.error().kind == ErrorKind::kNotExist)
      return Config{std::string(DefaultHost), {}};
    return std::unexpected(std::move(content.error()));
  }
  Config config;
  if (auto read = json::Read(*content, config); !read)
    return std::unexpected(std::move(read.error()));
  return config;
}

}  // namespace kavri::config
