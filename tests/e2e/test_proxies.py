"""Both programs behind proxies that log what they are sent: the tunnel to an
https service carries nothing of the service's (no token, no other request
header), a refused tunnel gets the proxy's own message, the proxy URL's
credentials reach the proxy and only it, a proxy's endless answer is
bounded; and the same through a real proxy (squid) with Basic sign-in."""

import ctypes
import http.server
import itertools
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cannedserver
import harness

NO_PROXY = {"NO_PROXY": "", "no_proxy": "", "http_proxy": "", "https_proxy": "",
            "HTTP_PROXY": "", "HTTPS_PROXY": "", "ALL_PROXY": "", "all_proxy": ""}
TOKEN = "tok-secret-4242"
# "u:p w" as the proxy URL writes it, and as Basic sends it.
PROXY_USER = "u:p%20w"
PROXY_BASIC = "Basic dTpwIHc="


def report(message, host):
    return harness.error_report("repo list", 'Get "%s/api/v1/repos": %s' % (host, message))


def _read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


class LoggingProxy:
    """An HTTP proxy on loopback that records every request head it gets.
    `answer(head)` gives the reply to each: bytes are sent as they are (the
    connection kept for a 407 only); None opens a tunnel to 127.0.0.1 at the
    target's port, or answers a plain request 200 with "[]"."""

    def __init__(self, answer=None):
        self.answer = answer or (lambda head: None)
        self.heads = []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(8)
        self.address = "127.0.0.1:%d" % self._sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self._sock.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            while True:
                head, rest = _read_head(conn)
                if head is None:
                    return
                self.heads.append(head)
                reply = self.answer(head)
                if reply is None and not head.startswith("CONNECT "):
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]")
                    continue
                if reply is not None:
                    conn.sendall(reply)
                    if b" 407 " in reply.split(b"\r\n")[0] and b"Connection: close" not in reply:
                        continue
                    return
                port = int(head.split()[1].rsplit(":", 1)[1])
                with socket.create_connection(("127.0.0.1", port)) as up:
                    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    if rest:
                        up.sendall(rest)
                    _pipe(conn, up)
                return

    def connects(self):
        return [h for h in self.heads if h.startswith("CONNECT ")]


def _pipe(a, b):
    def one_way(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=one_way, args=(b, a), daemon=True)
    t.start()
    one_way(a, b)
    t.join(10)


def wants_basic(head):
    """The answer of a proxy that takes the test's Basic credentials only."""
    if ("Proxy-Authorization: %s" % PROXY_BASIC) in head:
        return None
    return b"HTTP/1.1 407 Sign in\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n"


def header_names(head):
    return [line.split(":", 1)[0].lower() for line in head.split("\r\n")[1:]]


class _Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = []

    def do_GET(self):
        _Service.seen.append(dict(self.headers))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"[]")

    def log_message(self, *args):
        pass


