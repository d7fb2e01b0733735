"""auth login, auth logout, auth status and status as real processes: saves
that are cut short, the token prompt on a terminal, real files and streams,
and runs against kavri-sandbox. Outputs, errors, requests and the stored
bytes of each case are checked in the command's unit tests."""

import json
import os
import pty
import random
import re
import resource
import select
import signal
import subprocess
import termios
import threading
import time
import unittest

import harness
from accountcase import AccountTestCase, SandboxTestCase, api_request, error_report, seen

ALICE = {"id": "1", "username": "alice", "display_name": "Alice"}
TOKEN_PROMPT = "Personal access token: "


def config_text(host, token):
    return '{\n  "host": "%s",\n  "token": "%s"\n}' % (host, token)


def default_host(test):
    """DefaultHost, as the host prompt shows it (nothing is sent)."""
    res = test.kavri("auth", "login")
    match = re.match(r"Kavri host \(e\.g\. (.*)\): " + TOKEN_PROMPT + r"\Z", res.stdout.decode())
    test.assertIsNotNone(match, res.stdout)
    return match.group(1)


class InterruptedSave(AccountTestCase):
    """A login that dies while saving leaves no copy of the token beside the
    configuration; copies that older runs left are cleared away."""

    def setUp(self):
        super().setUp()
        self.server = self.canned()
        self.server.reply("GET", "/api/v1/user", body=ALICE)
        self.configure("https://old.example", "old-token")

    def login(self, token, **popen):
        return self.kavri("auth", "login", "--host", self.server.url, "--token", token, **popen)

    def others_holding(self, secret):
        """Files in the configuration directory, other than config.json,
        that hold `secret`."""
        holders = []
        for name in os.listdir(self.config_dir):
            with open(os.path.join(self.config_dir, name), "rb") as f:
                if name != "config.json" and secret.encode() in f.read():
                    holders.append(name)
        return holders

    def test_stale_temporary_files_go_on_login_and_logout(self):
        # A login clears away what no running save can need, here files
        # unchanged for two hours; a logout clears away every one.
        old = ["config.json.tmp-Ab12Cd", "config.json.tmp-4242-17"]
        fresh = ["config.json.tmp-Ef34Gh"]
        kept = ["notes.tmp-1", "config.json.bak"]
        # (command, what it leaves of the configuration)
        cases = [(("auth", "login", "--host", self.server.url, "--token", "tok"),
                  ["config.json"] + fresh),
                 (("auth", "logout"), [])]
        for args, config in cases:
            with self.subTest(args[1]):
                for name in old + fresh + kept:
                    path = os.path.join(self.config_dir, name)
                    with open(path, "w") as f:
                        f.write(config_text("https://old.example", "stale-token"))
                    if name in old:
                        then = time.time() - 7200
                        os.utime(path, (then, then))
                self.assertEqual(self.kavri(*args).status, 0)
                self.assertEqual(sorted(os.listdir(self.config_dir)), sorted(kept + config))

    @unittest.skipIf(harness.windows_target(), "POSIX resource limits")
    def test_login_killed_while_writing_leaves_no_copy(self):
        # The file size limit kills kavri with SIGXFSZ once it has written
        # all of the new token, but not the whole file.
        limit = len(config_text(self.server.url, "new-token")) - 3

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        res = self.login("new-token", preexec_fn=limit_file_size)
        self.assertEqual(res.status, -signal.SIGXFSZ, res.stderr)
        self.assertEqual(os.listdir(self.config_dir), ["config.json"])
        self.assertEqual(self.config_bytes(), config_text("https://old.example", "old-token").encode())

    @unittest.skipIf(harness.windows_target(), "POSIX signals")
    def test_logins_killed_at_random_moments(self):
        def timed_login(token):
            start = time.monotonic()
            self.assertEqual(self.login(token).status, 0)
            return time.monotonic() - start

        span = max(timed_login("tok-warm-%d" % i) for i in range(3))
        rng = random.Random(9)
        tokens = ["tok-%03d" % i for i in range(100)]
        killed = 0
        for token in tokens:
            proc = subprocess.Popen(
                harness.launcher() + [harness.program(), "auth", "login", "--host",
                                      self.server.url, "--token", token],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=self.env())
            time.sleep(rng.uniform(0, span))
            proc.send_signal(signal.SIGKILL)
            killed += proc.wait(timeout=60) == -signal.SIGKILL
        self.assertGreater(killed, 10)

        self.assertEqual(self.others_holding("tok-"), [])
        stored = json.loads(self.config_bytes())
        self.assertIn(stored["token"], tokens + ["tok-warm-%d" % i for i in range(3)])


