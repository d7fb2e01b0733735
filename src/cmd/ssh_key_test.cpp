// SSH key commands run through the command tree in a fake world.
#include "cmd/ssh_key.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "config/json.h"
#include "testing/command_case.h"

namespace kavri::cmd {
namespace {

using fakes::Case;
using fakes::Failure;
using fakes::Request;
using fakes::Sent;

TEST(SshKeyList, Cases) {
  const Sent get = Request("GET", "/user/ssh-keys");
  const std::string keys = R"([
    {"id": "1", "name": "laptop", "key_type": "ssh-ed25519", "fingerprint": "SHA256:abc",
     "created_at": "2024-01-01T00:00:00Z", "extra": true},
    {"id": "2", "name": "work station", "key_type": "", "fingerprint": "SHA256:defgh"},
    {"id": "3", "name": "ci", "key_type": "ssh-rsa"}])";
  const Case cases[] = {
      {.name = "three keys in the order received; arguments are ignored",
       .args = {"ssh-key", "list", "ignored"},
       .replies = {{200, keys}},
       .sent = {get},
       .out = "NAME          TYPE         FINGERPRINT\n"
              "laptop        ssh-ed25519  SHA256:abc\n"
              "work station               SHA256:defgh\n"
              "ci            ssh-rsa      \n"},
      {.name = "one key",
       .args = {"ssh-key", "list"},
       .replies = {{200, R"([{"name": "a", "key_type": "t", "fingerprint": "f"}])"}},
       .sent = {get},
       .out = "NAME  TYPE  FINGERPRINT\na     t     f\n"},
      {.name = "an empty array",
       .args = {"ssh-key", "list"},
       .replies = {{200, "[]"}},
       .sent = {get},
       .out = "No SSH keys.\n"},
      {.name = "no configuration file: the default host, no credentials",
       .args = {"ssh-key", "list"},
       .config = std::nullopt,
       .replies = {{200, "[]"}},
       .sent = {Request("GET", "/user/ssh-keys", std::nullopt, config::DefaultHost, "")},
       .out = "No SSH keys.\n"},
  };
  fakes::Check(cases);
}

TEST(SshKeyAdd, Cases) {
  auto post = [](const std::string& body) { return Request("POST", "/user/ssh-keys", body); };
  const std::string added = R"({"id": "9", "name": "Laptop", "fingerprint": "SHA256:xyz"})";
  const Case cases[] = {
      {.name = "the file goes out whole; the service's name is shown",
       .args = {"ssh-key", "add", "laptop", "/home/user/.ssh/id.pub"},
       .files = {{"/home/user/.ssh/id.pub", "ssh-ed25519 AAAAC3 me@host\n"}},
       .replies = {{201, added}},
       .sent = {post(R"({"name":"laptop","public_key":"ssh-ed25519 AAAAC3 me@host\n"})")},
       .out = "Added SSH key: Laptop (SHA256:xyz)\n"},
      {.name = "white space is kept; a relative path is taken as typed",
       .args = {"ssh-key", "add", "laptop", "id.pub"},
       .files = {{"id.pub", " ssh-rsa AAAA x\r\n\r\n"}},
       .replies = {{200, added}},
       .sent = {post(R"({"name":"laptop","public_key":" ssh-rsa AAAA x\r\n\r\n"})")},
       .out = "Added SSH key: Laptop (SHA256:xyz)\n"},
      {.name = "bytes that are not UTF-8 go out as U+FFFD",
       .args = {"ssh-key", "add", "k\"1", "k.pub"},
       .files = {{"k.pub", "\tk\xff\xfe\xc3<>&\x01\xc3\xa9"}},
       .replies = {{200, added}},
       .sent = {post("{\"name\":\"k\\\"1\",\"public_key\":\"\\tk\\ufffd\\ufffd\\ufffd"
                     "\\u003c\\u003e\\u0026\\u0001\xc3\xa9\"}")},
       .out = "Added SSH key: Laptop (SHA256:xyz)\n"},
      {.name = "an empty file sends an empty key; the service refuses it",
       .args = {"ssh-key", "add", "k", "empty.pub"},
       .files = {{"empty.pub", ""}},
       .replies = {{422, R"({"error": "public_key is required"})"}},
       .sent = {post(R"({"name":"k","public_key":""})")},
       .error = fakes::ServiceMessage(422, R"({"error": "public_key is required"})")},
      {.name = "fields missing from the answer print as nothing",
       .args = {"ssh-key", "add", "k", "k.pub"},
       .files = {{"k.pub", "key"}},
       .replies = {{201, "{}"}},
       .sent = {post(R"({"name":"k","public_key":"key"})")},
       .out = "Added SSH key:  ()\n"},
      {.name = "an answer that does not decode",
       .args = {"ssh-key", "add", "k", "k.pub"},
       .files = {{"k.pub", "key"}},
       .replies = {{201, ""}},
       .sent = {post(R"({"name":"k","public_key":"key"})")},
       .error = "unexpected end of JSON input"},
      {.name = "a missing key file: nothing is sent",
       .args = {"ssh-key", "add", "k", "/home/user/missing.pub"},
       .error = "reading key file: open /home/user/missing.pub: no such file or directory"},
      {.name = "without a configuration file the key file is still read",
       .args = {"ssh-key", "add", "k", "missing.pub"},
       .config = std::nullopt,
       .error = "reading key file: open missing.pub: no such file or directory"},
      {.name = "a configuration that fails to load comes before the key file",
       .args = {"ssh-key", "add", "k", "missing.pub"},
       .config = "[",
       .error = "unexpected end of JSON input"},
  };
  fakes::Check(cases);
}

