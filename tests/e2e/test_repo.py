"""The repo commands as a real process: against kavri-sandbox (a whole session,
service errors and real clones with git), behind a server that resolves dot
segments, with a stand-in git on PATH, and with unwritable standard output.
Exact requests and texts per command are checked by the unit tests."""

import os
import pathlib
import re
import stat
import subprocess
import tempfile
import unittest

import cannedserver
import harness

TOKENS = {"alice": "alice-token", "bob": "bob-token", "carol": "carol-token",
          "dave": "dave-token"}

# Loopback servers only: no proxy of the caller's environment may intervene.
NO_PROXY = {"NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost",
            "http_proxy": "", "https_proxy": "", "HTTP_PROXY": "", "HTTPS_PROXY": "",
            "ALL_PROXY": "", "all_proxy": ""}


report = harness.error_report


def default_host():
    """The built-in base URL of the program under test, as configured in its
    build directory."""
    cache = pathlib.Path(harness.build_dir()) / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^KAVRI_DEFAULT_HOST:\w+=(.*)$", cache.read_text(), re.M)
        if match:
            return match.group(1)
    return "https://kavri.dev"


def record(owner="alice", name="tools", description="", visibility="private", **extra):
    """A repository as the service sends it; `extra` adds or overrides members
    (a value of None is sent as JSON null)."""
    rec = {"id": "7", "owner_id": "1", "org_id": None, "owner_username": owner, "name": name,
           "description": description, "visibility": visibility, "default_branch": "main",
           "created_at": "2026-01-02T03:04:05Z", "pushed_at": None}
    rec.update(extra)
    return rec


class RepoTestCase(harness.KavriTestCase):
    def env(self, **extra):
        return super().env(**{**NO_PROXY, **extra})

    def login(self, host, token):
        """Stores `host` and `token` as the configuration."""
        cannedserver.write_config(self.config_dir, host, token)


