"""What a person at a terminal sees. Text from the service reaches a terminal
with its control characters made visible, while pipes get it byte for byte;
the token typed at the prompt stays hidden whatever the person does, and the
terminal is left as it was found."""

import os
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

import harness
from accountcase import AccountTestCase, api_request, seen, usage_report

ALICE = {"id": "1", "username": "alice", "display_name": "Alice"}
TOKEN_PROMPT = b"Personal access token: "

# Organizations whose fields would colour the screen, rewrite the line, change
# the window title or hide a link.
ORGS = [{"id": "1", "name": "a\x1b[31m", "display_name": "x\ry",
         "description": "\u202etxt\x1b]8;;http://e\x07link"},
        {"id": "2", "name": "bb", "display_name": "Z", "description": "d"}]
ORG_TABLE_SHOWN = ("NAME     DISPLAY NAME  DESCRIPTION\n"
                   "a^[[31m  x^My          \\u202etxt^[]8;;http://e^Glink\n"
                   "bb       Z             d\n").encode()
ORG_TABLE_RAW = ("NAME    DISPLAY NAME  DESCRIPTION\n"
                 "a\x1b[31m  x\ry           \u202etxt\x1b]8;;http://e\x07link\n"
                 "bb      Z             d\n").encode()
REVOKED = {"error": "revoked\x1b]0;title\x07\r\u009b2J"}
REVOKED_SHOWN = b"Token invalid: revoked^[]0;title^G^M\\u009b2J (HTTP 401)\n"
# A raw error body with a stray C1 byte and a clipboard write.
BOOM = b"boom\x9b2J\x1b]52;c;aGk=\x07"
BOOM_SHOWN = b"Error: HTTP 500: boom\\x9b2J^[]52;c;aGk=^G\n"


def terminal(post=True):
    """A pseudo-terminal (master, slave); without `post` the terminal writes
    output as it is, with no carriage return added before each newline."""
    master, slave = os.openpty()
    if not post:
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def drain(master):
    data = b""
    while select.select([master], [], [], 0)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO once nothing holds the other side
            break
        if not chunk:
            break
        data += chunk
    return data


@unittest.skipIf(harness.windows_target(), "POSIX terminal")
class ServiceTextOnATerminal(AccountTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.canned()
        self.configure(self.server.url, "tok")
        self.server.reply("GET", "/api/v1/user/orgs", body=ORGS)
        self.server.reply("GET", "/api/v1/user", status=401, body=REVOKED)
        self.server.reply("GET", "/api/v1/repos", status=500, body=BOOM,
                          headers=[("Content-Type", "text/plain")])

    def on_terminal(self, stream, *args):
        """Runs kavri with `stream` ("stdout" or "stderr") on a terminal and
        the other one on a pipe; returns (screen, pipe, exit status)."""
        master, slave = terminal(post=False)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, stream: slave}
        proc = subprocess.Popen(harness.launcher() + [harness.program(), *args],
                                stdin=subprocess.DEVNULL, env=self.env(), **streams)
        out, err = proc.communicate(timeout=60)
        return drain(master), (err if stream == "stdout" else out), proc.returncode

    def test_controls_are_shown_not_obeyed(self):
        # (arguments, stream on the terminal, screen, exit status)
        cases = [
            (["org", "list"], "stdout", ORG_TABLE_SHOWN, 0),
            (["auth", "status"], "stdout", REVOKED_SHOWN, 0),
            (["status"], "stdout",
             b"Host: %s\nAuth: token invalid (revoked^[]0;title^G^M\\u009b2J (HTTP 401))\n"
             % self.server.url.encode(), 0),
            (["repo", "list"], "stderr", BOOM_SHOWN + usage_report("repo list")[1:].encode(), 1),
        ]
        for args, stream, screen, status in cases:
            with self.subTest(args=args):
                got, pipe, code = self.on_terminal(stream, *args)
                self.assertEqual(got, screen)
                self.assertEqual((pipe, code), (b"", status))

    def test_pipes_get_the_text_unchanged(self):
        self.assertRun(self.kavri("org", "list"), stdout=ORG_TABLE_RAW)
        self.assertRun(self.kavri("auth", "status"),
                       stdout=b"Token invalid: " + REVOKED["error"].encode() + b" (HTTP 401)\n")
        res = self.kavri("repo", "list")
        self.assertEqual(res.stderr, b"Error: HTTP 500: " + BOOM + b"\n" +
                         usage_report("repo list")[1:].encode())
        self.assertEqual(res.status, 1)


if __name__ == "__main__":
    harness.main()
