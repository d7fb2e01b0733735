#!/usr/bin/env python3
"""A real nginx in front of kavri-sandbox as a sign-in gateway, which lets
reads through and answers every change with a redirect to its sign-in page.
A change that kavri is sent away from never happened, and must fail: the
deletes report the redirect and the service still holds what they named."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest
import urllib.request

import harness
from accountcase import SandboxTestCase, error_report
from test_ssh_key import ed25519_key

# Debian installs nginx into /usr/sbin, which a user's PATH may lack.
NGINX = shutil.which("nginx", path=os.environ.get("PATH", "") + os.pathsep + "/usr/sbin")
NO_PROXY = {name: "" for name in ("NO_PROXY", "no_proxy", "http_proxy", "https_proxy",
                                  "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy")}
CODES = (303, 302, 307)

CONFIG = """
worker_processes 1;
pid %(dir)s/nginx.pid;
error_log stderr warn;
events { worker_connections 64; }
http {
  access_log off;
  %(servers)s
}
"""

SERVER = """
  server {
    listen 127.0.0.1:%(port)d;
    location = /login { return 200 "sign in\\n"; }
    location / {
      if ($request_method != GET) { return %(code)d /login; }
      proxy_pass %(upstream)s;
    }
  }
"""


class Gateway:
    """nginx on loopback with one server per redirect code. The listening
    sockets are made here and handed to nginx as it takes over its own on a
    binary upgrade, so a client is queued from the start: nothing waits for
    it to be ready."""

    def __init__(self, upstream):
        self.dir = tempfile.TemporaryDirectory(prefix="kavri-nginx-")
        listeners = {code: socket.create_server(("127.0.0.1", 0)) for code in CODES}
        self.urls = {code: "http://127.0.0.1:%d" % s.getsockname()[1]
                     for code, s in listeners.items()}
        servers = "".join(SERVER % {"port": s.getsockname()[1], "code": code,
                                    "upstream": upstream}
                          for code, s in listeners.items())
        config = os.path.join(self.dir.name, "nginx.conf")
        with open(config, "w") as f:
            f.write(CONFIG % {"dir": self.dir.name, "servers": servers})
        fds = [s.fileno() for s in listeners.values()]
        env = dict(os.environ, NGINX="".join("%d;" % fd for fd in fds))
        self.proc = subprocess.Popen(
            [NGINX, "-e", "stderr", "-p", self.dir.name, "-c", config, "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=env, pass_fds=fds)
        # nginx holds the sockets now; should it have failed, clients are
        # refused at once instead of waiting in the queue.
        for s in listeners.values():
            s.close()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        _, err = self.proc.communicate(timeout=60)
        self.dir.cleanup()
        return err.decode("utf-8", errors="replace")


@harness.requires(*([] if NGINX else ["nginx"]))
class SignInGateway(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.gateway = Gateway(cls.sandbox.url)

    @classmethod
    def tearDownClass(cls):
        cls.gateway.stop()
        super().tearDownClass()

    def env(self, **extra):
        return super().env(**{**NO_PROXY, **extra})

    def call(self, method, path, body=None):
        """A request straight to the sandbox as alice."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.sandbox.url + "/api/v1" + path, data=data,
                                     method=method,
                                     headers={"Authorization": "Bearer alice-token",
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as resp:
            return json.load(resp)

    def test_deletes_sent_to_the_sign_in_page_fail(self):
        self.call("POST", "/repos", {"name": "kept"})
        line, _ = ed25519_key(b"gateway", "me@laptop")
        key = self.call("POST", "/user/ssh-keys", {"name": "kept", "public_key": line})
        deletes = ((("repo", "delete"), ["alice/kept", "--yes"], "/repos/alice/kept"),
                   (("ssh-key", "delete"), [key["id"]], "/user/ssh-keys/" + key["id"]))
        for code, url in self.gateway.urls.items():
            self.configure(url, "alice-token")
            # Reads go through the gateway to the service.
            view = self.kavri("repo", "view", "alice/kept")
            self.assertEqual((view.stderr, view.status), (b"", 0))
            self.assertIn(b"alice/kept", view.stdout)
            for words, args, path in deletes:
                with self.subTest(code=code, command=" ".join(words)):
                    message = ('Delete "%s/api/v1%s": redirect to "%s/login" not followed '
                               "(HTTP %d): another path" % (url, path, url, code))
                    self.assertRun(self.kavri(*words, *args),
                                   stderr=error_report(" ".join(words), message), status=1)
        self.assertEqual(self.call("GET", "/repos/alice/kept")["name"], "kept")
        self.assertEqual([k["id"] for k in self.call("GET", "/user/ssh-keys")], [key["id"]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
