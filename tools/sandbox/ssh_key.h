// SSH public keys as the service sees them: the key type and the fingerprint
// that ssh-keygen shows.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kavri::sandbox {

/// What the service keeps of an uploaded public key.
struct PublicKey {
  std::string type;         ///< e.g. "ssh-ed25519"
  std::string fingerprint;  ///< "SHA256:" and the unpadded base64 of the blob's SHA-256
};

/// Reads one key in OpenSSH's one-line form ("type base64 [comment]"), surrounded
/// by optional white space. Fails with a short reason when the text is no such key.
Result<PublicKey> ParsePublicKey(std::string_view text);

/// Standard base64 without padding, as used in SSH fingerprints.
std::string Base64NoPad(std::string_view bytes);

}  // namespace kavri::sandbox
