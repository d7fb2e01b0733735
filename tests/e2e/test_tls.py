"""HTTPS through the program's own OpenSSL (the POSIX builds): the bundled
service with a certificate that kavri is told to trust through SSL_CERT_FILE
or SSL_CERT_DIR, and the refusals when it is not, or names another host.

The Windows program trusts its system's store instead (test_windows.py)."""

import os
import subprocess
import tempfile
import unittest

import cannedserver
import harness
from accountcase import AccountTestCase


def make_certificate(directory, name, alt_names):
    """A self-signed certificate for `alt_names`; returns (cert, key)."""
    cert, key = (os.path.join(directory, name + suffix) for suffix in (".pem", ".key"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=kavri test", "-addext",
                    "subjectAltName=" + alt_names], check=True, capture_output=True)
    return cert, key


def hashed_directory(directory, cert):
    """A directory in OpenSSL's hashed form holding `cert` alone."""
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cert],
                                  check=True, capture_output=True, text=True).stdout.strip()
    os.makedirs(directory)
    os.symlink(cert, os.path.join(directory, subject_hash + ".0"))
    return directory


@unittest.skipIf(harness.windows_target(), "the Windows program verifies through WinHTTP")
@harness.requires("openssl")
class Https(AccountTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.certs = tempfile.TemporaryDirectory(prefix="kavri-tls-")
        where = cls.certs.name
        # The service's certificate names its address only, not "localhost".
        cls.cert, key = make_certificate(where, "service", "IP:127.0.0.1")
        cls.other, _ = make_certificate(where, "other", "IP:127.0.0.1")
        cls.cert_dir = hashed_directory(os.path.join(where, "hashed"), cls.cert)
        cls.sandbox = cannedserver.Sandbox({"alice-token": "alice"}, "--no-git", "--cert",
                                           cls.cert, "--key", key).start()

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        cls.certs.cleanup()
        super().tearDownClass()

    def status(self, url, **trust):
        self.configure(url, "alice-token")
        env = self.env(**trust)
        for name in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
            if name not in trust:
                env.pop(name, None)
        return self.kavri("auth", "status", env=env)

    def test_trusted_certificate(self):
        url = self.sandbox.url
        self.assertTrue(url.startswith("https://127.0.0.1:"), url)
        for trust in ({"SSL_CERT_FILE": self.cert}, {"SSL_CERT_DIR": self.cert_dir}):
            with self.subTest(trust=trust):
                self.assertRun(self.status(url, **trust),
                               stdout="Logged in to %s as alice\n" % url)

    def test_refused_certificates(self):
        port = self.sandbox.url.rsplit(":", 1)[1]
        for url, trust, reason in (
                (self.sandbox.url, {"SSL_CERT_FILE": self.other}, "self-signed certificate"),
                ("https://localhost:" + port, {"SSL_CERT_FILE": self.cert},
                 "certificate is not valid for localhost")):
            with self.subTest(url=url, reason=reason):
                # auth status reports the failed check of the token and
                # succeeds itself.
                self.assertRun(self.status(url, **trust), stdout=(
                    'Token invalid: Get "%s/api/v1/user": tls: failed to verify certificate: %s\n'
                    % (url, reason)))

    def test_openssl_configuration_that_would_block(self):
        # OpenSSL opens its configuration with a blocking call before any
        # deadline runs: a FIFO there, or included from there, is refused.
        url = self.sandbox.url
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "fifo.cnf")
            os.mkfifo(fifo)
            including = os.path.join(tmp, "openssl.cnf")
            with open(including, "w") as f:
                f.write("openssl_conf = init\n.include %s\n" % fifo)
            for conf in (fifo, including):
                with self.subTest(conf=conf):
                    self.assertRun(
                        self.status(url, SSL_CERT_FILE=self.cert, OPENSSL_CONF=conf),
                        stdout='Token invalid: Get "%s/api/v1/user": OPENSSL_CONF: read %s: '
                               "not a regular file\n" % (url, fifo))


if __name__ == "__main__":
    harness.main()
