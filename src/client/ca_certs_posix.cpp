#include "client/ca_certs_posix.h"

#include <dirent.h>
#include <sys/stat.h>

namespace kavri::client {

namespace {

// True when `dir` holds a certificate under its hashed name ("5ad8a5d6.0"),
// as c_rehash and update-ca-certificates make them.
bool HasHashedCerts(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr)
    return false;
  bool found = false;
  while (dirent* entry = ::readdir(handle)) {
    std::string_view name = entry->d_name;
    auto dot = name.find('.');
    if (dot != 8 || dot + 1 >= name.size())
      continue;
    found = name.find_first_not_of("0123456789abcdef") == dot &&
            name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos;
    if (found)
      break;
  }
  ::closedir(handle);
  return found;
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

}  // namespace kavri::client