class SandboxSession(RepoTestCase):
    """One sandbox for the class; each test works as a user of its own."""

    @classmethod
    def setUpClass(cls):
        cls.sandbox = cannedserver.Sandbox({t: user for user, t in TOKENS.items()}).start()

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()

    def run_steps(self, steps):
        """Runs (args, stdout, stderr, status) steps in order; stdout may be a
        compiled pattern, whose groups are returned by name."""
        found = {}
        for args, stdout, stderr, status in steps:
            with self.subTest(args=args):
                res = self.kavri(*args)
                if isinstance(stdout, re.Pattern):
                    match = stdout.fullmatch(res.stdout.decode())
                    self.assertIsNotNone(match, res.stdout)
                    found.update(match.groupdict())
                    self.assertRun(res, stdout=res.stdout, stderr=stderr, status=status)
                else:
                    self.assertRun(res, stdout=stdout.format(**found), stderr=stderr,
                                   status=status)
        return found

    def test_life_of_a_repository(self):
        url = self.sandbox.url
        self.login(url, TOKENS["alice"])
        share = re.compile(re.escape("alice/site visibility set to link_only\nShare URL: %s/alice/"
                                     % url) + r"(?P<token>[0-9a-f]+)\n")
        self.run_steps([
            (["repo", "list"], "No repositories.\n", "", 0),
            (["repo", "create", "tools"],
             "Created alice/tools (private)\nClone: git clone %s/alice/tools.git\n" % url, "", 0),
            (["repo", "create", "site", "-d", "Web site", "--visibility=public"],
             "Created alice/site (public)\nClone: git clone %s/alice/site.git\n" % url, "", 0),
            (["repo", "list"],
             "NAME         VISIBILITY  DESCRIPTION\n"
             "alice/tools  private     \n"
             "alice/site   public      Web site\n", "", 0),
            (["repo", "view", "alice/tools"],
             "alice/tools\n  Visibility: private\n  Branch: main\n"
             "  Clone: git clone %s/alice/tools.git\n" % url, "", 0),
            (["repo", "view", "alice/site"],
             "alice/site\n  Web site\n  Visibility: public\n  Branch: main\n"
             "  Clone: git clone %s/alice/site.git\n" % url, "", 0),
            (["repo", "link", "alice/site"], "",
             report("repo link", "alice/site is not a link-only repository (visibility: public)"),
             1),
            (["repo", "set-visibility", "alice/site", "link_only"], share, "", 0),
            (["repo", "link", "alice/site"], "%s/alice/{token}\n" % url, "", 0),
            (["repo", "set-visibility", "alice/site", "private"],
             "alice/site visibility set to private\n", "", 0),
            (["repo", "fork", "alice/tools", "-n", "tools-copy"],
             "Forked to alice/tools-copy\nClone: git clone %s/alice/tools-copy.git\n" % url,
             "", 0),
            (["repo", "delete", "alice/tools"],
             "Delete alice/tools? This cannot be undone. Use --yes to confirm.\n", "", 0),
            (["repo", "view", "alice/tools"],
             "alice/tools\n  Visibility: private\n  Branch: main\n"
             "  Clone: git clone %s/alice/tools.git\n" % url, "", 0),
            (["repo", "delete", "alice/tools", "--yes"], "Deleted alice/tools\n", "", 0),
            (["repo", "view", "alice/tools"], "",
             report("repo view", harness.service_error("repository not found: alice/tools", 404)), 1),
            (["repo", "list"],
             "NAME              VISIBILITY  DESCRIPTION\n"
             "alice/site        private     Web site\n"
             "alice/tools-copy  private     \n", "", 0),
        ])

    def test_service_errors_pass_through_unchanged(self):
        url = self.sandbox.url
        self.login(url, TOKENS["bob"])
        self.assertRun(self.kavri("repo", "create", "x"),
                       stdout="Created bob/x (private)\nClone: git clone %s/bob/x.git\n" % url)
        cases = [
            (["repo", "create", "x"], "repo create", harness.service_error("repository already exists: bob/x", 409)),
            # The visibility of a new repository is judged by the service only.
            (["repo", "create", "y", "-v", "Public"], "repo create",
             harness.service_error("invalid visibility: Public (must be private, public, or link_only)", 422)),
            (["repo", "create", "y", "--org", "nope"], "repo create",
             harness.service_error("organization not found: nope", 404)),
            (["repo", "fork", "bob/x"], "repo fork", harness.service_error("repository already exists: bob/x", 409)),
            (["repo", "fork", "bob/none"], "repo fork", harness.service_error("repository not found: bob/none", 404)),
            (["repo", "set-visibility", "bob/none", "public"], "repo set-visibility",
             harness.service_error("repository not found: bob/none", 404)),
            (["repo", "link", "bob/none"], "repo link", harness.service_error("repository not found: bob/none", 404)),
            (["repo", "delete", "bob/none", "--yes"], "repo delete",
             harness.service_error("repository not found: bob/none", 404)),
        ]
        for args, words, message in cases:
            with self.subTest(args=args):
                self.assertRun(self.kavri(*args), stderr=report(words, message), status=1)

        self.login(url, "wrong-token")
        self.assertRun(self.kavri("repo", "list"),
                       stderr=report("repo list", harness.service_error("invalid token", 401)), status=1)
        self.login(url, "")
        self.assertRun(self.kavri("repo", "view", "bob/x"),
                       stderr=report("repo view", harness.service_error("authentication required", 401)), status=1)

    @unittest.skipIf(harness.windows_target(), "runs the build machine's git")
    def test_clone_with_real_git(self):
        url = self.sandbox.url
        self.login(url, TOKENS["dave"])
        self.assertRun(self.kavri("repo", "create", "tools", "-v", "public"),
                       stdout="Created dave/tools (public)\n"
                              "Clone: git clone %s/dave/tools.git\n" % url)
        # The stored token plays no part in a clone.
        self.login(url, "")
        with tempfile.TemporaryDirectory(prefix="kavri-clone-") as work:
            env = self.env(GIT_CONFIG_NOSYSTEM="1", GIT_TERMINAL_PROMPT="0")
            res = self.kavri("repo", "clone", "dave/tools", cwd=work, env=env)
            self.assertEqual((res.stdout, res.status), (b"", 0), res.stderr)
            self.assertIn(b"Cloning into 'tools'...", res.stderr)
            self.assertNotIn(b"Error:", res.stderr)
            clone = pathlib.Path(work, "tools")
            self.assertTrue((clone / "README.md").is_file())
            log = subprocess.run(["git", "-C", str(clone), "log", "--format=%s"], env=env,
                                 capture_output=True, check=True)
            self.assertEqual(log.stdout, b"Initial commit\n")
            origin = subprocess.run(["git", "-C", str(clone), "remote", "get-url", "origin"],
                                    env=env, capture_output=True, check=True)
            self.assertEqual(origin.stdout.decode(), "%s/dave/tools.git\n" % url)

            # git's own failure: its messages, then the report, exit status 1.
            res = self.kavri("repo", "clone", "dave/none", cwd=work, env=env)
            self.assertEqual((res.stdout, res.status), (b"", 1))
            self.assertRegex(res.stderr.decode(), r"(?s)^Cloning into 'none'\.\.\.\n.+\n" +
                             re.escape(report("repo clone", "exit status 128")) + "$")
            self.assertFalse(pathlib.Path(work, "none").exists())


