"""What a person at a terminal sees. Text from the service reaches every
stream with its control characters made visible, since a pipe often ends at a
terminal too; a terminal also gets the invisible characters that make one
name pass for another made visible. The token typed at the prompt stays
hidden whatever the person does, and the terminal is left as it was found."""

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

# Organizations whose fields would colour the screen, rewrite the line, hide a
# link, pass for another name with a zero-width space, or write the
# clipboard.
ORGS = [{"id": "1", "name": "a\x1b[31m", "display_name": "x\ry",
         "description": "\u202etxt\x1b]8;;http://e\x07link"},
        {"id": "2", "name": "b\u200bb", "display_name": "Z",
         "description": "\x1b]52;c;aGk=\x07"}]
ORG_TABLE_SHOWN = ("NAME      DISPLAY NAME  DESCRIPTION\n"
                   "a^[[31m   x^My          \\u202etxt^[]8;;http://e^Glink\n"
                   "b\\u200bb  Z             ^[]52;c;aGk=^G\n").encode()
# Through a pipe the zero-width space and the bidirectional override stay.
ORG_TABLE_PIPED = ("NAME     DISPLAY NAME  DESCRIPTION\n"
                   "a^[[31m  x^My          \u202etxt^[]8;;http://e^Glink\n"
                   "b\u200bb      Z             ^[]52;c;aGk=^G\n").encode()
REVOKED = {"error": "revoked\x1b]0;title\x07\r\u009b2J"}
# The service's message as the terminal shows it.
REVOKED_TEXT = harness.service_error("revoked^[]0;title^G^M\\u009b2J", 401).encode()
REVOKED_SHOWN = b"Token invalid: " + REVOKED_TEXT + b"\n"
# A raw error body with a stray C1 byte and a clipboard write.
BOOM = b"boom\x9b2J\x1b]52;c;aGk=\x07"
BOOM_SHOWN = b"Error: " + harness.status_error(500, "boom\\x9b2J^[]52;c;aGk=^G\n").encode()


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


class ServiceText(AccountTestCase):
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

    @unittest.skipIf(harness.windows_target(), "POSIX terminal")
    def test_controls_are_shown_not_obeyed(self):
        # (arguments, stream on the terminal, screen, exit status)
        cases = [
            (["org", "list"], "stdout", ORG_TABLE_SHOWN, 0),
            (["auth", "status"], "stdout", REVOKED_SHOWN, 0),
            (["status"], "stdout",
             b"Host: %s\nAuth: token invalid (%s)\n" % (self.server.url.encode(), REVOKED_TEXT),
             0),
            (["repo", "list"], "stderr", BOOM_SHOWN + usage_report("repo list")[1:].encode(), 1),
        ]
        for args, stream, screen, status in cases:
            with self.subTest(args=args):
                got, pipe, code = self.on_terminal(stream, *args)
                self.assertEqual(got, screen)
                self.assertEqual((pipe, code), (b"", status))

    def test_pipes_get_controls_made_visible(self):
        self.assertRun(self.kavri("org", "list"), stdout=ORG_TABLE_PIPED)
        self.assertRun(self.kavri("auth", "status"), stdout=REVOKED_SHOWN)
        res = self.kavri("repo", "list")
        self.assertEqual(res.stderr, BOOM_SHOWN + usage_report("repo list")[1:].encode())
        self.assertEqual(res.status, 1)

    @unittest.skipIf(harness.windows_target(), "POSIX terminal and shell")
    def test_a_pipe_to_a_terminal(self):
        # kavri's output through a pipe to cat, which writes to the terminal:
        # the screen gets what kavri wrote into the pipe.
        cases = [
            ('"$@" | cat', ["org", "list"], ORG_TABLE_PIPED),
            ('"$@" 2>&1 | cat', ["repo", "list"],
             BOOM_SHOWN + usage_report("repo list")[1:].encode()),
        ]
        for pipeline, args, screen in cases:
            with self.subTest(pipeline=pipeline, args=args):
                master, slave = terminal(post=False)
                self.addCleanup(os.close, master)
                self.addCleanup(os.close, slave)
                proc = subprocess.run(
                    ["/bin/sh", "-c", pipeline, "sh", *harness.launcher(), harness.program(),
                     *args], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                    env=self.env(), timeout=60, check=False)
                self.assertEqual(drain(master), screen)
                self.assertEqual(proc.returncode, 0)  # cat's status


# Plays the part of a job-control shell: makes the terminal on its standard
# input its controlling terminal, runs the command in a process group of its
# own in the foreground, and reports "pid N", each "stopped" and "exit N" on
# the file descriptor given first. Signals named after "--ignore" are ignored
# by the command from its start, as under nohup.
SHELL = r"""
import fcntl, os, resource, signal, subprocess, sys, termios
report = int(sys.argv[1])
ignored = [int(s) for s in sys.argv[3].split(",") if s]
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
def foreground():
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    for sig in ignored:
        signal.signal(sig, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
proc = subprocess.Popen(sys.argv[4:], preexec_fn=foreground)
os.write(report, b"pid %d\n" % proc.pid)
while True:
    _, status = os.waitpid(proc.pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.write(report, b"stopped\n")
    else:
        os.write(report, b"exit %d\n" % os.waitstatus_to_exitcode(status))
        break
"""


