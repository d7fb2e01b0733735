"""auth login, auth logout, auth status and status against a canned server
and kavri-sandbox: output, errors, the stored configuration and the exact
requests sent."""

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
import time
import unittest

import harness
from accountcase import (AccountTestCase, SandboxTestCase, api_request, error_report, seen,
                         usage_report)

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


class Login(AccountTestCase):
    def test_answers_and_flags(self):
        # (flags, standard input, standard output before the greeting,
        #  host and token that must reach the server and the file)
        cases = [
            ("both flags, no prompt", ["--host", "{url}", "--token", "tok"], b"", "", "tok"),
            ("two answers piped at once, with carriage returns", [], b"{url}\r\nsecret\r\n",
             "Kavri host (e.g. {default}): " + TOKEN_PROMPT, "secret"),
            ("answers trimmed of Unicode white space", [],
             " \t{url} \n\u00a0tok\u3000\n".encode("utf-8"), "Kavri host (e.g. {default}): " + TOKEN_PROMPT, "tok"),
            ("last answer without a line end", [], b"{url}\ntok",
             "Kavri host (e.g. {default}): " + TOKEN_PROMPT, "tok"),
            ("only the host flag", ["--host", "{url}"], b"tok\n", TOKEN_PROMPT, "tok"),
            ("only the token flag", ["--token", " spaced tok "], b"{url}\n",
             "Kavri host (e.g. {default}): ", " spaced tok "),
        ]
        default = default_host(self)
        for name, flags, stdin, prompts, token in cases:
            with self.subTest(name):
                server = self.canned()
                server.reply("GET", "/api/v1/user", body=ALICE)
                fill = {"url": server.url, "default": default}
                res = self.kavri("auth", "login", *[f.format(**fill) for f in flags],
                                 stdin=stdin.replace(b"{url}", server.url.encode()))
                self.assertRun(res, stdout=prompts.format(**fill) + "Logged in as alice\n")
                self.assertEqual(seen(server), [api_request("GET", "/user", token)])
                self.assertEqual(self.config_bytes(), config_text(server.url, token).encode())

    def test_empty_host_answer_uses_default_host(self):
        # The default host is reached through a proxy on loopback, so nothing
        # leaves the machine: the proxy is asked to tunnel to it and refuses.
        default = default_host(self)
        self.assertTrue(default.startswith("https://"), default)
        proxy = self.canned()
        env = self.env(HTTPS_PROXY=proxy.url, https_proxy=proxy.url, NO_PROXY="", no_proxy="",
                       ALL_PROXY="", all_proxy="")
        for stdin in (b"\n", b"", b" \r\n"):
            with self.subTest(stdin=stdin):
                res = self.kavri("auth", "login", "--token", "tok", stdin=stdin, env=env)
                self.assertEqual(res.stdout.decode(), "Kavri host (e.g. %s): " % default)
                self.assertTrue(res.stderr.decode().startswith(
                    'Error: authentication failed: Get "%s/api/v1/user": ' % default), res.stderr)
                self.assertEqual(res.status, 1)
        host = default[len("https://"):]
        self.assertEqual([(r.method, r.path) for r in proxy.requests],
                         [("CONNECT", host + ":443")] * 3)
        self.assertFalse(os.path.exists(self.config_path))

    def test_refusals_leave_the_configuration_unchanged(self):
        server = self.canned()
        server.reply("GET", "/api/v1/user", status=401, body={"error": "invalid token"})
        # Hand-edited, for another host: any byte changed would show.
        before = b'{"token":"old-token", "host" : "https://elsewhere.example"}\n'
        # (arguments, standard input, standard output, error message, requests)
        cases = [
            (["--host", server.url, "--token", "bad"], b"", "",
             "authentication failed: invalid token (HTTP 401)",
             [api_request("GET", "/user", "bad")]),
            (["--host", server.url], b"\n", TOKEN_PROMPT, "token is required", []),
            (["--host", server.url], b"", TOKEN_PROMPT, "token is required", []),
            (["--host", server.url], b"  \r\n", TOKEN_PROMPT, "token is required", []),
        ]
        for args, stdin, stdout, message, requests in cases:
            with self.subTest(args=args, stdin=stdin):
                os.makedirs(self.config_dir, exist_ok=True)
                with open(self.config_path, "wb") as f:
                    f.write(before)
                before_requests = len(server.requests)
                res = self.kavri("auth", "login", *args, stdin=stdin)
                self.assertFails(res, "auth login", message, stdout=stdout)
                self.assertEqual(seen(server)[before_requests:], requests)
                self.assertEqual(self.config_bytes(), before)

    def test_host_with_user_information_is_refused(self):
        # The token is the credential: a password in the host would be stored,
        # shown and handed to git. Refused before any prompt or request.
        server = self.canned()
        before = b'{"token":"old-token", "host" : "https://elsewhere.example"}\n'
        hosts = [
            ("http://alice:s3cret@{host}", "http://alice:***@{host}"),
            ("http://alice@{host}", "http://alice@{host}"),
            ("alice:s3cret@{host}", "alice:***@{host}"),
            ("http://alice:s3/cr#et@{host}", "http://alice:***@{host}"),
        ]
        host = server.url[len("http://"):]
        for given, shown in hosts:
            given = given.format(host=host)
            shown = shown.format(host=host)
            message = ('invalid host "%s": remove the user name and password, the token is '
                       "the credential" % shown)
            for args, stdin, prompt in ((["--host", given, "--token", "tok"], b"", ""),
                                        (["--host", given], b"tok\n", ""),
                                        ([], given.encode() + b"\ntok\n",
                                         "Kavri host (e.g. %s): " % default_host(self))):
                with self.subTest(host=given, args=args):
                    os.makedirs(self.config_dir, exist_ok=True)
                    with open(self.config_path, "wb") as f:
                        f.write(before)
                    res = self.kavri("auth", "login", *args, stdin=stdin)
                    self.assertFails(res, "auth login", message, stdout=prompt)
                    self.assertEqual(self.config_bytes(), before)
        self.assertEqual(server.requests, [])

    def test_blank_host_flag_is_used_as_given(self):
        res = self.kavri("auth", "login", "--host", "  ", "--token", "tok")
        self.assertEqual(res.status, 1)
        self.assertTrue(res.stderr.startswith(b"Error: authentication failed: "), res.stderr)
        self.assertIn(b'"  /api/v1/user"', res.stderr.split(b"\n")[0])
        self.assertFalse(os.path.exists(self.config_dir))

    def test_login_replaces_a_configuration_for_another_host(self):
        server = self.canned()
        server.reply("GET", "//api/v1/user", body={"username": "bob", "extra": [1, 2]})
        self.configure("https://elsewhere.example", "old-token")
        res = self.kavri("auth", "login", "--host", server.url + "/", "--token", "new<&>")
        self.assertRun(res, stdout="Logged in as bob\n")
        self.assertEqual(seen(server), [("GET", "//api/v1/user", "Bearer new<&>", None, b"")])
        self.assertEqual(self.config_bytes(),
                         config_text(server.url + "/", "new\\u003c\\u0026\\u003e").encode())

    def test_save_failure_comes_after_the_check(self):
        server = self.canned()
        server.reply("GET", "/api/v1/user", body=ALICE)
        blocker = os.path.join(self.home, "file")
        with open(blocker, "w") as f:
            f.write("not a directory")
        config_dir = os.path.join(blocker, "kavri")
        res = self.kavri("auth", "login", "--host", server.url, "--token", "tok",
                         env=self.env(KAVRI_CONFIG_DIR=config_dir))
        self.assertEqual(res.stdout, b"")
        self.assertTrue(res.stderr.decode().startswith(
            "Error: saving config: mkdir %s" % blocker), res.stderr)
        self.assertTrue(res.stderr.decode().endswith(usage_report("auth login")))
        self.assertEqual(res.status, 1)
        self.assertEqual(seen(server), [api_request("GET", "/user", "tok")])

    def test_failed_check_messages(self):
        # The request error follows the prefix unchanged.
        cases = [
            (404, b"", "HTTP 404: "),
            (500, b"<html>\r\n</html>\n", "HTTP 500: <html>\r\n</html>\n"),
            (200, b"[]", None),  # not a user record: the JSON reader's error
            (200, b'{"username": 7}', None),
        ]
        for status, body, message in cases:
            with self.subTest(status=status, body=body):
                server = self.canned()
                server.reply("GET", "/api/v1/user", status=status, body=body)
                res = self.kavri("auth", "login", "--host", server.url, "--token", "tok")
                self.assertEqual(res.status, 1)
                if message is None:
                    self.assertTrue(res.stderr.startswith(b"Error: authentication failed: "))
                else:
                    self.assertFails(res, "auth login", "authentication failed: " + message)
                self.assertFalse(os.path.exists(self.config_path))

    def test_answer_longer_than_the_cap_is_an_error(self):
        server = self.canned()
        self.configure(server.url, "old")
        cap = 64 * 1024
        # (flags, standard input, standard output)
        cases = [
            ([], b"x" * (cap + 1) + b"\nnot read\n", "Kavri host (e.g. {default}): "),
            (["--host", server.url], b"t" * (cap + 1), TOKEN_PROMPT),
        ]
        for flags, stdin, stdout in cases:
            with self.subTest(flags=flags):
                res = self.kavri("auth", "login", *flags, stdin=stdin)
                self.assertFails(res, "auth login", "answer longer than 65536 bytes",
                                 stdout=stdout.format(default=default_host(self)))
        self.assertEqual(seen(server), [])
        self.assertEqual(self.config_bytes(), config_text(server.url, "old").encode())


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
        stale = ["config.json.tmp-Ab12Cd", "config.json.tmp-4242-17"]
        kept = ["notes.tmp-1", "config.json.bak"]
        # (command, what it leaves of the configuration)
        cases = [(("auth", "login", "--host", self.server.url, "--token", "tok"), ["config.json"]),
                 (("auth", "logout"), [])]
        for args, config in cases:
            with self.subTest(args[1]):
                for name in stale + kept:
                    with open(os.path.join(self.config_dir, name), "w") as f:
                        f.write(config_text("https://old.example", "stale-token"))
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
    def test_logout_twice(self):
        self.configure("https://x.example", "tok")
        for _ in range(2):
            self.assertRun(self.kavri("auth", "logout", "ignored", "args"), stdout="Logged out.\n")
            self.assertFalse(os.path.exists(self.config_path))
            self.assertTrue(os.path.isdir(self.config_dir))

    def test_missing_directory_is_success(self):
        self.assertRun(self.kavri("auth", "logout"), stdout="Logged out.\n")
        self.assertFalse(os.path.exists(self.config_dir))

    def test_logout_does_not_read_a_broken_file(self):
        os.makedirs(self.config_dir)
        with open(self.config_path, "w") as f:
            f.write("{not json")
        self.assertRun(self.kavri("auth", "logout"), stdout="Logged out.\n")
        self.assertFalse(os.path.exists(self.config_path))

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