class ParallelLogins(AccountTestCase):
    """Logins that save at the same moment all succeed, and config.json is a
    whole, valid file from one of them at every moment."""

    ROUNDS, LOGINS = (4, 8) if harness.windows_target() else (10, 20)

    def test_parallel_logins_all_save(self):
        server = self.canned()
        server.reply("GET", "/api/v1/user", body=ALICE)
        self.configure("https://old.example", "old-token")
        stored = {"old-token"}  # every token told "Logged in", and the first
        seen_tokens, bad = set(), []
        done = threading.Event()

        def watch():
            # Reads config.json over and over while the logins save.
            while not done.is_set():
                try:
                    data = self.config_bytes()
                except FileNotFoundError:
                    bad.append("config.json missing")
                    continue
                try:
                    seen_tokens.add(json.loads(data)["token"])
                except (ValueError, KeyError):
                    bad.append(data)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            for round_ in range(self.ROUNDS):
                tokens = ["tok-%d-%02d" % (round_, i) for i in range(self.LOGINS)]
                procs = [subprocess.Popen(
                    harness.launcher() + [harness.program(), "auth", "login", "--host",
                                          server.url, "--token", token],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=self.env()) for token in tokens]
                for token, proc in zip(tokens, procs):
                    out, err = proc.communicate(timeout=120)
                    with self.subTest(round=round_, token=token):
                        self.assertEqual((proc.returncode, out, err),
                                         (0, b"Logged in as alice\n", b""))
                stored.update(tokens)
                self.assertEqual(self.config_bytes(),
                                 config_text(server.url, json.loads(self.config_bytes())["token"])
                                 .encode())
                self.assertIn(json.loads(self.config_bytes())["token"], tokens)
        finally:
            done.set()
            watcher.join()
        self.assertEqual(bad[:3], [])
        self.assertLessEqual(seen_tokens, stored)
        self.assertEqual(sorted(os.listdir(self.config_dir)), ["config.json"])


@unittest.skipIf(harness.windows_target(), "POSIX terminal")
class TokenPromptOnTerminal(AccountTestCase):
    """The token typed at a terminal is not echoed, and echo comes back."""

    def spawn(self, *args):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        proc = subprocess.Popen(harness.launcher() + [harness.program(), *args],
                                stdin=slave, stdout=slave, stderr=slave, env=self.env())
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return master, slave, proc

    def read_until(self, master, text):
        data = b""
        while not data.endswith(text):
            ready, _, _ = select.select([master], [], [], 60)
            self.assertTrue(ready, data)
            data += os.read(master, 4096)
        return data

    def drain(self, master):
        data = b""
        while select.select([master], [], [], 0)[0]:
            chunk = os.read(master, 4096)
            if not chunk:
                break
            data += chunk
        return data

    def wait_for_echo(self, slave, on):
        # The echo flag itself is the readiness signal: nothing may be typed
        # before the program has switched it, or the switch discards it.
        deadline = time.monotonic() + 60
        while bool(termios.tcgetattr(slave)[3] & termios.ECHO) != on:
            self.assertLess(time.monotonic(), deadline, "echo never switched")
            os.sched_yield()

    def test_token_is_not_echoed(self):
        server = self.canned()
        server.reply("GET", "/api/v1/user", body=ALICE)
        master, slave, proc = self.spawn("auth", "login")
        self.assertEqual(self.read_until(master, b"): "),
                         ("Kavri host (e.g. %s): " % default_host(self)).encode())
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO)
        os.write(master, server.url.encode() + b"\n")
        self.read_until(master, TOKEN_PROMPT.encode())
        self.wait_for_echo(slave, False)
        os.write(master, b"s3cret-token\n")
        self.assertEqual(proc.wait(timeout=60), 0)
        screen = self.drain(master)
        self.assertEqual(screen, b"\r\nLogged in as alice\r\n")
        self.assertNotIn(b"s3cret", screen)
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO)
        self.assertEqual(seen(server), [api_request("GET", "/user", "s3cret-token")])
        self.assertEqual(self.config_bytes(), config_text(server.url, "s3cret-token").encode())

    def test_interrupt_at_the_token_prompt_restores_echo(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                master, slave, proc = self.spawn("auth", "login", "--host", "http://127.0.0.1:9")
                self.read_until(master, TOKEN_PROMPT.encode())
                self.wait_for_echo(slave, False)
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=60), -sig)
                self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO)
                self.assertFalse(os.path.exists(self.config_path))