@harness.requires("openssl")
class Tunnels(harness.KavriTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.certs = tempfile.TemporaryDirectory(prefix="kavri-proxy-")
        cls.cert = os.path.join(cls.certs.name, "service.pem")
        key = os.path.join(cls.certs.name, "service.key")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-keyout", key, "-out", cls.cert], check=True, capture_output=True)
        if harness.windows_target():
            tools = os.path.join(harness.build_dir(), "tools")
            harness.run(["Z:" + os.path.abspath(cls.cert).replace("/", "\\")], os.environ,
                        executable=os.path.join(tools, "trustcert.exe"))
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Service)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cls.cert, key)
        cls.server.socket = context.wrap_socket(cls.server.socket, server_side=True)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        # Wine matches no IP address in a certificate: the name it is.
        cls.host = "https://localhost:%d" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.certs.cleanup()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        _Service.seen.clear()
        cannedserver.write_config(self.config_dir, self.host, TOKEN)

    def through(self, proxy_url, **extra):
        env = self.env(**{**NO_PROXY, "https_proxy": proxy_url, "HTTPS_PROXY": proxy_url,
                          "SSL_CERT_FILE": self.cert, **extra})
        return self.kavri("repo", "list", env=env)

    def proxy(self, answer=None):
        proxy = LoggingProxy(answer)
        self.addCleanup(proxy.close)
        return proxy

    def assertCleanTunnels(self, proxy):
        self.assertTrue(proxy.connects())
        for head in proxy.connects():
            self.assertNotIn(TOKEN, head)
            self.assertEqual(
                [n for n in header_names(head)
                 if n not in ("host", "user-agent", "proxy-authorization", "proxy-connection")],
                [], head)

    def test_the_token_goes_through_the_tunnel_only(self):
        # The proxy wants the URL's credentials, which both programs send.
        proxy = self.proxy(wants_basic)
        res = self.through("http://%s@%s" % (PROXY_USER, proxy.address))
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertCleanTunnels(proxy)
        self.assertIn("Proxy-Authorization: " + PROXY_BASIC, proxy.connects()[-1])
        # The service got the token, and nothing meant for the proxy.
        self.assertEqual(len(_Service.seen), 1)
        seen = {k.lower(): v for k, v in _Service.seen[0].items()}
        self.assertIn(TOKEN, seen.get("authorization", ""))
        self.assertNotIn("proxy-authorization", seen)

    def test_refused_tunnels(self):
        cases = [
            (b"HTTP/1.1 407 Sign in\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
             b"Content-Length: 0\r\n\r\n", "proxy %s requires authentication (HTTP 407)"),
            (b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
             "proxy %s refused the connection (HTTP 403)"),
            (b"HTTP/1.1 407 Sign in\r\nProxy-Authenticate: Negotiate\r\n"
             b"Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n",
             "proxy %s requires authentication (HTTP 407)"),
        ]
        # Without credentials, and with credentials that the proxy refuses.
        for (reply, message), user in itertools.product(cases, ("", PROXY_USER + "@")):
            with self.subTest(reply=reply.split(b"\r\n")[0], user=user):
                proxy = self.proxy(lambda head, reply=reply: reply)
                res = self.through("http://" + user + proxy.address)
                self.assertRun(res, stderr=report(message % proxy.address, self.host), status=1)
                self.assertCleanTunnels(proxy)
                self.assertEqual(_Service.seen, [])

    def test_endless_answer_to_a_tunnel_request(self):
        def endless(head):
            return b"HTTP/1.1 200 OK\r\n" + b"X-More: " + b"b" * (120 << 10) + b"\r\n\r\n"
        proxy = self.proxy(endless)
        res = self.through("http://" + proxy.address)
        self.assertEqual((res.stdout, res.status), (b"", 1))
        self.assertEqual(_Service.seen, [])
        # libcurl ends it at its own limit of the same size, in its own words.
        if harness.windows_target():
            self.assertRun(res, stderr=report("response headers larger than 100 KiB", self.host),
                           status=1)


class PlainThroughProxy(harness.KavriTestCase):
    def test_credentials_reach_the_proxy(self):
        # An http service is reached through the proxy itself, which gets
        # the request whole and the URL's credentials with it.
        proxy = LoggingProxy(wants_basic)
        self.addCleanup(proxy.close)
        host = "http://service.invalid"
        cannedserver.write_config(self.config_dir, host, TOKEN)
        url = "http://%s@%s" % (PROXY_USER, proxy.address)
        res = self.kavri("repo", "list", env=self.env(**{**NO_PROXY, "http_proxy": url}))
        self.assertEqual((res.status, res.stderr), (0, b""))
        heads = [h for h in proxy.heads if h.startswith("GET ")]
        self.assertTrue(heads)
        self.assertIn("Proxy-Authorization: " + PROXY_BASIC, heads[-1])


