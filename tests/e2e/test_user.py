"""user rename as a real process: a closed output stream, and kavri-sandbox.
The handler's texts and request are checked in src/cmd/user_test.cpp."""

import os
import unittest

import harness
from accountcase import AccountTestCase, SandboxTestCase


class UserRenameCanned(AccountTestCase):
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
                         harness.service_error("name already taken: alice", 409))
        self.login("revoked")
        self.assertFails(self.kavri("user", "rename", "x"), "user rename",
                         harness.service_error("invalid token", 401))


if __name__ == "__main__":
    harness.main()
