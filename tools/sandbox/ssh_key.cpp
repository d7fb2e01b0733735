/*
 * Checks one line of OpenSSH public key text and computes its fingerprint. ParsePublicKey trims
 * the text, cuts out the type and the base64 data, decodes the data and compares the type stored
 * inside with the one written in front. It then hashes the decoded bytes and encodes the digest
 * with Base64NoPad. Each failed step returns its own message, and no state is kept between calls.
 */
#include "ssh_key.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kavri::sandbox {
namespace {

constexpr std::array<std::string_view, 8> kKeyTypes = {
    "ssh-rsa",
    "ssh-dss",
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

// The position of a character is its 6-bit value. Both encoding and decoding depend on this order.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Gives -1 for anything outside the alphabet, including "=".
int Base64Value(char c) {
  auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Strict decoding: padding only at the end and only as much as needed.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  // Reading from the end is within bounds, as the text has at least four characters here. At most
  // two "=" count as padding; a third stays in the loop below and is rejected there, as in "A===".
  while (padding < 2 && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    int v = Base64Value(text[i]);
    if (v < 0) {
      return std::nullopt;
    }
    // Old bits are shifted out at the top, which is harmless: at most 12 low bits are still needed
    // at any time. "TWE=" has the values 19, 22 and 4, which give the two bytes "Ma".
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::optional<std::string> Sha256(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

}  // namespace

std::string Base64NoPad(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size, since size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                      std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One byte left over gives two characters, two bytes give three. A 32-byte SHA-256 digest thus
  // becomes 40 + 3 = 43 characters.
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) {
      n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    }
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    if (rest == 2) {
      out.push_back(kAlphabet[(n >> 6) & 63]);
    }
  }
  return out;
}

Result<PublicKey> ParsePublicKey(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    return Fail("empty key");
  }
  // Tested after trimming, so a line break at the end of a key file does no harm.
  if (text.find('\n') != std::string_view::npos) {
    return Fail("more than one line");
  }
  auto typeEnd = text.find_first_of(" \t");
  if (typeEnd == std::string_view::npos) {
    return Fail("missing key data");
  }
  std::string_view type = text.substr(0, typeEnd);
  std::string_view rest = text.substr(typeEnd);
  while (!rest.empty() && IsBlank(rest.front())) {
    rest.remove_prefix(1);
  }
  // Whatever follows the data is the key's comment and is ignored. Without one, find_first_of
  // returns npos and substr takes the rest.
  std::string_view data = rest.substr(0, rest.find_first_of(" \t"));

  bool known = false;
  for (auto t : kKeyTypes) {
    known = known || t == type;
  }
  if (!known) {
    return Fail("unsupported key type: " + std::string(type));
  }
  auto blob = Base64Decode(data);
  if (!blob) {
    return Fail("key data is not base64");
  }
  // The blob starts with its own type as a length-prefixed string.
  if (blob->size() < 4) {
    return Fail("key data too short");
  }
  // The length is big-endian. For "ssh-ed25519", 11 characters long, the blob starts with the
  // bytes 0, 0, 0, 11. The casts prevent sign extension.
  std::uint32_t len = (std::uint32_t{static_cast<unsigned char>((*blob)[0])} << 24) |
                      (std::uint32_t{static_cast<unsigned char>((*blob)[1])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>((*blob)[2])} << 8) |
                      std::uint32_t{static_cast<unsigned char>((*blob)[3])};
  // The length comes from the input, so it is compared with what remains after the first four
  // bytes; the size check above keeps that subtraction from wrapping.
  if (len > blob->size() - 4 || std::string_view(*blob).substr(4, len) != type) {
    return Fail("key data does not match its type");
  }
  auto digest = Sha256(*blob);
  if (!digest) {
    return Fail("hashing failed");
  }
  // The digest covers only the decoded data, so keys that differ just in comment or spacing get
  // the same fingerprint.
  return PublicKey{std::string(type), "SHA256:" + Base64NoPad(*digest)};
}

}  // namespace kavri::sandbox
