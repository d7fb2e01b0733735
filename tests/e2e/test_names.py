"""Host names as the Linux program resolves them itself (its C library is
linked in): localhost, a name from /etc/hosts, IPv4 and IPv6 literals."""

import unittest

import cannedserver
import harness

HOSTS_FILE = "/etc/hosts"


def hosts_name():
    """A name other than localhost that /etc/hosts maps to 127.0.0.1, or None."""
    try:
        with open(HOSTS_FILE, encoding="utf-8", errors="replace") as hosts:
            for line in hosts:
                words = line.split("#", 1)[0].split()
                if words and words[0] == "127.0.0.1":
                    for name in words[1:]:
                        if name != "localhost" and not name.startswith("localhost."):
                            return name
    except OSError:
        pass
    return None


@unittest.skipIf(harness.windows_target(), "the Windows program resolves names through WinHTTP")
class NamesTest(harness.KavriTestCase):
    def status(self, server, host):
        server.reply("GET", "/api/v1/user", body={"username": "alice"})
        base = server.url.replace("127.0.0.1", host)
        env = self.env(no_proxy="*", NO_PROXY="*")
        self.assertRun(self.kavri("auth", "login", "--host", base, "--token", "tok", env=env),
                       stdout="Logged in as alice\n")
        self.assertRun(self.kavri("auth", "status", env=env),
                       stdout="Logged in to %s as alice\n" % base)
        self.assertEqual([r.header("Host") for r in server.requests],
                         [base.split("//", 1)[1]] * 2)

    def test_ipv4_names(self):
        names = ["127.0.0.1", "localhost"]
        if hosts_name():
            names.append(hosts_name())
        for name in names:
            with self.subTest(name), cannedserver.CannedServer() as server:
                self.status(server, name)

    def test_ipv6_literal(self):
        try:
            server = cannedserver.CannedServer(host="::1").start()
        except OSError as error:
            self.skipTest("no IPv6 loopback: %s" % error)
        with server:
            self.status(server, "[::1]")


if __name__ == "__main__":
    harness.main()
