#include "client/ca_certs_posix.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/platform.h"

namespace kavri::client {

namespace {

// A certificate's hashed name ("5ad8a5d6.0"), as c_rehash and
// update-ca-certificates make them; with `crl`, a revocation list's too
// ("5ad8a5d6.r0").
bool IsHashedName(std::string_view name, bool crl) {
  auto dot = name.find('.');
  if (dot != 8 || name.find_first_not_of("0123456789abcdef") != dot)
    return false;
  std::string_view suffix = name.substr(dot + 1);
  if (crl && suffix.starts_with('r'))
    suffix.remove_prefix(1);
  return !suffix.empty() && suffix.find_first_not_of("0123456789") == std::string_view::npos;
}

// True when `dir` holds a certificate under its hashed name.
bool HasHashedCerts(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr)
    return false;
  bool found = false;
  while (dirent* entry = ::readdir(handle)) {
    found = IsHashedName(entry->d_name, false);
    if (found)
      break;
  }
  ::closedir(handle);
  return found;
}

// Every entry of `dir` that OpenSSL may open, a regular file of bounded
// size; a directory that cannot be listed has none.
Status CheckHashedEntries(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr)
    return {};
  Status status;
  while (dirent* entry = ::readdir(handle)) {
    if (!IsHashedName(entry->d_name, true))
      continue;
    std::string path = dir + "/" + entry->d_name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
      continue;  // a dangling link: OpenSSL cannot open it either
    if (!S_ISREG(info.st_mode))
      status = Fail("read " + path + ": not a regular file");
    else if (static_cast<std::uintmax_t>(info.st_size) > kMaxCaFileBytes)
      status = Fail("read " + path + ": " + platform::FileTooLargeReason(kMaxCaFileBytes));
    if (!status)
      break;
  }
  ::closedir(handle);
  return status;
}

bool IsBundle(const std::string& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// One file OpenSSL would read: a regular file within the bound.
Status CheckConfigFile(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode))
    return Fail("read " + path + ": not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxCaFileBytes)
    return Fail("read " + path + ": " + platform::FileTooLargeReason(kMaxCaFileBytes));
  return {};
}

// The value of a directive such as ".include" in `line` (after its name):
// an optional "=", blanks, the value up to a comment, quotes removed.
std::string DirectiveValue(std::string_view rest) {
  rest = ascii::Trim(rest);
  if (rest.starts_with('='))
    rest = ascii::Trim(rest.substr(1));
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = ascii::Trim(rest.substr(0, hash));
  if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') &&
      rest.back() == rest.front())
    rest = rest.substr(1, rest.size() - 2);
  return std::string(rest);
}

constexpr int kMaxIncludeDepth = 8;

Status CheckConfigTree(const std::string& path, std::string& includeDir, int depth);

// What an ".include" names: a file, or a directory whose configuration
// files are read in turn.
Status CheckInclude(std::string name, std::string& includeDir, int depth) {
  if (!name.starts_with('/')) {
    const std::string base =
        !includeDir.empty() ? includeDir : platform::GetEnv("OPENSSL_CONF_INCLUDE");
    if (!base.empty())
      name = base + "/" + name;
  }
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0)
    return {};
  if (!S_ISDIR(info.st_mode))
    return CheckConfigTree(name, includeDir, depth);
  DIR* handle = ::opendir(name.c_str());
  if (handle == nullptr)
    return {};
  Status status;
  while (dirent* entry = ::readdir(handle)) {
    const std::string_view entryName = entry->d_name;
    if (!entryName.ends_with(".cnf") && !entryName.ends_with(".conf"))
      continue;
    status = CheckConfigTree(name + "/" + std::string(entryName), includeDir, depth);
    if (!status)
      break;
  }
  ::closedir(handle);
  return status;
}

Status CheckConfigTree(const std::string& path, std::string& includeDir, int depth) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
    return {};
  KAVRI_TRY(CheckConfigFile(path, info));
  if (depth >= kMaxIncludeDepth)
    return Fail("read " + path + ": includes nested too deep");
  Result<std::string> text = platform::ReadFile(path, kMaxCaFileBytes);
  if (!text) {
    // Opened, then refused (swapped for a FIFO meanwhile, grown): an error;
    // not opened at all: OpenSSL cannot open it either.
    if (text.error().message.starts_with("read "))
      return std::unexpected(std::move(text.error()));
    return {};
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = ascii::Trim(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.starts_with(".include")) {
      KAVRI_TRY(CheckInclude(DirectiveValue(line.substr(8)), includeDir, depth + 1));
    } else if (line.starts_with(".pragma")) {
      // A list such as "dollarid:on, includedir:/etc/ssl/conf.d".
      const std::string pragmas = DirectiveValue(line.substr(7));
      std::string_view list = pragmas;
      while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        const std::string_view pragma = ascii::Trim(list.substr(0, comma));
        if (pragma.starts_with("includedir:"))
          includeDir = std::string(ascii::Trim(pragma.substr(11)));
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
    }
  }
  return {};
}

}  // namespace

Status CheckOpenSslConfig(const std::string& path) {
  std::string includeDir;
  return path.empty() ? Status() : CheckConfigTree(path, includeDir, 0);
}

const CaCandidates& SystemCaCandidates() {
  static const CaCandidates kCandidates{
      .dirs =
          {
              "/etc/ssl/certs",  // Debian, Ubuntu, Arch, SUSE, Alpine
              "/etc/pki/ca-trust/extracted/pem/directory-hash",  // Fedora, RHEL 9
              "/etc/pki/tls/certs",                              // older Fedora and RHEL
              "/system/etc/security/cacerts",                    // Android
          },
      .files =
          {
              "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
              "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
              "/etc/ssl/ca-bundle.pem",                             // openSUSE
              "/etc/pki/tls/cacert.pem",                            // OpenELEC
              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
              "/etc/ssl/cert.pem",                                  // Alpine
          },
  };
  return kCandidates;
}

std::optional<CaLocations> FindCaCertificates(std::string_view envFile, std::string_view envDir,
                                              const CaCandidates& candidates) {
  if (!envFile.empty() || !envDir.empty())
    return CaLocations{std::string(envFile), std::string(envDir)};
  for (const std::string& dir : candidates.dirs) {
    if (HasHashedCerts(dir))
      return CaLocations{"", dir};
  }
  for (const std::string& file : candidates.files) {
    if (IsBundle(file))
      return CaLocations{file, ""};
  }
  return std::nullopt;
}

Result<CaTrust> LoadCaCertificates(const CaLocations& where, bool checkDir) {
  CaTrust trust;
  if (!where.file.empty()) {
    KAVRI_TRY_ASSIGN(trust.pem, platform::ReadFile(where.file, kMaxCaFileBytes));
  }
  if (checkDir) {
    std::string_view list = where.dir;
    while (!list.empty()) {
      std::size_t colon = list.find(':');
      std::string_view dir = list.substr(0, colon);
      if (!dir.empty())
        KAVRI_TRY(CheckHashedEntries(std::string(dir)));
      list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    }
  }
  trust.dir = where.dir;
  return trust;
}

}  // namespace kavri::client