class StatusCanned(AccountTestCase):
    """auth status and status with stored configurations of every kind."""

    def test_stored_states(self):
        default = default_host(self)
        server = self.canned()
        server.reply("GET", "/api/v1/user", body=ALICE)
        revoked = self.canned()
        revoked.reply("GET", "/api/v1/user", status=401, body={"Error": "revoked"})
        gone = self.canned()
        gone_url = gone.url
        gone.stop()
        # (configuration as (host, token) or None for no file,
        #  auth status output, status output, requests expected)
        cases = [
            (None, "Not logged in.\n", "Host: %s\nAuth: not logged in\n" % default, []),
            ((server.url, ""), "Not logged in.\n", "Host: %s\nAuth: not logged in\n" % server.url,
             []),
            ((server.url, "tok"), "Logged in to %s as alice\n" % server.url,
             "Host: %s\nAuth: alice\n" % server.url, [api_request("GET", "/user", "tok")]),
            ((revoked.url, "old"), "Token invalid: revoked (HTTP 401)\n",
             "Host: %s\nAuth: token invalid (revoked (HTTP 401))\n" % revoked.url, []),
        ]
        for stored, auth_status, status, requests in cases:
            with self.subTest(stored=stored):
                if stored is not None:
                    self.configure(*stored)
                elif os.path.exists(self.config_path):
                    os.remove(self.config_path)
                for args, stdout in ((["auth", "status"], auth_status),
                                     (["status", "extra"], status)):
                    before = len(server.requests)
                    self.assertRun(self.kavri(*args), stdout=stdout)
                    self.assertEqual(seen(server)[before:], requests)
                if stored is None:
                    self.assertFalse(os.path.exists(self.config_dir))
        self.assertEqual(seen(revoked), [api_request("GET", "/user", "old")] * 2)

        # Failures of the request are reported on the command's own line.
        for host, reason in ((gone_url, 'Get "%s/api/v1/user": ' % gone_url),
                             ("", 'Get "/api/v1/user": ')):
            with self.subTest(host=host):
                self.configure(host, "tok")
                res = self.kavri("auth", "status")
                self.assertEqual(res.status, 0)
                self.assertTrue(res.stdout.decode().startswith("Token invalid: " + reason),
                                res.stdout)
                res = self.kavri("status")
                self.assertEqual(res.status, 0)
                self.assertTrue(res.stdout.decode().startswith(
                    "Host: %s\nAuth: token invalid (%s" % (host, reason)), res.stdout)
                self.assertTrue(res.stdout.endswith(b")\n"))
                self.assertEqual(res.stderr, b"")

    def test_stored_user_information_is_never_shown_or_sent(self):
        # A host stored by hand or by an older version with a password in it.
        server = self.canned()
        server.reply("GET", "/api/v1/user", body=ALICE)
        host = server.url[len("http://"):]
        for stored in ("http://alice:s3cret@" + host, "http://alice:s3/cr?et@" + host,
                       "http://alice@" + host):
            with self.subTest(stored=stored):
                self.configure(stored, "tok")
                self.assertRun(self.kavri("auth", "status"),
                               stdout="Logged in to %s as alice\n" % server.url)
                self.assertRun(self.kavri("status"),
                               stdout="Host: %s\nAuth: alice\n" % server.url)
        # Only the token goes to the service, never the stored user and password.
        self.assertEqual(seen(server), [api_request("GET", "/user", "tok")] * 6)
        # Nor do they appear when the request fails.
        self.configure("alice:s3/cret@" + host, "tok")
        for args, prefix in ((["auth", "status"], "Token invalid: "),
                             (["status"], "Host: %s\nAuth: token invalid (" % host)):
            res = self.kavri(*args)
            self.assertEqual(res.status, 0)
            self.assertTrue(res.stdout.decode().startswith(prefix), res.stdout)
            self.assertNotIn(b"s3", res.stdout)

    def test_unreadable_configuration_fails(self):
        os.makedirs(self.config_dir)
        for content in (b"{not json", b"", b'{"token": 5}'):
            with open(self.config_path, "wb") as f:
                f.write(content)
            for words in ("auth status", "status"):
                with self.subTest(content=content, words=words):
                    res = self.kavri(*words.split())
                    self.assertEqual((res.stdout, res.status), (b"", 1))
                    self.assertTrue(res.stderr.startswith(b"Error: "), res.stderr)
                    self.assertTrue(res.stderr.decode().endswith(usage_report(words)))


class StatusSandbox(SandboxTestCase):
    def test_status_against_the_service(self):
        url = self.sandbox.url
        cases = [
            ("alice-token", "Logged in to %s as alice\n" % url, "Host: %s\nAuth: alice\n" % url),
            ("bob-token", "Logged in to %s as bob\n" % url, "Host: %s\nAuth: bob\n" % url),
            ("revoked", "Token invalid: invalid token (HTTP 401)\n",
             "Host: %s\nAuth: token invalid (invalid token (HTTP 401))\n" % url),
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
                                           "authentication failed: invalid token (HTTP 401)"),
                       status=1)
        self.assertEqual(self.config_bytes(), config_text(url, "bob-token").encode())
        self.assertRun(self.kavri("auth", "logout"), stdout="Logged out.\n")
        self.assertRun(self.kavri("auth", "status"), stdout="Not logged in.\n")


if __name__ == "__main__":
    harness.main()