// A file holding a private key, in any form ssh-keygen, openssl or PuTTYgen
// writes, is refused before anything is sent; public keys that merely mention
// those words still go out.
TEST(SshKeyAdd, RefusesPrivateKeys) {
  auto refused = [](std::string name, std::string path, std::string content, std::string pub) {
    return Case{.name = std::move(name),
                .args = {"ssh-key", "add", "k", path},
                .files = {{path, std::move(content)}},
                .error = "\"" + path +
                         "\" holds a private key, which is never sent; add its public key \"" +
                         pub + "\" instead"};
  };
  auto sent = [](std::string name, std::string content) {
    return Case{.name = std::move(name),
                .args = {"ssh-key", "add", "k", "k.pub"},
                .files = {{"k.pub", content}},
                .replies = {{201, R"({"name": "k"})"}},
                .sent = {Request("POST", "/user/ssh-keys",
                                 config::json::WriteCompact(config::json::TextMap{
                                     {"name", "k"}, {"public_key", content}}))},
                .out = "Added SSH key: k ()\n"};
  };
  const Case cases[] = {
      refused("OpenSSH", "/home/user/.ssh/id_ed25519",
              "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
              "-----END OPENSSH PRIVATE KEY-----\n",
              "/home/user/.ssh/id_ed25519.pub"),
      refused("PEM RSA, with CRLF line ends", "id_rsa",
              "-----BEGIN RSA PRIVATE KEY-----\r\nMIIEow\r\n-----END RSA PRIVATE KEY-----\r\n",
              "id_rsa.pub"),
      refused("PEM EC", "ec.pem", "-----BEGIN EC PRIVATE KEY-----\nMHcC\n", "ec.pem.pub"),
      refused("PKCS#8", "key", "-----BEGIN PRIVATE KEY-----\nMC4CAQ\n", "key.pub"),
      refused("encrypted PKCS#8", "key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n",
              "key.pub"),
      refused("SSH2 (RFC 4716)", "key", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nP2/5\n",
              "key.pub"),
      refused("PuTTY, version 3", "C:\\keys\\work.ppk",
              "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\n", "C:\\keys\\work.pub"),
      refused("PuTTY, version 2", "work.ppk", "PuTTY-User-Key-File-2: ssh-rsa\n", "work.pub"),
      refused("after a byte order mark", "key", "\xef\xbb\xbf-----BEGIN OPENSSH PRIVATE KEY-----\n",
              "key.pub"),
      refused("a public key followed by the private one", "both",
              "ssh-ed25519 AAAAC3 me@host\n  -----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n",
              "both.pub"),
      sent("a comment naming a private key", "ssh-ed25519 AAAAC3 -----BEGIN PRIVATE KEY-----\n"),
      sent("a PEM public key", "-----BEGIN PUBLIC KEY-----\nMCow\n-----END PUBLIC KEY-----\n"),
      sent("an SSH2 public key",
           "---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3\n---- END SSH2 PUBLIC KEY ----\n"),
      sent("the words without armour", "PRIVATE KEY\nBEGIN PRIVATE KEY\n"),
  };
  fakes::Check(cases);
}

// The key file is bounded; a key of exactly the bound still goes out.
TEST(SshKeyAdd, ReadsKeyFilesUpToOneMebibyte) {
  const std::string key(1 << 20, 'k');
  const Case cases[] = {
      {.name = "one byte over",
       .args = {"ssh-key", "add", "big", "big.pub"},
       .files = {{"big.pub", key + "k"}},
       .error = "reading key file: read big.pub: file too large (over 1 MiB)"},
      {.name = "at the bound",
       .args = {"ssh-key", "add", "max", "max.pub"},
       .files = {{"max.pub", key}},
       .replies = {{201, R"({"name": "max"})"}},
       .sent = {Request("POST", "/user/ssh-keys", R"({"name":"max","public_key":")" + key + "\"}")},
       .out = "Added SSH key: max ()\n"},
  };
  fakes::Check(cases);
}

TEST(SshKeyDelete, Cases) {
  auto del = [](const std::string& id) { return Request("DELETE", "/user/ssh-keys/" + id); };
  const Case cases[] = {
      {.name = "no content",
       .args = {"ssh-key", "delete", "42"},
       .replies = {{204, ""}},
       .sent = {del("42")},
       .out = "SSH key deleted.\n"},
      {.name = "a body that is not JSON is not read",
       .args = {"ssh-key", "delete", "42"},
       .replies = {{200, "<html>not json"}},
       .sent = {del("42")},
       .out = "SSH key deleted.\n"},
      {.name = "a redirect status without a target counts as success",
       .args = {"ssh-key", "delete", "42"},
       .replies = {{304, ""}},
       .sent = {del("42")},
       .out = "SSH key deleted.\n"},
      {.name = "the identifier goes into the path unescaped",
       .args = {"ssh-key", "delete", "a/b"},
       .replies = {{204, ""}},
       .sent = {del("a/b")},
       .out = "SSH key deleted.\n"},
      {.name = "a flag the command does not have",
       .args = {"ssh-key", "delete", "--force", "7"},
       .error = "unknown flag: --force"},
  };
  fakes::Check(cases);
}

}  // namespace
}  // namespace kavri::cmd
