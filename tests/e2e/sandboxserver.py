"""Runs kavri-sandbox, the local stand-in of the service, for the end-to-end
tests.

The program is taken from KAVRI_SANDBOX, else from the directory of the kavri
program under test (the build directory), else build/kavri-sandbox in the
repository. The sandbox is ready once it prints "listening on URL"; that line
is the only thing waited for.
"""

import os
import pathlib
import select
import signal
import subprocess

import harness

READY_TIMEOUT = 60


def program():
    """The kavri-sandbox program."""
    if os.environ.get("KAVRI_SANDBOX"):
        return os.environ["KAVRI_SANDBOX"]
    default_bin = os.environ.get("KAVRI_DEFAULT_BIN")
    if default_bin:
        return str(pathlib.Path(default_bin).parent / "kavri-sandbox")
    return str(harness.REPO / "build" / "kavri-sandbox")


class Sandbox:
    """One running sandbox on 127.0.0.1 that accepts `tokens` (a mapping from
    user name to token); stopped with SIGTERM by stop()."""

    def __init__(self, tokens, *extra):
        args = [program()]
        for user, token in tokens.items():
            args += ["--token", "%s=%s" % (token, user)]
        args += list(extra)
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        line = self._read_line()
        prefix = "listening on "
        if not line.startswith(prefix):
            self.proc.kill()
            _, err = self.proc.communicate()
            raise RuntimeError("kavri-sandbox did not start: %r %r" % (line, err.decode()))
        self.url = line[len(prefix):].rstrip("\n")

    def _read_line(self):
        fd = self.proc.stdout.fileno()
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], READY_TIMEOUT)
            if not ready:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
        return data.decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
        return self.proc.returncode
