"""Servers and proxies that misbehave: compressed and oversized bodies,
oversized headers, proxies that are down or want credentials. Whatever they
send, kavri reports nothing as done that was not done, keeps its memory
bounded and names the party at fault."""

import gzip
import os
import socket
import subprocess
import tempfile
import threading

import cannedserver
import harness

# No proxy of the caller's environment may intervene, unless a case sets one.
NO_PROXY = {"NO_PROXY": "", "no_proxy": "", "http_proxy": "", "https_proxy": "",
            "HTTP_PROXY": "", "HTTPS_PROXY": "", "ALL_PROXY": "", "all_proxy": ""}


def report(words, message):
    return harness.error_report(" ".join(words), message)


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HostileTestCase(harness.KavriTestCase):
    def env(self, **extra):
        return super().env(**{**NO_PROXY, **extra})

    def login(self, host):
        cannedserver.write_config(self.config_dir, host, "tok")


class _RawServer:
    """Answers one connection with `head`, then writes `chunk` again and
    again until the client goes away."""

    def __init__(self, head, chunk=b""):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, args=(head, chunk), daemon=True)
        self._thread.start()

    def _serve(self, head, chunk):
        self._listener.settimeout(60)
        try:
            conn, _ = self._listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(60)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    got = conn.recv(4096)
                    if not got:
                        return
                    data += got
                conn.sendall(head)
                while chunk:
                    conn.sendall(chunk)
            except OSError:
                pass

    def close(self):
        self._thread.join(timeout=60)
        self._listener.close()


