"""ssh-key list, add and delete as a real process: real key files, closed
output streams, and kavri-sandbox. The handlers' texts and requests are
checked in src/cmd/ssh_key_test.cpp."""

import base64
import hashlib
import json
import os
import struct
import unittest
import urllib.request

import harness
from accountcase import AccountTestCase, SandboxTestCase, api_request, error_report, seen

KEYS = [{"id": "1", "name": "laptop", "key_type": "ssh-ed25519",
         "fingerprint": "SHA256:abc", "created_at": "2024-01-01T00:00:00Z"},
        {"id": "2", "name": "work station", "key_type": "", "fingerprint": "SHA256:defgh"},
        {"id": "3", "name": "ci", "key_type": "ssh-rsa", "fingerprint": ""}]

def ed25519_key(seed, comment):
    """An OpenSSH public key line and its SHA256 fingerprint."""
    def string(data):
        return struct.pack(">I", len(data)) + data
    blob = string(b"ssh-ed25519") + string(hashlib.sha256(seed).digest())
    line = "ssh-ed25519 %s %s" % (base64.b64encode(blob).decode(), comment)
    fingerprint = "SHA256:" + base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip("=")
    return line, fingerprint


class SshKeyCanned(AccountTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.canned()
        self.configure(self.server.url, "tok")

    def key_file(self, content, name="key.pub"):
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_add_sends_the_file_unchanged(self):
        # A real file, read byte for byte: no line-end translation.
        self.server.reply("POST", "/api/v1/user/ssh-keys", status=201,
                          body={"id": "9", "name": "Laptop", "fingerprint": "SHA256:xyz"})
        path = self.key_file(b" ssh-rsa AAAA x\r\n\r\n")
        self.assertRun(self.kavri("ssh-key", "add", "laptop", path),
                       stdout="Added SSH key: Laptop (SHA256:xyz)\n")
        self.assertEqual(seen(self.server), [api_request(
            "POST", "/user/ssh-keys", "tok",
            b'{"name":"laptop","public_key":" ssh-rsa AAAA x\\r\\n\\r\\n"}')])

    def test_add_with_a_relative_path(self):
        self.server.reply("POST", "/api/v1/user/ssh-keys", body={"name": "k"})
        self.key_file(b"key\n", "rel.pub")
        self.assertRun(self.kavri("ssh-key", "add", "k", "rel.pub", cwd=self.home),
                       stdout="Added SSH key: k ()\n")
        self.assertEqual(self.server.requests[0].json(), {"name": "k", "public_key": "key\n"})

    def test_add_errors(self):
        missing = os.path.join(self.home, "missing.pub")
        cases = [
            (missing, "reading key file: " + harness.os_error("missing", missing)),
            (self.home, "reading key file: " + harness.os_error("directory", self.home)),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                self.assertFails(self.kavri("ssh-key", "add", "k", path), "ssh-key add", message)
        self.assertEqual(self.server.requests, [])

    def test_add_refuses_what_is_no_small_regular_file(self):
        big = self.key_file(b"k" * ((1 << 20) + 1), "big.pub")
        self.server.reply("POST", "/api/v1/user/ssh-keys", body={"name": "k"})
        self.assertRun(self.kavri("ssh-key", "add", "k", self.key_file(b"k" * (1 << 20))),
                       stdout="Added SSH key: k ()\n")
        cases = [(big, "file too large (over 1 MiB)")]
        if harness.windows_target():
            cases.append(("NUL", "not a regular file"))
        else:
            # A FIFO without a writer must not hang kavri; a device must not
            # feed it without end.
            fifo = os.path.join(self.home, "fifo.pub")
            os.mkfifo(fifo)
            zero = os.path.join(self.home, "zero.pub")
            os.symlink("/dev/zero", zero)
            cases += [(fifo, "not a regular file"), (zero, "not a regular file"),
                      ("/dev/zero", "not a regular file")]
        for path, reason in cases:
            with self.subTest(path=path):
                self.assertFails(self.kavri("ssh-key", "add", "k", path, timeout=60), "ssh-key add",
                                 "reading key file: read %s: %s" % (path, reason))
        self.assertEqual(len(self.server.requests), 1)  # only the key of exactly 1 MiB


@unittest.skipIf(harness.windows_target(), "POSIX streams")
class SshKeyClosedOutput(AccountTestCase):
    def test_closed_pipe(self):
        server = self.canned()
        self.configure(server.url, "tok")
        server.reply("GET", "/api/v1/user/ssh-keys", body=KEYS)
        server.reply("DELETE", "/api/v1/user/ssh-keys/1", status=204)
        self.assertRun(self.kavri("ssh-key", "list", stdout=self.closed_pipe()),
                       stderr=error_report("ssh-key list", "write /dev/stdout: broken pipe"),
                       status=1)
        self.assertRun(self.kavri("ssh-key", "delete", "1", stdout=self.closed_pipe()))
        self.assertEqual(len(server.requests), 2)


class SshKeySandbox(SandboxTestCase):
    def key_ids(self):
        req = urllib.request.Request(self.sandbox.url + "/api/v1/user/ssh-keys",
                                     headers={"Authorization": "Bearer alice-token"})
        with urllib.request.urlopen(req, timeout=60) as resp:
            return {key["name"]: key["id"] for key in json.load(resp)}

    def test_key_life(self):
        self.login()
        self.assertRun(self.kavri("ssh-key", "list"), stdout="No SSH keys.\n")
        laptop, laptop_fp = ed25519_key(b"1", "me@laptop")
        desk, desk_fp = ed25519_key(b"2", "me@desk")
        for name, line, fingerprint in (("laptop", laptop, laptop_fp), ("desk", desk, desk_fp)):
            path = os.path.join(self.home, name + ".pub")
            with open(path, "w") as f:
                f.write(line + "\n")
            self.assertRun(self.kavri("ssh-key", "add", name, path),
                           stdout="Added SSH key: %s (%s)\n" % (name, fingerprint))
        self.assertFails(self.kavri("ssh-key", "add", "again", path), "ssh-key add",
                         harness.service_error("key is already in use", 409))
        self.assertRun(self.kavri("ssh-key", "list"),
                       stdout="NAME    TYPE         FINGERPRINT\n"
                              "laptop  ssh-ed25519  %s\n"
                              "desk    ssh-ed25519  %s\n" % (laptop_fp, desk_fp))
        self.assertRun(self.kavri("ssh-key", "delete", self.key_ids()["laptop"]),
                       stdout="SSH key deleted.\n")
        self.assertRun(self.kavri("ssh-key", "list"),
                       stdout="NAME  TYPE         FINGERPRINT\ndesk  ssh-ed25519  %s\n" % desk_fp)
        self.assertFails(self.kavri("ssh-key", "delete", "999999"), "ssh-key delete",
                         harness.service_error("SSH key not found: 999999", 404))


if __name__ == "__main__":
    harness.main()
