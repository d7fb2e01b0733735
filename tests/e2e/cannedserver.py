"""A programmable HTTP server on loopback for the end-to-end tests.

Each reply is programmed for a method and a raw request target (the path as
sent, query included); every request that arrives is recorded with its
method, target, headers and body, so that a test can compare the exact
request that kavri sent.

    with cannedserver.CannedServer() as server:
        server.reply("GET", "/api/v1/user", body={"username": "alice"})
        ... run kavri with server.url as its host ...
        self.assertEqual(server.requests, [...])

A request with no programmed reply gets 599 and an "error" naming it, so a
stray request shows up in the command's output as well as in the records.

Sandbox runs kavri-sandbox, the stand-in of the whole service, as a child
process: KAVRI_SANDBOX names the program, else the kavri-sandbox next to the
kavri under test (KAVRI_DEFAULT_BIN, set by ctest), else build/kavri-sandbox.
"""

import dataclasses
import http.server
import json
import os
import pathlib
import select
import socket
import subprocess
import threading
import urllib.parse


@dataclasses.dataclass(frozen=True)
class Request:
    method: str
    path: str
    headers: tuple  # (name, value) pairs in the order received
    body: bytes

    def header(self, name):
        """The value of header `name` (any letter case), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def json(self):
        return json.loads(self.body)


@dataclasses.dataclass(frozen=True)
class Reply:
    status: int = 200
    body: bytes = b""
    headers: tuple = (("Content-Type", "application/json"),)


def _body_bytes(body):
    if body is None:
        return b""
    if isinstance(body, bytes):
        return body
    if isinstance(body, str):
        return body.encode("utf-8")
    return json.dumps(body).encode("utf-8")


class _QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is no failure of the server


def normalised(target):
    """`target` as a reverse proxy that normalises paths passes it on: the
    path percent-decoded ("%2e", "%2f" included), then its "." and ".."
    segments resolved; the query is kept."""
    path, sep, query = target.partition("?")
    segments = urllib.parse.unquote(path).split("/")[1:]
    out = []
    for i, segment in enumerate(segments):
        last = i == len(segments) - 1
        if segment == "..":
            if out:
                out.pop()
        elif segment != ".":
            out.append(segment)
            continue
        if last:
            out.append("")
    return "/" + "/".join(out) + sep + query


class CannedServer:
    """An HTTP/1.1 server on 127.0.0.1 (or the loopback address `host`, "::1"
    for IPv6) with a port chosen by the system, serving in a background
    thread from start() (or `with`) to stop(). With `normalise`, replies are
    looked up by the normalised() target, as behind a reverse proxy;
    requests are still recorded as sent."""

    def __init__(self, normalise=False, host="127.0.0.1"):
        self._host = host
        self._normalise = normalise
        self._lock = threading.Lock()
        self._replies = {}
        self._requests = []
        self._httpd = None
        self._thread = None

    # Programming.

    def reply(self, method, path, status=200, body=None, headers=None):
        """Answers `method` `path` with `status` and `body` (bytes or str as
        they are; any other value as JSON; None as an empty body)."""
        reply = Reply(status, _body_bytes(body))
        if headers is not None:
            reply = dataclasses.replace(reply, headers=tuple(headers))
        with self._lock:
            self._replies[(method, path)] = reply

    # Results.

    @property
    def url(self):
        """The base URL, "http://127.0.0.1:PORT", without a trailing slash."""
        host = "[%s]" % self._host if ":" in self._host else self._host
        return "http://%s:%d" % (host, self._httpd.server_address[1])

    @property
    def requests(self):
        """The requests received so far, in order."""
        with self._lock:
            return list(self._requests)

    def summary(self):
        """(method, path, body) of each request received, for short checks."""
        return [(r.method, r.path, r.body) for r in self.requests]

    # Lifecycle.

    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                # The target as sent: self.path has leading slashes merged.
                target = self.requestline.split(" ")[1]
                request = Request(self.command, target, tuple(self.headers.items()), body)
                with server._lock:
                    server._requests.append(request)
                    key = normalised(target) if server._normalise else target
                    reply = server._replies.get((self.command, key))
                if reply is None:
                    reply = Reply(599, _body_bytes(
                        {"error": "no canned reply for %s %s" % (self.command, target)}))
                self.send_response(reply.status)
                for name, value in reply.headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self.wfile.write(reply.body)

            do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = do_CONNECT = _serve

        server_class = _QuietServer
        if ":" in self._host:
            class server_class(_QuietServer):  # noqa: N801
                address_family = socket.AF_INET6
        self._httpd = server_class((self._host, 0), Handler)
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._httpd is not None:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._thread.join()
            self._httpd = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def sandbox_program():
    """The kavri-sandbox program the tests start."""
    if os.environ.get("KAVRI_SANDBOX"):
        return os.environ["KAVRI_SANDBOX"]
    if os.environ.get("KAVRI_DEFAULT_BIN"):
        return os.path.join(os.path.dirname(os.environ["KAVRI_DEFAULT_BIN"]), "kavri-sandbox")
    return str(pathlib.Path(__file__).resolve().parents[2] / "build" / "kavri-sandbox")


class Sandbox:
    """kavri-sandbox on loopback, accepting `tokens` ({token: user name});
    ready once it has printed its "listening on URL" line."""

    READY_TIMEOUT = 60

    def __init__(self, tokens, *extra):
        self.tokens = dict(tokens)
        self.url = None
        self._args = [sandbox_program()]
        for token, user in self.tokens.items():
            self._args += ["--token", "%s=%s" % (token, user)]
        self._args += list(extra)
        self._proc = None

    def start(self):
        self._proc = subprocess.Popen(self._args, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self._first_line()
        prefix = "listening on "
        if not line.startswith(prefix):
            self._proc.kill()
            _, err = self._proc.communicate()
            raise RuntimeError("kavri-sandbox did not start: %r %r" % (line, err))
        self.url = line[len(prefix):].rstrip("\n")
        return self

    def _first_line(self):
        # Waits on the readiness line itself, never on a clock of its own.
        fd = self._proc.stdout.fileno()
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], self.READY_TIMEOUT)
            if not ready:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
        return data.decode("utf-8", errors="replace")

    def stop(self):
        if self._proc is None:
            return
        if self._proc.poll() is None:
            self._proc.terminate()
        try:
            self._proc.wait(timeout=30)
        finally:
            self._proc.stdout.close()
            self._proc.stderr.close()
            self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def write_config(config_dir, host, token):
    """Stores `host` and `token` as kavri's configuration in `config_dir`,
    laid out as "auth login" writes it (ASCII values come out byte for byte
    the same)."""
    os.makedirs(config_dir, mode=0o700, exist_ok=True)
    text = '{\n  "host": %s,\n  "token": %s\n}' % (json.dumps(host), json.dumps(token))
    with open(os.path.join(config_dir, "config.json"), "w", encoding="utf-8") as f:
        f.write(text)
