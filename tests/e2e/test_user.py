"""user rename against a canned server and kavri-sandbox: output, errors,
the exact request sent, and a stored configuration left alone."""

import os
import unittest

import harness
from accountcase import AccountTestCase, SandboxTestCase, api_request, seen


class UserRenameCanned(AccountTestCase):
    def test_rename(self):
        server = self.canned()
        self.configure(server.url, "tok")
        before = self.config_bytes()
        # (argument, reply status, reply body, standard output or error message)
        cases = [
            ("alice2", 200, {"id": "1", "username": "Alice2"}, "Username changed to: Alice2\n"),
            ("é \"q\"", 200, {"username": "é \"q\""}, "Username changed to: é \"q\"\n"),
            ("", 200, {}, "Username changed to: \n"),
            ("taken", 409, {"error": "name already taken: taken"},
             "name already taken: taken (HTTP 409)"),
            ("bad", 200, {"username": ["x"]}, None),
        ]
        for name, status, reply, expected in cases:
            with self.subTest(name=name):
                server.reply("PATCH", "/api/v1/user", status=status, body=reply)
                count = len(server.requests)
                res = self.kavri("user", "rename", name)
                if status >= 400:
                    self.assertFails(res, "user rename", expected)
                elif expected is None:
                    self.assertEqual((res.stdout, res.status), (b"", 1))
                    self.assertTrue(res.stderr.startswith(b"Error: "), res.stderr)
                else:
                    self.assertRun(res, stdout=expected)
                body = ('{"username":"%s"}' % name.replace('"', '\\"')).encode()
                self.assertEqual(seen(server)[count:], [api_request("PATCH", "/user", "tok", body)])
                self.assertEqual(self.config_bytes(), before)

    @unittest.skipIf(harness.windows_target(), "POSIX streams")
    def test_closed_output_is_no_failure(self):
        server = self.canned()
        self.configure(server.url, "tok")
        server.reply("PATCH", "/api/v1/user", body={"username": "x"})
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        self.assertRun(self.kavri("user", "rename", "x", stdout=write_end))


class UserRenameSandbox(SandboxTestCase):
    def test_rename_and_status(self):
        self.login("bob-token")
        self.assertRun(self.kavri("user", "rename", "robert"),
                       stdout="Username changed to: robert\n")
        self.assertRun(self.kavri("auth", "status"),
                       stdout="Logged in to %s as robert\n" % self.sandbox.url)
        self.assertFails(self.kavri("user", "rename", "alice"), "user rename",
                         "name already taken: alice (HTTP 409)")
        self.login("revoked")
        self.assertFails(self.kavri("user", "rename", "x"), "user rename",
                         "invalid token (HTTP 401)")


if __name__ == "__main__":
    harness.main()
