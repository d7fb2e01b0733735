/*
 * Locates, writes and reads the JSON file with the server address and token. Save and Load both
 * take the location from Path, which builds on Dir, so both follow the environment at the time of
 * the call. Save writes what Text produces; Load parses into a new record.
 */
#include "config/config.h"

#include <cstddef>
#include <utility>

#include "platform/platform.h"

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

std::string Dir(const platform::Environment& env) {
  std::string dir = env.GetEnv("KAVRI_CONFIG_DIR");
  if (!dir.empty())
    return dir;
  return platform::PathJoin({env.HomeDir(), ".config", "kavri"});
}

std::string Path(const platform::Environment& env) {
  return platform::PathJoin({Dir(env), "config.json"});
}

std::string Config::Text() const {
  const std::pair<std::string_view, std::string_view> members[] = {
      {kFields[0].key, Host},
      {kFields[1].key, Token},
  };
  return json::WriteIndented(members);
}

Status Config::Save(const platform::World& world) const {
  // The directory has to exist before the file can be written into it.
  KAVRI_TRY(world.files.MakeDirAll(Dir(world.env), kDirMode));
  return world.files.WriteFileAtomic(Path(world.env), Text(), kFileMode);
}

Result<Config> Load(const platform::World& world) {
  Result<std::string> content = world.files.ReadFile(Path(world.env), kMaxFileBytes);
  if (!content) {
    // Only a missing file means "not configured yet"; falling back on other errors would hide an
    // unreadable configuration.
    if (content.error().kind == ErrorKind::kNotExist)
      return Config{std::string(DefaultHost), {}};
    return std::unexpected(std::move(content.error()));
  }
  // Starts empty, not from DefaultHost, so a file without "host" yields an empty Host.
  Config config;
  KAVRI_TRY(json::Read(*content, config));
  return config;
}

}  // namespace kavri::config