class NormalisingServer(RepoTestCase):
    """Requests as a server that resolves dot segments sees them; the exact
    requests and texts of each command are checked by the unit tests."""

    def test_dot_segments_never_reach_another_endpoint(self):
        # Behind a proxy that resolves "." and ".." segments (decoding "%2e"
        # and "%2f" first), these arguments would act on other resources:
        # the first one would delete an SSH key.
        refused = [
            (["repo", "delete", "alice/../../user/ssh-keys/8", "--yes"], "repo delete",
             "/repos/alice/../../user/ssh-keys/8"),
            (["repo", "view", "a/./b"], "repo view", "/repos/a/./b"),
            (["repo", "view", ".."], "repo view", "/repos/.."),
            (["repo", "link", "."], "repo link", "/repos/."),
            (["repo", "set-visibility", "a/..", "public"], "repo set-visibility", "/repos/a/.."),
            (["repo", "fork", "a/%2e%2e/b"], "repo fork", "/repos/a/%2e%2e/b/forks"),
            (["repo", "delete", "a/..%2f", "--yes"], "repo delete", "/repos/a/..%2f"),
            (["repo", "create", "x", "--org", "../user"], "repo create", "/orgs/../user/repos"),
            (["ssh-key", "delete", "../../repos/alice/tools"], "ssh-key delete",
             "/user/ssh-keys/../../repos/alice/tools"),
            (["org", "view", ".."], "org view", "/orgs/.."),
            # Spellings that lenient servers read as dot segments: decoded
            # again and again, with ";" parameters, folded (NFKC), trimmed.
            (["repo", "delete", "a/%252e%252e/user", "--yes"], "repo delete",
             "/repos/a/%252e%252e/user"),
            (["repo", "delete", "a/..;x/b", "--yes"], "repo delete", "/repos/a/..;x/b"),
            (["repo", "view", "a/\uff0e\uff0e"], "repo view", "/repos/a/\uff0e\uff0e"),
            (["repo", "view", "a/%EF%BC%8E."], "repo view", "/repos/a/%EF%BC%8E."),
            (["repo", "view", "a/\u2024\ufe52"], "repo view", "/repos/a/\u2024\ufe52"),
            (["repo", "delete", "alice/\u2025/user", "--yes"], "repo delete",
             "/repos/alice/\u2025/user"),
            (["repo", "view", "a/..."], "repo view", "/repos/a/..."),
        ]
        # Bytes that servers read as a separator or an end of the path.
        bad_bytes = [
            (["repo", "delete", "a\\..\\b", "--yes"], "repo delete", "/repos/a\\..\\b",
             "backslashes are not allowed"),
            (["repo", "view", "a%5Cb"], "repo view", "/repos/a%5Cb", "backslashes are not allowed"),
            (["repo", "view", "a%5cb"], "repo view", "/repos/a%5cb", "backslashes are not allowed"),
            (["repo", "view", "a%00b"], "repo view", "/repos/a%00b", "NUL bytes are not allowed"),
        ]
        # Other arguments are sent as typed ("#" cuts, "?" starts a query).
        allowed = [("a/..b", "/repos/a/..b"), ("a/b.", "/repos/a/b."),
                   ("a b", "/repos/a%20b"), ("a?x/../y", "/repos/a?x/../y"), ("a#/../x", "/repos/a"),
                   ("alice/my.repo", "/repos/alice/my.repo"), ("alice/v1.2", "/repos/alice/v1.2"),
                   ("a/.x;y", "/repos/a/.x;y")]
        with cannedserver.CannedServer(normalise=True) as server:
            server.reply("DELETE", "/api/v1/user/ssh-keys/8", status=204)
            for _, path in allowed:
                server.reply("DELETE", cannedserver.normalised("/api/v1" + path), status=204)
            self.login(server.url, "tok")
            for args, words, path in refused:
                with self.subTest(args=args):
                    self.assertRun(self.kavri(*args), stderr=report(
                        words, 'invalid path "%s": "." and ".." segments are not allowed' % path),
                        status=1)
            for args, words, path, why in bad_bytes:
                with self.subTest(args=args):
                    shown = path.replace("\\", "\\\\")
                    self.assertRun(self.kavri(*args), stderr=report(
                        words, 'invalid path "%s": %s' % (shown, why)), status=1)
            self.assertEqual(server.requests, [])
            for ref, path in allowed:
                with self.subTest(ref=ref):
                    self.assertRun(self.kavri("repo", "delete", ref, "--yes"),
                                   stdout="Deleted %s\n" % ref)
            self.assertEqual(server.summary(),
                             [("DELETE", "/api/v1" + path, b"") for _, path in allowed])


