// The configuration store: the server's base URL and the access token, kept
// in "config.json" in the user's configuration directory.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/json.h"
#include "platform/world.h"

namespace kavri::config {

/// Base URL of the service's public instance; set at build time.
extern const std::string_view DefaultHost;

/// The stored configuration.
struct Config {
  std::string Host;   ///< base URL of the service, without "/api/v1"
  std::string Token;  ///< personal access token; empty when logged out

  static constexpr auto kFields = json::Fields<Config>({
      {"host", &Config::Host},
      {"token", &Config::Token},
  });

  /// config.json's content for this record, as Save writes it.
  std::string Text() const;

  /// Creates the configuration directory (0700) when missing and replaces
  /// config.json (0600) with this record atomically, through `world.files`.
  /// Returns the file system's error unchanged; on failure the previous file
  /// is left intact.
  Status Save(const platform::World& world) const;
};

/// The configuration directory: $KAVRI_CONFIG_DIR when not empty, else
/// HOME/.config/kavri.
std::string Dir(const platform::Environment& env);

/// The full path of config.json.
std::string Path(const platform::Environment& env);

/// Reads config.json through `world.files`. A missing file gives DefaultHost
/// and an empty token; other read errors and JSON errors are returned
/// unchanged.
Result<Config> Load(const platform::World& world);

}  // namespace kavri::config