class Logout(AccountTestCase):
    def test_missing_directory_is_success(self):
        self.assertRun(self.kavri("auth", "logout"), stdout="Logged out.\n")
        self.assertFalse(os.path.exists(self.config_dir))

    @unittest.skipIf(harness.windows_target(), "POSIX streams")
    def test_closed_output_is_no_failure(self):
        self.configure("https://x.example", "tok")
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        self.assertRun(self.kavri("auth", "logout", stdout=write_end))
        self.assertFalse(os.path.exists(self.config_path))
        self.assertRun(self.kavri("status", stdout=write_end))

    def test_removal_failure_is_reported(self):
        os.makedirs(os.path.join(self.config_path, "inside"))
        res = self.kavri("auth", "logout")
        self.assertEqual(res.stdout, b"")
        self.assertTrue(res.stderr.decode().startswith(
            "Error: remove %s: " % harness.shown_path(self.config_path)), res.stderr)
        self.assertEqual(res.status, 1)
        self.assertTrue(os.path.isdir(self.config_path))


class UserAgent(AccountTestCase):
    def test_requests_name_the_program_and_its_version(self):
        server = self.canned()
        server.reply("GET", "/api/v1/user", body=ALICE)
        self.assertRun(self.kavri("auth", "login", "--host", server.url, "--token", "tok"),
                       stdout="Logged in as alice\n")
        self.assertEqual([r.header("User-Agent") for r in server.requests],
                         ["kavri/" + harness.version()])


class StatusSandbox(SandboxTestCase):
    def test_status_against_the_service(self):
        url = self.sandbox.url
        cases = [
            ("alice-token", "Logged in to %s as alice\n" % url, "Host: %s\nAuth: alice\n" % url),
            ("bob-token", "Logged in to %s as bob\n" % url, "Host: %s\nAuth: bob\n" % url),
            ("revoked", "Token invalid: %s\n" % harness.service_error("invalid token", 401),
             "Host: %s\nAuth: token invalid (%s)\n"
             % (url, harness.service_error("invalid token", 401))),
        ]
        for token, auth_status, status in cases:
            with self.subTest(token=token):
                self.login(token)
                self.assertRun(self.kavri("auth", "status"), stdout=auth_status)
                self.assertRun(self.kavri("status"), stdout=status)

    def test_login_status_logout_round_trip(self):
        url = self.sandbox.url
        self.assertRun(self.kavri("auth", "login", stdin=b"%s\r\nbob-token\r\n" % url.encode()),
                       stdout="Kavri host (e.g. %s): %sLogged in as bob\n"
                       % (default_host(self), TOKEN_PROMPT))
        self.assertRun(self.kavri("status"), stdout="Host: %s\nAuth: bob\n" % url)
        self.assertRun(self.kavri("auth", "login", "--host", url, "--token", "nope"),
                       stderr=error_report("auth login",
                                           "authentication failed: " + harness.service_error("invalid token", 401)),
                       status=1)
        self.assertEqual(self.config_bytes(), config_text(url, "bob-token").encode())
        self.assertRun(self.kavri("auth", "logout"), stdout="Logged out.\n")
        self.assertRun(self.kavri("auth", "status"), stdout="Not logged in.\n")


if __name__ == "__main__":
    harness.main()
