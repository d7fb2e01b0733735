// Where the certificates that TLS verification trusts are found on a POSIX
// system. kavri may run on a distribution other than the one it was built
// on, so the usual places of several are probed, not one built-in path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavri::client {

/// A bundle file, a hashed directory, or both; empty means none.
struct CaLocations {
  std::string file;
  std::string dir;

  bool operator==(const CaLocations&) const = default;
};

/// Places to probe, each list in order of preference.
struct CaCandidates {
  std::vector<std::string> dirs;   ///< directories of certificates under hashed names
  std::vector<std::string> files;  ///< bundle files of PEM certificates
};

/// The places where Linux distributions (and Android) keep their trusted
/// certificates.
const CaCandidates& SystemCaCandidates();

/// `envFile` and `envDir` (SSL_CERT_FILE and SSL_CERT_DIR; empty when unset)
/// are used as given when either is set. Otherwise the first candidate
/// directory that holds hashed certificates wins, since OpenSSL then reads
/// only the certificates a handshake needs; failing that, the first
/// candidate file that is a non-empty regular file. Absent when none is found.
std::optional<CaLocations> FindCaCertificates(std::string_view envFile, std::string_view envDir,
                                              const CaCandidates& candidates);

/// The largest certificate file read or trusted: real bundles are a few
/// hundred KiB.
inline constexpr std::size_t kMaxCaFileBytes = std::size_t{16} << 20;

/// The certificates of `where`, ready for TLS: the bundle file read whole
/// into `pem`, and the directory, whose certificates OpenSSL opens by their
/// hashed names as a handshake needs them. The file is read like any other:
/// a FIFO, device or other non-regular file, or one over kMaxCaFileBytes,
/// fails with an error that names it ("read PATH: not a regular file",
/// "read PATH: file too large (over 16 MiB)"). With `checkDir`, the entries of
/// the directory (a list separated by ":", as OpenSSL reads it) that have
/// hashed names must be regular files within the same bound.
struct CaTrust {
  std::string pem;
  std::string dir;
};
Result<CaTrust> LoadCaCertificates(const CaLocations& where, bool checkDir);

/// Checks the OpenSSL configuration file `path` (what OPENSSL_CONF names),
/// which OpenSSL opens with a blocking call and no deadline, before it does:
/// the file and everything it includes (".include FILE", ".include DIR" for
/// the DIR's "*.cnf" and "*.conf" entries, relative names as OpenSSL finds
/// them through ".pragma includedir" and OPENSSL_CONF_INCLUDE) must be regular
/// files within kMaxCaFileBytes, as certificate files must. Fails with
/// "read PATH: not a regular file" or "read PATH: file too large (over 16
/// MiB)", or for includes nested too deep. A file that is missing or cannot
/// be read is left to OpenSSL, which then goes without it.
Status CheckOpenSslConfig(const std::string& path);

}  // namespace kavri::client
