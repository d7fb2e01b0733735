"""Runs kavri as a child process for the end-to-end tests.

The program is taken from KAVRI_BIN, else from KAVRI_DEFAULT_BIN (set by ctest
to the program it built), else build/kavri in the repository. KAVRI_LAUNCHER,
split like a shell command line, is put before it (for example "wine").

Every case runs with a fresh temporary HOME and KAVRI_CONFIG_DIR, so the
user's own configuration is never read or touched.
"""

import dataclasses
import functools
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]

# Variables of the user's environment that would change what kavri does.
_SCRUBBED_PREFIXES = ("KAVRI_", "BASH_COMP_DEBUG_FILE")


def program():
    """The kavri program under test."""
    return (os.environ.get("KAVRI_BIN") or os.environ.get("KAVRI_DEFAULT_BIN")
            or str(REPO / "build" / "kavri"))


def build_dir():
    """The build directory of the program under test, where its helper
    programs and settings are; for a program given by KAVRI_BIN (a released
    one, say) that is still the build ctest ran from."""
    return os.path.dirname(os.environ.get("KAVRI_DEFAULT_BIN") or program())


def version():
    """The project version, as CMakeLists.txt sets it."""
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"^project\(kavri VERSION (\S+)", text, re.M).group(1)


def launcher():
    """The command words put before the program, possibly none. The first is
    looked up now, so that a case may run the program with another PATH."""
    words = shlex.split(os.environ.get("KAVRI_LAUNCHER", ""))
    if words:
        words[0] = shutil.which(words[0]) or words[0]
    return words


def windows_target():
    """True when the program under test is the Windows build."""
    return program().lower().endswith(".exe")


# File-system errors the tests provoke, as the platform words them:
# (POSIX, Windows) forms of "OP PATH: reason".
_OS_ERRORS = {
    "missing": ("open %s: no such file or directory",
                "open %s: the system cannot find the file specified"),
    "directory": ("read %s: is a directory", "open %s: access is denied"),
}


def os_error(kind, path):
    """The message of the file-system error `kind` for `path` on the platform
    of the program under test."""
    posix, windows = _OS_ERRORS[kind]
    return (windows if windows_target() else posix) % path


def shown_path(path):
    """`path` as the program shows a path it has joined: with "\\" as the
    separator on Windows."""
    return path.replace("/", "\\") if windows_target() else path


def requires(*programs):
    """Decorates a test class or method that needs `programs` on PATH: it is
    skipped where one is missing, except in CI (CI=true), where a missing
    program is a failure, so that a run cannot pass by leaving cases out."""
    missing = [p for p in programs if shutil.which(p) is None]
    reason = "not installed: " + ", ".join(missing)
    if not missing:
        return lambda test: test
    if os.environ.get("CI") != "true":
        return unittest.skip(reason)

    def fail(test):
        if isinstance(test, type):
            def set_up(self):
                self.fail(reason)
            test.setUp = set_up
            return test

        def failing(self, *args, **kwargs):
            self.fail(reason)
        return failing
    return fail


def _arg(value):
    return value if isinstance(value, bytes) else value.encode("utf-8")


def _text(value):
    return value if isinstance(value, bytes) else value.encode("utf-8")


@dataclasses.dataclass(frozen=True)
class Result:
    stdout: bytes
    stderr: bytes
    status: int


def run(args, env, stdin=b"", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        executable=None, timeout=120, **popen):
    """Runs the program with `args` (str or bytes each) and returns its
    standard output, standard error and exit status. `stdout`/`stderr` may be
    file descriptors or files to give the child instead of pipes; other
    keyword arguments go to subprocess.run."""
    cmd = launcher() + [executable or program()] + [_arg(a) for a in args]
    proc = subprocess.run(cmd, input=stdin, stdout=stdout, stderr=stderr, env=env,
                          timeout=timeout, check=False, **popen)
    return Result(proc.stdout or b"", proc.stderr or b"", proc.returncode)


def _private_env(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith(_SCRUBBED_PREFIXES)}
    env.update(HOME=home, USERPROFILE=home, KAVRI_CONFIG_DIR=os.path.join(home, "config"))
    return env


@functools.lru_cache(maxsize=None)
def usage(words):
    """The usage text of the command `words` ("" for the root), as the program
    itself shows it in its help: what its error reports end with. For the tests
    that are not about that text; the help texts themselves are pinned in
    kavri_texts.py."""
    with tempfile.TemporaryDirectory(prefix="kavri-e2e-") as home:
        result = run(words.split() + ["--help"], _private_env(home))
    text = result.stdout.decode("utf-8")
    if result.status != 0 or "Usage:\n" not in text:
        raise AssertionError("no help for %r: %r" % (words, result))
    return text[text.index("Usage:\n"):]


def service_error(message, status):
    """What kavri reports for a service's answer of `status` whose body
    carries the error `message`: the request layer's one rule."""
    return "%s (HTTP %d)" % (message, status)


def status_error(status, body):
    """What kavri reports for an answer of `status` without an error text."""
    return "HTTP %d: %s" % (status, body)


def error_report(words, message):
    """What kavri writes to standard error when command `words` fails with
    `message`: the message, the command's usage text and an empty line."""
    return "Error: %s\n%s\n" % (message, usage(words))


class KavriTestCase(unittest.TestCase):
    """Base class: a private home per test and helpers to run kavri."""

    maxDiff = None

    def setUp(self):
        super().setUp()
        home = tempfile.TemporaryDirectory(prefix="kavri-e2e-")
        self.addCleanup(home.cleanup)
        self.home = home.name
        self.config_dir = os.path.join(self.home, "config")

    def env(self, **extra):
        """The environment of a run: the caller's, minus kavri's own
        variables, with the private home; `extra` is added on top."""
        env = _private_env(self.home)
        env.update(extra)
        return env

    def closed_pipe(self):
        """The write end of a pipe whose read end is already closed."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        return write_end

    def kavri(self, *args, env=None, **kwargs):
        """Runs kavri with `args`; keyword arguments go to run()."""
        return run(list(args), env if env is not None else self.env(), **kwargs)

    def assertRun(self, result, stdout=b"", stderr=b"", status=0):
        """Checks standard output, standard error and exit status separately,
        each exactly (str values are compared as UTF-8)."""
        for name, got, want in (("standard output", result.stdout, _text(stdout)),
                                ("standard error", result.stderr, _text(stderr))):
            # The exit status tells a failed start from a wrong text.
            shown = "%s (exit status %d)" % (name, result.status)
            self.assertEqual(_show(got), _show(want), shown)
            self.assertEqual(got, want, shown)
        self.assertEqual(result.status, status, "exit status")


def _show(data):
    # Readable diffs that still tell every byte apart.
    return data.decode("utf-8", errors="backslashreplace")


def main():
    unittest.main(verbosity=2)