@unittest.skipIf(harness.windows_target(), "POSIX streams and a shell-script git")
class ClonesWithFakeGit(RepoTestCase):
    """`repo clone` with a stand-in git that records its arguments and input."""

    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.home, "bin")
        os.mkdir(self.bin)
        self.log = os.path.join(self.home, "git-args")
        self.input = os.path.join(self.home, "git-stdin")

    def fake_git(self, status, message=""):
        script = os.path.join(self.bin, "git")
        with open(script, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n"
                    "printf '%%s\\n' \"$@\" > '%s'\n"
                    "/bin/cat > '%s'\n"
                    "printf '%s'\n"
                    "printf 'fatal: %s\\n' >&2\n"
                    "exit %d\n" % (self.log, self.input, message, message, status))
        os.chmod(script, stat.S_IRWXU)

    def clone(self, *args, stdin=b"", path=None):
        return self.kavri("repo", "clone", *args, stdin=stdin,
                          env=self.env(PATH=path if path is not None else self.bin))

    def git_args(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_arguments_and_input(self):
        self.fake_git(0, "cloned")
        cases = [
            (None, "alice/tools", default_host() + "/alice/tools.git"),
            ("http://127.0.0.1:9", "alice/tools", "http://127.0.0.1:9/alice/tools.git"),
            ("http://127.0.0.1:9/", "alice/tools", "http://127.0.0.1:9//alice/tools.git"),
            # The reference goes in as typed.
            ("http://h", "a b/c?d#e", "http://h/a b/c?d#e.git"),
            ("http://h", "noslash", "http://h/noslash.git"),
            # git would write a password into the clone's configuration.
            ("http://alice:s3/cret@h", "alice/tools", "http://h/alice/tools.git"),
            ("http://alice@h:8080/", "alice/tools", "http://h:8080//alice/tools.git"),
        ]
        for host, ref, url in cases:
            with self.subTest(host=host, ref=ref):
                if host is None:
                    if os.path.exists(os.path.join(self.config_dir, "config.json")):
                        os.remove(os.path.join(self.config_dir, "config.json"))
                else:
                    self.login(host, "tok")
                res = self.clone(ref, stdin=b"typed answer\n")
                self.assertRun(res, stdout="cloned", stderr="fatal: cloned\n")
                self.assertEqual(self.git_args(), ["clone", url])
                with open(self.input, "rb") as f:
                    self.assertEqual(f.read(), b"", "git's standard input")

    def test_git_output_passes_untouched(self):
        # git writes to kavri's own streams: its bytes are its own.
        message = "\x1b[32mdone\x1b[0m\r\x07\u200b\u202e"
        self.fake_git(0, message)
        self.login("http://h", "tok")
        self.assertRun(self.clone("alice/tools"), stdout=message,
                       stderr="fatal: %s\n" % message)

    def test_dot_segments_are_refused(self):
        self.fake_git(0)
        self.login("http://h", "tok")
        for ref in ("../x", "a/..", ".", "a/%2e%2e/b", "a/..%2f"):
            with self.subTest(ref=ref):
                self.assertRun(self.clone(ref), stderr=report(
                    "repo clone", 'invalid path "%s": "." and ".." segments are not allowed' % ref),
                    status=1)
        self.assertFalse(os.path.exists(self.log))

    def test_git_fails(self):
        self.login("http://h", "tok")
        for status in (1, 128, 255):
            with self.subTest(status=status):
                self.fake_git(status, "no such repository")
                self.assertRun(self.clone("alice/tools"), stdout="no such repository",
                               stderr="fatal: no such repository\n" +
                               report("repo clone", "exit status %d" % status), status=1)

    def test_git_missing(self):
        self.login("http://h", "tok")
        empty = os.path.join(self.home, "empty")
        os.mkdir(empty)
        # A git in the current directory is not taken either.
        self.fake_git(0)
        for path in (empty, ""):
            with self.subTest(path=path):
                res = self.kavri("repo", "clone", "alice/tools", cwd=self.bin,
                                 env=self.env(PATH=path))
                self.assertRun(res, stderr=report(
                    "repo clone", 'exec: "git": executable file not found in $PATH'), status=1)
        self.assertFalse(os.path.exists(self.log))


@unittest.skipIf(harness.windows_target(), "POSIX streams")
class ClosedOutput(RepoTestCase):
    """Only the table of `repo list` reports a failed write; other commands
    end normally, and none dies of a signal."""

    def full_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        f = open("/dev/full", "wb")
        self.addCleanup(f.close)
        return f

    def test_unwritable_stdout(self):
        repo = record(visibility="link_only", link_token="t")
        replies = [("GET", "/api/v1/repos", [repo]), ("GET", "/api/v1/repos/alice/tools", repo),
                   ("POST", "/api/v1/repos", repo),
                   ("PATCH", "/api/v1/repos/alice/tools", repo),
                   ("POST", "/api/v1/repos/alice/tools/forks", repo),
                   ("DELETE", "/api/v1/repos/alice/tools", None)]
        cases = [
            (["repo", "view", "alice/tools"], None),
            (["repo", "create", "tools"], None),
            (["repo", "set-visibility", "alice/tools", "link_only"], None),
            (["repo", "link", "alice/tools"], None),
            (["repo", "fork", "alice/tools"], None),
            (["repo", "delete", "alice/tools"], None),
            (["repo", "delete", "alice/tools", "--yes"], None),
            (["repo", "list"], "repo list"),
        ]
        reasons = {"closed_pipe": "broken pipe", "full_device": "no space left on device"}
        with cannedserver.CannedServer() as server:
            for method, path, body in replies:
                server.reply(method, path, body=body)
            self.login(server.url, "tok")
            for make in (self.closed_pipe, self.full_device):
                for args, failing in cases:
                    with self.subTest(stdout=make.__name__, args=args):
                        res = self.kavri(*args, stdout=make())
                        if failing is None:
                            self.assertRun(res)
                        else:
                            self.assertRun(res, stderr=report(
                                failing, "write /dev/stdout: " + reasons[make.__name__]),
                                status=1)

    def test_empty_list_on_a_closed_pipe(self):
        with cannedserver.CannedServer() as server:
            server.reply("GET", "/api/v1/repos", body=[])
            self.login(server.url, "tok")
            self.assertRun(self.kavri("repo", "list", stdout=self.closed_pipe()))


if __name__ == "__main__":
    harness.main()