SQUID_CONF = """
http_port 127.0.0.1:{port}
pid_filename {dir}/squid.pid
cache_log {dir}/cache.log
access_log stdio:{dir}/access.log
logformat headers %>rm %ru auth=%{{Authorization}}>h
access_log stdio:{dir}/headers.log headers
cache deny all
cache_mem 8 MB
coredump_dir {dir}
auth_param {scheme} program {helper} {dir}/passwd
auth_param {scheme} realm kavri
acl signed proxy_auth REQUIRED
acl local_ports port 1-65535
http_access allow localhost signed
http_access deny all
shutdown_lifetime 0 seconds
"""


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@harness.requires("openssl", "squid")
class Squid(Tunnels):
    """The same tunnel through Debian's squid with Basic sign-in."""

    scheme = "basic"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.squid_dir = tempfile.mkdtemp(prefix="kavri-squid-")
        os.chmod(cls.squid_dir, 0o777)
        with open(os.path.join(cls.squid_dir, "passwd"), "w") as f:
            if cls.scheme == "digest":
                f.write("u:p w\n")
            else:
                hashed = subprocess.run(["openssl", "passwd", "-apr1", "p w"], check=True,
                                        capture_output=True, text=True).stdout.strip()
                f.write("u:%s\n" % hashed)
        helper = "/usr/lib/squid/%s" % ("digest_file_auth" if cls.scheme == "digest"
                                        else "basic_ncsa_auth")
        cls.squid_port = _free_port()
        conf = os.path.join(cls.squid_dir, "squid.conf")
        with open(conf, "w") as f:
            f.write(SQUID_CONF.format(port=cls.squid_port, dir=cls.squid_dir, helper=helper,
                                      scheme=cls.scheme))
        squid = shutil.which("squid")
        cls.squid = subprocess.Popen([squid, "-N", "-f", conf], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", cls.squid_port), 1).close()
                break
            except OSError:
                if cls.squid.poll() is not None:
                    break
                time.sleep(0.1)
        else:
            cls.tearDownClass()
            raise unittest.SkipTest("squid did not start")

    @classmethod
    def tearDownClass(cls):
        cls.squid.terminate()
        cls.squid.wait(30)
        shutil.rmtree(cls.squid_dir, ignore_errors=True)
        super().tearDownClass()

    test_refused_tunnels = None
    test_endless_answer_to_a_tunnel_request = None

    def test_the_token_goes_through_the_tunnel_only(self):
        address = "127.0.0.1:%d" % self.squid_port
        res = self.through("http://%s@%s" % (PROXY_USER, address))
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual(len(_Service.seen), 1)
        with open(os.path.join(self.squid_dir, "headers.log")) as f:
            log = f.read()
        self.assertIn("CONNECT", log)
        self.assertNotIn(TOKEN, log)
        # Without credentials squid's 407 gives the proxy's message.
        res = self.through("http://" + address)
        self.assertRun(res, stderr=report("proxy %s requires authentication (HTTP 407)"
                                          % address, self.host), status=1)


@harness.requires("openssl", "squid")
class SquidDigest(Squid):
    """squid with Digest sign-in: libcurl answers it with the URL's
    credentials; the Windows program sends Basic only, which it refuses."""

    scheme = "digest"

    def test_the_token_goes_through_the_tunnel_only(self):
        address = "127.0.0.1:%d" % self.squid_port
        res = self.through("http://%s@%s" % (PROXY_USER, address))
        if harness.windows_target():
            self.assertRun(res, stderr=report("proxy %s requires authentication (HTTP 407)"
                                              % address, self.host), status=1)
            self.assertEqual(_Service.seen, [])
        else:
            self.assertEqual((res.status, res.stderr), (0, b""))
            self.assertEqual(len(_Service.seen), 1)
        with open(os.path.join(self.squid_dir, "headers.log")) as f:
            self.assertNotIn(TOKEN, f.read())


@harness.requires("openssl")
class OptionalClientCertificate(Tunnels):
    """A service (or a TLS-inspecting proxy) that asks for a client
    certificate it does not require: both programs go on without one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.shutdown()
        cls.server.server_close()
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Service)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cls.cert, os.path.join(cls.certs.name, "service.key"))
        context.verify_mode = ssl.CERT_OPTIONAL
        context.load_verify_locations(cls.cert)
        cls.server.socket = context.wrap_socket(cls.server.socket, server_side=True)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.host = "https://localhost:%d" % cls.server.server_address[1]

    test_refused_tunnels = None
    test_endless_answer_to_a_tunnel_request = None
    test_the_token_goes_through_the_tunnel_only = None

    def test_goes_on_without_a_certificate(self):
        env = self.env(**{**NO_PROXY, "SSL_CERT_FILE": self.cert})
        res = self.kavri("repo", "list", env=env)
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual(len(_Service.seen), 1)
        # And through a proxy's tunnel.
        proxy = self.proxy()
        res = self.through("http://" + proxy.address)
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual(len(_Service.seen), 2)


def _private_hosts(hosts_file):
    """For preexec_fn: the child sees `hosts_file` as /etc/hosts, in a mount
    namespace of its own."""
    def enter():
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
            raise OSError(ctypes.get_errno(), "unshare")
        if libc.mount(None, b"/", None, 0x4000 | 0x40000, None) != 0:  # MS_REC | MS_PRIVATE
            raise OSError(ctypes.get_errno(), "mount private")
        if libc.mount(hosts_file.encode(), b"/etc/hosts", None, 0x1000, None) != 0:  # MS_BIND
            raise OSError(ctypes.get_errno(), "bind /etc/hosts")
    return enter


def _can_bind_hosts():
    try:
        subprocess.run(["unshare", "-m", "true"], check=True, capture_output=True)
        return True
    except (OSError, subprocess.CalledProcessError):
        return False


@unittest.skipUnless(sys.platform.startswith("linux") and _can_bind_hosts(),
                     "needs a mount namespace of its own (root)")
class AddressFallback(harness.KavriTestCase):
    def test_an_address_that_drops_connections_gives_way(self):
        # "multi.test" is 127.0.0.1, where connections go unanswered (a full
        # backlog drops them), then 127.0.0.2, where the service is.
        service = cannedserver.CannedServer(host="127.0.0.2")
        service.start()
        self.addCleanup(service.stop)
        service.reply("GET", "/api/v1/repos", body=[])
        port = int(service.url.rsplit(":", 1)[1])
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", port))
        silent.listen(0)
        for _ in range(4):
            c = socket.socket()
            self.addCleanup(c.close)
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", port))
        hosts = os.path.join(self.home, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.2 multi.test\n127.0.0.1 multi.test\n")
        host = "http://multi.test:%d" % port
        cannedserver.write_config(self.config_dir, host, TOKEN)
        res = self.kavri("repo", "list", env=self.env(**NO_PROXY),
                         preexec_fn=_private_hosts(hosts))
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual([r.path for r in service.requests], ["/api/v1/repos"])


def connection_settings(flags, proxy="", bypass="", script=""):
    """The DefaultConnectionSettings record that Windows keeps for the user's
    proxy settings: flags (1 direct, 2 manual proxy, 4 setup script, 8
    automatic detection), then the proxy, its exceptions and the script's
    address, each after its length."""
    def text(value):
        data = value.encode("ascii")
        return struct.pack("<I", len(data)) + data
    return (struct.pack("<III", 0x46, 1, flags) + text(proxy) + text(bypass) + text(script)
            + b"\0" * 32)


class PrivatePrefix:
    """A Wine prefix of one test's own, sharing the files of the build's
    prefix, with `settings` as the user's proxy settings; its own server is
    stopped on close()."""

    def __init__(self, settings):
        self._dir = tempfile.mkdtemp(prefix="kavri-prefix-")
        self.path = os.path.join(self._dir, "prefix")
        shared = os.environ["WINEPREFIX"]
        subprocess.run(["cp", "-al", shared, self.path], check=True)
        for name in ("user.reg", "system.reg", "userdef.reg"):
            target = os.path.join(self.path, name)
            if os.path.exists(target):
                os.remove(target)
                shutil.copyfile(os.path.join(shared, name), target)
        with open(os.path.join(self.path, "user.reg"), "a", encoding="ascii") as f:
            f.write("\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Internet Settings"
                    "\\\\Connections] 1700000000\n\"DefaultConnectionSettings\"=hex:%s\n"
                    % ",".join("%02x" % b for b in settings))

    def close(self):
        subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": self.path},
                       capture_output=True)
        shutil.rmtree(self._dir, ignore_errors=True)


class _Pac(http.server.BaseHTTPRequestHandler):
    script = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(self.script)))
        self.end_headers()
        self.wfile.write(self.script)

    def log_message(self, *args):
        pass


@unittest.skipUnless(harness.windows_target(), "the system's proxy settings are read on Windows")
class SystemSettings(harness.KavriTestCase):
    """The user's settings, as Windows keeps them, in a prefix of the test's
    own; the service speaks http, so the proxy sees each request whole."""

    def setUp(self):
        super().setUp()
        self.service = cannedserver.CannedServer()
        self.service.start()
        self.addCleanup(self.service.stop)
        self.service.reply("GET", "/api/v1/repos", body=[])
        self.proxy = LoggingProxy()
        self.addCleanup(self.proxy.close)

    def run_with(self, settings, host=None):
        prefix = PrivatePrefix(settings)
        self.addCleanup(prefix.close)
        host = host or self.service.url
        cannedserver.write_config(self.config_dir, host, TOKEN)
        return self.kavri("repo", "list", env=self.env(**{**NO_PROXY, "WINEPREFIX": prefix.path}))

    def through_proxy(self):
        return [h.split("\r\n")[0] for h in self.proxy.heads]

    def test_manual_proxy_and_its_exceptions(self):
        port = self.service.url.rsplit(":", 1)[1]
        cases = [
            ("manual", "", self.service.url, True),
            ("exception by host", "127.0.0.1", self.service.url, False),
            ("exception by wildcard", "*.0.0.1;other.test", self.service.url, False),
            ("<local>: a name without a dot", "<local>", "http://localhost:" + port, False),
            ("<local>: not an address", "<local>", self.service.url, True),
        ]
        for name, bypass, host, proxied in cases:
            with self.subTest(name):
                self.proxy.heads.clear()
                before = len(self.service.requests)
                res = self.run_with(connection_settings(3, self.proxy.address, bypass), host)
                self.assertEqual((res.status, res.stderr), (0, b""))
                self.assertEqual(bool(self.through_proxy()), proxied, self.through_proxy())
                self.assertEqual(len(self.service.requests), before + (0 if proxied else 1))

    def test_setup_script(self):
        pac = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Pac)
        threading.Thread(target=pac.serve_forever, daemon=True).start()
        self.addCleanup(pac.server_close)
        self.addCleanup(pac.shutdown)
        script_url = "http://127.0.0.1:%d/proxy.pac" % pac.server_address[1]
        closed = _free_port()
        _Pac.script = (b'function FindProxyForURL(url, host) { return "PROXY %s; DIRECT"; }'
                       % self.proxy.address.encode())
        res = self.run_with(connection_settings(5, script=script_url))
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual(len(self.through_proxy()), 1)
        # A proxy of the script that is down: the message says where it came from.
        _Pac.script = (b'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }'
                       % closed)
        res = self.run_with(connection_settings(5, script=script_url))
        self.assertRun(res, stderr=report(
            "proxyconnect tcp 127.0.0.1:%d: connect: connection refused "
            "(proxy from the setup script)" % closed, self.service.url), status=1)
        # A script that cannot be fetched: the manual proxy, as browsers do.
        res = self.run_with(connection_settings(7, self.proxy.address,
                                                script="http://127.0.0.1:%d/none.pac" % closed))
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual(len(self.through_proxy()), 2)

    def test_detection_that_finds_nothing(self):
        # Nothing answers for "wpad" here: direct, as browsers do, or the
        # manual proxy when there is one.
        res = self.run_with(connection_settings(9))
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual(self.through_proxy(), [])
        res = self.run_with(connection_settings(11, self.proxy.address))
        self.assertEqual((res.status, res.stderr), (0, b""))
        self.assertEqual(len(self.through_proxy()), 1)

    def test_manual_proxy_that_is_down(self):
        closed = _free_port()
        res = self.run_with(connection_settings(3, "127.0.0.1:%d" % closed))
        self.assertRun(res, stderr=report(
            "proxyconnect tcp 127.0.0.1:%d: connect: connection refused "
            "(proxy from the system settings)" % closed, self.service.url), status=1)


if __name__ == "__main__":
    harness.main()