class Bodies(HostileTestCase):
    def run_measured(self, *args, stdout=subprocess.PIPE):
        """Runs kavri with `args`; returns the result and its peak resident
        memory in KiB (None where the platform's program cannot be measured).
        GNU time starts kavri and reports its figure: a child of this test
        process would inherit the test's own high-water mark, since the
        kernel carries it across fork and exec. `stdout` may be a file to
        take standard output instead of a pipe."""
        if harness.windows_target():
            return self.kavri(*args, stdout=stdout), None
        with tempfile.NamedTemporaryFile(mode="r") as peak:
            cmd = ["/usr/bin/time", "-f", "%M", "-o", peak.name] + harness.launcher() + \
                [harness.program()] + list(args)
            proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=stdout,
                                  stderr=subprocess.PIPE, env=self.env(), timeout=120,
                                  check=False)
            res = harness.Result(proc.stdout or b"", proc.stderr, proc.returncode)
            return res, int(peak.read().split()[-1])

    def test_many_empty_records_stay_within_the_body(self):
        # 10 MB of empty records, three cells each in three bytes of body. The
        # growth of kavri's peak over a list of one record is measured, so
        # that the program's own size (a sanitizer's too) does not count.
        header = b"NAME  VISIBILITY  DESCRIPTION\n"
        row = b"/" + b" " * 17 + b"\n"
        peaks = []
        for records in (1, 3_500_000):
            body = b"[" + b"{}," * (records - 1) + b"{}]"
            with cannedserver.CannedServer() as server:
                self.login(server.url)
                server.reply("GET", "/api/v1/repos", body=body,
                             headers=[("Content-Type", "application/json")])
                output = os.path.join(self.home, "rows")
                with open(output, "wb") as sink:
                    res, peak_kib = self.run_measured("repo", "list", stdout=sink)
            self.assertEqual((res.stderr, res.status), (b"", 0))
            self.assertEqual(os.path.getsize(output), len(header) + records * len(row))
            with open(output, "rb") as rows:
                self.assertEqual(rows.read(len(header) + len(row)), header + row)
            peaks.append(peak_kib)
        if peaks[0] is not None:
            # The body, the table's text (4 bytes a row) and the slack of
            # their growth; far below tens of bytes for each of the cells.
            self.assertLess((peaks[1] - peaks[0]) << 10, 5 * len(body))

    def test_compressed_body_is_not_inflated(self):
        bomb = gzip.compress(bytes(256 << 20), compresslevel=9)
        with cannedserver.CannedServer() as server:
            self.login(server.url)
            server.reply("GET", "/api/v1/repos", body=bomb,
                         headers=[("Content-Type", "application/json"),
                                  ("Content-Encoding", "gzip")])
            res, peak_kib = self.run_measured("repo", "list")
            self.assertEqual((res.stdout, res.status), (b"", 1))
            # The body was kept as sent: the JSON reader fails on its bytes,
            # and the request asked for no compression.
            self.assertTrue(res.stderr.startswith(b"Error: "), res.stderr[:200])
            self.assertLess(len(res.stderr), 4096)
            if peak_kib is not None:
                # Far below the 256 MiB that the body would inflate to.
                self.assertLess(peak_kib, 100 << 10)
            self.assertEqual(server.requests[0].header("Accept-Encoding"), None)

    def test_body_beyond_the_limit(self):
        # Announced, or endless without a length: either ends at 256 MiB.
        heads = [
            (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
             b"Content-Length: 300000000\r\n\r\n", b"[" * 65536),
            (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n", b"10000\r\n" + b"[" * 65536 + b"\r\n"),
        ]
        for head, chunk in heads:
            with self.subTest(head=head):
                server = _RawServer(head, chunk)
                self.addCleanup(server.close)
                self.login(server.url)
                res = self.kavri("repo", "list")
                reasons = ["response body larger than 256 MiB"]
                if harness.windows_target() and b"chunked" in head:
                    # Wine's WinHTTP hands over chunks slowly enough that the
                    # 30 seconds may run out first on a busy machine: bounded
                    # either way. The transport's own tests show the limit.
                    reasons.append("timeout reading response body")
                self.assertIn(res.stderr, [report(("repo", "list"), 'Get "%s/api/v1/repos": %s'
                                                  % (server.url, reason)).encode()
                                           for reason in reasons])
                self.assertEqual((res.stdout, res.status), (b"", 1))


class Headers(HostileTestCase):
    def test_headers_beyond_the_limit(self):
        # One line over the limit, or lines without end: either ends at 100 KiB.
        if harness.windows_target():
            self.skipTest("Wine's WinHTTP sets no limit on response headers")
        status = b"HTTP/1.1 200 OK\r\n"
        cases = [
            (status + b"X-Long: " + b"a" * (100 << 10) + b"\r\n\r\n", b""),
            (status, b"X-More: " + b"b" * 1000 + b"\r\n"),
        ]
        for head, chunk in cases:
            with self.subTest(endless=bool(chunk)):
                server = _RawServer(head, chunk)
                self.addCleanup(server.close)
                self.login(server.url)
                res = self.kavri("repo", "list")
                self.assertRun(res, stderr=report(("repo", "list"), 'Get "%s/api/v1/repos": '
                                                  'response headers larger than 100 KiB'
                                                  % server.url), status=1)


class Proxies(HostileTestCase):
    def run_through(self, variable, proxy, host):
        # Windows has one variable for both spellings.
        self.login(host)
        return self.kavri("repo", "list",
                          env=self.env(**{variable: proxy, variable.upper(): proxy}))

    def test_proxy_that_is_down(self):
        port = closed_port()
        for variable, host in (("http_proxy", "http://service.invalid"),
                               ("https_proxy", "https://service.invalid")):
            with self.subTest(variable=variable):
                res = self.run_through(variable, "http://u:secret@127.0.0.1:%d" % port, host)
                self.assertRun(res, stderr=report(
                    ("repo", "list"), 'Get "%s/api/v1/repos": proxyconnect tcp 127.0.0.1:%d: '
                    'connect: connection refused' % (host, port)), status=1)

    def test_proxy_text_never_shows_its_password(self):
        # A password holding "/", "?", "#" or "@", or a mistyped scheme: the
        # text would send the request elsewhere than the message says, so it
        # is refused, the password hidden, before anything is sent.
        port = closed_port()
        cases = [
            ("http://u:se/cret@127.0.0.1:%d" % port, 'invalid proxy "http://u:***@127.0.0.1:%d"' % port),
            ("http://u:se#cr?et@127.0.0.1:%d" % port,
             'invalid proxy "http://u:***@127.0.0.1:%d"' % port),
            ("http://u:pr0xy:p@ss/w#rd?@cret@127.0.0.1:%d" % port,
             'invalid proxy "http://u:***@127.0.0.1:%d"' % port),
            ("http:/u:secret@127.0.0.1:%d" % port,
             'invalid proxy "http:/u:***@127.0.0.1:%d"' % port),
            ("http//u:secret@127.0.0.1:%d" % port,
             'invalid proxy "http//u:***@127.0.0.1:%d"' % port),
            (" http://u:secret@127.0.0.1:%d" % port,
             'invalid proxy " http://u:***@127.0.0.1:%d"' % port),
        ]
        for proxy, reason in cases:
            with self.subTest(proxy=proxy):
                res = self.run_through("http_proxy", proxy, "http://service.invalid")
                self.assertRun(res, stderr=report(
                    ("repo", "list"), 'Get "http://service.invalid/api/v1/repos": ' + reason),
                    status=1)
                self.assertNotIn(b"cret", res.stderr)

    def test_proxy_that_wants_credentials(self):
        # WinHTTP names the default port in the target it asks a proxy for.
        for variable, host, requests in (
                ("http_proxy", "http://service.invalid",
                 [("GET", "http://service.invalid/api/v1/repos"),
                  ("GET", "http://service.invalid:80/api/v1/repos")]),
                ("https_proxy", "https://service.invalid", [("CONNECT", "service.invalid:443")])):
            with self.subTest(variable=variable), cannedserver.CannedServer() as proxy:
                for request in requests:
                    proxy.reply(*request, status=407, body={"error": "who are you"},
                                headers=[("Proxy-Authenticate", 'Basic realm="p"')])
                address = proxy.url[len("http://"):]
                res = self.run_through(variable, proxy.url, host)
                self.assertRun(res, stderr=report(
                    ("repo", "list"), 'Get "%s/api/v1/repos": proxy %s requires authentication '
                    '(HTTP 407)' % (host, address)), status=1)
                self.assertEqual(len(proxy.requests), 1)
                self.assertIn((proxy.requests[0].method, proxy.requests[0].path), requests)


class Ipv4Spellings(HostileTestCase):
    """Hosts and no_proxy entries compare as text only in the one spelling
    of an IPv4 address; any other is refused before anything is sent."""

    def test_host_in_another_spelling(self):
        with cannedserver.CannedServer() as server:
            port = server.url.rsplit(":", 1)[1]
            for host, dotted in (("0x7f.1", "127.0.0.1"), ("127.0.0.010", "127.0.0.8"),
                                 ("2130706433", "127.0.0.1"), ("017700000001", "127.0.0.1")):
                with self.subTest(host=host):
                    url = "http://%s:%s" % (host, port)
                    self.login(url)
                    res = self.kavri("repo", "list")
                    self.assertRun(res, stderr=report(
                        ("repo", "list"), 'parse "%s/api/v1/repos": IPv4 address "%s" must be '
                        'written as %s' % (url, host, dotted)), status=1)
            self.assertEqual(server.requests, [])

    def test_no_proxy_entry_in_another_spelling(self):
        # Read as text, "0x7f.1" would match nothing and the request would
        # go through the proxy that the user meant to bypass.
        with cannedserver.CannedServer() as server, cannedserver.CannedServer() as proxy:
            self.login(server.url)
            for entry, dotted in (("0x7f.1", "127.0.0.1"), ("127.000.000.001", "127.0.0.1")):
                with self.subTest(entry=entry):
                    res = self.kavri("repo", "list", env=self.env(
                        http_proxy=proxy.url, HTTP_PROXY=proxy.url,
                        no_proxy="example.test," + entry, NO_PROXY="example.test," + entry))
                    self.assertRun(res, stderr=report(
                        ("repo", "list"), 'Get "%s/api/v1/repos": no_proxy: IPv4 address "%s" '
                        'must be written as %s' % (server.url, entry, dotted)), status=1)
            # The one spelling bypasses the proxy.
            server.reply("GET", "/api/v1/repos", body=[])
            res = self.kavri("repo", "list", env=self.env(
                http_proxy=proxy.url, HTTP_PROXY=proxy.url,
                no_proxy="127.0.0.1", NO_PROXY="127.0.0.1"))
            self.assertRun(res, stdout="No repositories.\n")
            self.assertEqual(proxy.requests, [])
            self.assertEqual(server.summary(), [("GET", "/api/v1/repos", b"")])


if __name__ == "__main__":
    harness.main()
