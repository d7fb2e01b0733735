#include "client/ca_certs_posix.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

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

}  // namespace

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
