"""Behaviour of the Windows program only: the Explorer guard, the lookup of
git for repo clone, and HTTPS through WinHTTP with a certificate trusted in
the Wine prefix's root store."""

import http.server
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import harness

GUARD = "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n"


def windows_path(path):
    """A Linux path as the Windows program sees it through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def launcher_program():
    """The explorer.exe stand-in of the build."""
    return os.environ.get("KAVRI_EXPLORER") or os.path.join(
        harness.build_dir(), "shell", "explorer.exe")


def test_tool(name):
    """A test helper program of the build (build-windows/tools)."""
    return os.path.join(harness.build_dir(), "tools", name)


@unittest.skipUnless(harness.windows_target(), "the Explorer guard exists on Windows only")
class ExplorerGuard(harness.KavriTestCase):
    def start_from(self, launcher, *args):
        """Runs kavri as the child of `launcher`; returns the result and the
        seconds it took."""
        started = time.monotonic()
        res = self.kavri(windows_path(harness.program()), *args, executable=launcher)
        return res, time.monotonic() - started

    def test_started_from_the_desktop_shell(self):
        # The guard comes before anything else, whatever the arguments.
        for args in ([], ["--help"], ["repo", "bogus", "--nope"]):
            with self.subTest(args=args):
                res, seconds = self.start_from(launcher_program(), *args)
                self.assertRun(res, stderr=GUARD, status=1)
                self.assertGreaterEqual(seconds, 4.9)

    def test_other_parents_get_no_guard(self):
        # The name is compared exactly: "Explorer.exe" is another program.
        renamed = os.path.join(self.home, "Explorer.exe")
        shutil.copy(launcher_program(), renamed)
        res, _ = self.start_from(renamed, "bogus")
        self.assertRun(res, stderr='Error: unknown command "bogus" for "kavri"\n'
                       "Run 'kavri --help' for usage.\n", status=1)


@unittest.skipUnless(harness.windows_target(), "the Windows search path")
class CloneFindsGit(harness.KavriTestCase):
    """The Linux git cannot run under Wine: a stand-in git.exe (the fetch
    helper, which complains about its arguments and exits with 2) shows
    whether and how git was started."""

    def plant(self, directory):
        os.makedirs(directory, exist_ok=True)
        shutil.copy(test_tool("fetch.exe"), os.path.join(directory, "git.exe"))

    def test_git_in_the_current_directory_never_runs(self):
        here = os.path.join(self.home, "work")
        self.plant(here)
        res = self.kavri("repo", "clone", "o/r", cwd=here, env=self.env(WINEPATH=""))
        self.assertEqual(res.stdout, b"")
        self.assertTrue(res.stderr.startswith(
            b'Error: exec: "git": executable file not found in %PATH%\nUsage:\n'), res.stderr)
        self.assertEqual(res.status, 1)

    def test_git_on_the_path_runs_with_inherited_streams(self):
        bin_dir = os.path.join(self.home, "bin")
        self.plant(bin_dir)
        res = self.kavri("repo", "clone", "o/r", env=self.env(WINEPATH=windows_path(bin_dir)))
        self.assertTrue(res.stderr.startswith(
            b"usage: fetch URL\nError: exit status 2\nUsage:\n"), res.stderr)
        self.assertEqual(res.status, 1)


class _Secret(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"secret"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def _https_server(cert_dir, name):
    """An HTTPS server on loopback with the certificate `name` from
    `cert_dir`, already listening; serves in a thread."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Secret)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(cert_dir, name + ".pem"),
                            os.path.join(cert_dir, name + ".key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@unittest.skipUnless(harness.windows_target(), "WinHTTP exists on Windows only")
class Https(harness.KavriTestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("openssl") is None:
            raise unittest.SkipTest("needs the openssl program")
        cls.certs = tempfile.TemporaryDirectory(prefix="kavri-certs-")
        for name in ("trusted", "untrusted"):
            subprocess.run(
                ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                 "-keyout", os.path.join(cls.certs.name, name + ".key"),
                 "-out", os.path.join(cls.certs.name, name + ".pem")],
                check=True, capture_output=True)
        # Only the prefix's root store learns the certificate.
        harness.run([windows_path(os.path.join(cls.certs.name, "trusted.pem"))], os.environ,
                    executable=test_tool("trustcert.exe"))
        cls.servers = {name: _https_server(cls.certs.name, name)
                       for name in ("trusted", "untrusted")}

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.shutdown()
            server.server_close()
        cls.certs.cleanup()

    def fetch(self, url):
        return self.kavri(url, executable=test_tool("fetch.exe"))

    def url(self, server, host="localhost"):
        return "https://%s:%d/x" % (host, self.servers[server].server_address[1])

    def test_trusted_certificate(self):
        self.assertRun(self.fetch(self.url("trusted")), stdout="200\nsecret")

    def test_unverified_certificates_end_the_exchange(self):
        # Another issuer, and the right certificate for another name (Wine
        # matches no IP address, and the certificate names none).
        for url in (self.url("untrusted"), self.url("trusted", "127.0.0.1")):
            with self.subTest(url=url):
                res = self.fetch(url)
                self.assertEqual((res.stdout, res.status), (b"", 1))
                self.assertTrue(res.stderr.startswith(
                    ('Get "%s": tls: failed to verify certificate: ' % url).encode()), res.stderr)


if __name__ == "__main__":
    harness.main()