@unittest.skipIf(harness.windows_target(), "POSIX terminal")
class TokenPromptUnderJobControl(AccountTestCase):
    """kavri runs as the foreground job of a terminal, as a shell starts it,
    so that the terminal's own keys send its signals."""

    def setUp(self):
        super().setUp()
        self.server = self.canned()
        self.server.reply("GET", "/api/v1/user", body=ALICE)

    def start(self, ignore=(), echo=True):
        master, slave = terminal()
        if not echo:
            attrs = termios.tcgetattr(slave)
            attrs[3] &= ~termios.ECHO
            termios.tcsetattr(slave, termios.TCSANOW, attrs)
        saved = termios.tcgetattr(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        reports, report_w = os.pipe()
        self.addCleanup(os.close, reports)
        args = ["auth", "login", "--host", self.server.url]
        shell = subprocess.Popen(
            [sys.executable, "-c", SHELL, str(report_w), "--ignore",
             ",".join(str(int(s)) for s in ignore), *harness.launcher(), harness.program(),
             *args],
            stdin=slave, stdout=slave, stderr=slave, env=self.env(), start_new_session=True,
            pass_fds=(report_w,))
        os.close(report_w)
        self.addCleanup(shell.wait, 60)
        self.master, self.slave, self.reports, self.pending = master, slave, reports, b""
        self.pid = int(self.report().split()[1])
        self.addCleanup(self.kill, self.pid)
        return saved

    def kill(self, pid):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def report(self):
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.reports], [], [], 60)
            self.assertTrue(ready, "no report from the shell")
            chunk = os.read(self.reports, 4096)
            self.assertTrue(chunk, "the shell ended")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def read_until(self, text):
        data = b""
        while not data.endswith(text):
            ready, _, _ = select.select([self.master], [], [], 60)
            self.assertTrue(ready, data)
            data += os.read(self.master, 4096)
        return data

    def echo(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def wait_for_echo(self, on):
        # The echo flag itself is the readiness signal.
        deadline = time.monotonic() + 60
        while self.echo() != on:
            self.assertLess(time.monotonic(), deadline, "echo never switched")
            os.sched_yield()

    def test_stop_and_continue_keep_the_token_hidden(self):
        saved = self.start()
        self.read_until(TOKEN_PROMPT)
        self.assertFalse(self.echo())  # off before the prompt shows
        os.write(self.master, b"abc")
        os.write(self.master, saved[6][termios.VSUSP])  # Ctrl-Z
        self.assertEqual(self.report(), "stopped")
        # While stopped, the terminal is as it was before the prompt.
        self.assertEqual(termios.tcgetattr(self.slave), saved)
        # The shell puts its own state back and continues the job (fg).
        termios.tcsetattr(self.slave, termios.TCSANOW, saved)
        os.killpg(self.pid, signal.SIGCONT)
        self.wait_for_echo(False)
        os.write(self.master, b"s3cret\n")
        self.assertEqual(self.report(), "exit 0")
        screen = drain(self.master)
        self.assertNotIn(b"abc", screen)
        self.assertNotIn(b"s3cret", screen)
        self.assertTrue(screen.endswith(b"Logged in as alice\r\n"), screen)
        self.assertEqual(termios.tcgetattr(self.slave), saved)

    def test_ending_signals_restore_the_saved_state(self):
        # (how the signal comes, the exit status)
        cases = [
            ("Ctrl-C", lambda cc: os.write(self.master, cc[termios.VINTR]), -signal.SIGINT),
            ("Ctrl-\\", lambda cc: os.write(self.master, cc[termios.VQUIT]), -signal.SIGQUIT),
            ("hang-up", lambda cc: os.killpg(self.pid, signal.SIGHUP), -signal.SIGHUP),
            ("termination", lambda cc: os.killpg(self.pid, signal.SIGTERM), -signal.SIGTERM),
        ]
        for name, send, status in cases:
            with self.subTest(name):
                saved = self.start()
                self.read_until(TOKEN_PROMPT)
                self.wait_for_echo(False)
                send(saved[6])
                self.assertEqual(self.report(), "exit %d" % status)
                self.assertEqual(termios.tcgetattr(self.slave), saved)
                self.assertEqual(seen(self.server), [])

    def test_the_state_found_is_the_state_left(self):
        # A terminal whose echo was off keeps it off; a hang-up that was
        # ignored (as under nohup) stays ignored.
        for echo, ignore in ((False, ()), (True, (signal.SIGHUP,))):
            with self.subTest(echo=echo, ignore=ignore):
                saved = self.start(ignore, echo)
                self.read_until(TOKEN_PROMPT)
                self.wait_for_echo(False)
                for sig in ignore:
                    os.killpg(self.pid, sig)
                os.write(self.master, b"tok\n")
                self.assertEqual(self.report(), "exit 0")
                self.assertEqual(termios.tcgetattr(self.slave), saved)
                self.assertEqual(seen(self.server)[-1], api_request("GET", "/user", "tok"))


if __name__ == "__main__":
    harness.main()
