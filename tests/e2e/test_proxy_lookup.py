"""A real squid whose own lookup of the service's name fails: kavri names the
proxy and what it said, never the service. squid's name server is dnsmasq on
loopback, which answers that the name does not exist. squid takes no port for
its name servers, so dnsmasq listens on port 53 of a loopback address of its
own, which needs root (as CI runs)."""

import json
import os
import re
import socket
import subprocess
import tempfile
import threading
import unittest

import harness

NAME_SERVER = "127.0.0.67"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_accepting(process):
    """Reads squid's log on standard error (-d1) until it accepts connections,
    then drains the rest on a thread of its own; fails when squid ends first."""
    for line in process.stderr:
        if b"Accepting HTTP Socket connections" in line:
            threading.Thread(target=process.stderr.read, daemon=True).start()
            return
    raise AssertionError("squid ended with status %s" % process.wait())


@unittest.skipIf(harness.windows_target(), "the Windows program's proxies go through WinHTTP")
@harness.requires("squid", "dnsmasq")
class ProxyLookupFailure(harness.KavriTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                raise AssertionError("needs root to listen on port 53")
            raise unittest.SkipTest("needs root to listen on port 53")
        cls.tmp = tempfile.TemporaryDirectory(prefix="kavri-squid-")
        cls.port = free_port()
        conf = os.path.join(cls.tmp.name, "squid.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "http_port 127.0.0.1:%d" % cls.port,
                "http_access allow all",
                "cache deny all",
                "cache_mem 8 MB",
                "access_log none",
                "cache_log /dev/null",
                "pid_filename none",
                "dns_nameservers " + NAME_SERVER,
                "shutdown_lifetime 0 seconds",
                ""]))
        cls.processes = []
        cls.processes.append(subprocess.Popen(
            ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
             "--no-hosts", "--bind-interfaces", "--listen-address=" + NAME_SERVER, "--port=53",
             "--pid-file=", "--user=root", "--address=/nx.test/"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        cls.processes.append(subprocess.Popen(
            ["squid", "-N", "-d1", "-f", conf], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
        try:
            wait_until_accepting(cls.processes[-1])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in getattr(cls, "processes", []):
            process.terminate()
            process.wait(timeout=30)
        if hasattr(cls, "tmp"):
            cls.tmp.cleanup()
        super().tearDownClass()

    def test_the_proxy_is_named_with_what_it_said(self):
        # What squid says differs between its versions (5.7: 500
        # ERR_CANNOT_FORWARD to CONNECT, 502 ERR_READ_ERROR to a request);
        # that it is said, and by whom, does not.
        proxy = "127.0.0.1:%d" % self.port
        for host, variable, target in (
                ("https://www.nx.test", "https_proxy", "www.nx.test:443"),  # the tunnel
                ("http://www.nx.test", "http_proxy", "www.nx.test:80")):  # the request
            with self.subTest(host=host):
                os.makedirs(self.config_dir, exist_ok=True)
                with open(os.path.join(self.config_dir, "config.json"), "w") as f:
                    json.dump({"host": host, "token": "t"}, f)
                env = self.env(no_proxy="", NO_PROXY="", **{variable: "http://" + proxy})
                result = self.kavri("repo", "list", env=env)
                self.assertEqual(result.status, 1)
                message = 'Get "%s/api/v1/repos": proxy %s failed to reach %s' % (
                    host, proxy, target)
                self.assertRegex(
                    result.stderr.decode(),
                    r"\AError: %s \(HTTP 5\d\d [\w ]+; X-Squid-Error: ERR_[A-Z_]+ \d+\)\n"
                    % re.escape(message))


if __name__ == "__main__":
    harness.main()
