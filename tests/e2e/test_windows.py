"""Behaviour of the Windows program only: the Explorer guard."""

import os
import shutil
import time
import unittest

import harness

GUARD = "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n"


def windows_path(path):
    """A Linux path as the Windows program sees it through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def launcher_program():
    """The explorer.exe stand-in built beside the program."""
    return os.environ.get("KAVRI_EXPLORER") or os.path.join(
        os.path.dirname(harness.program()), "shell", "explorer.exe")


@unittest.skipUnless(harness.windows_target(), "the Explorer guard exists on Windows only")
class ExplorerGuard(harness.KavriTestCase):
    def start_from(self, launcher, *args):
        """Runs kavri as the child of `launcher`; returns the result and the
        seconds it took."""
        started = time.monotonic()
        res = self.kavri(windows_path(harness.program()), *args, executable=launcher)
        return res, time.monotonic() - started

    def test_started_from_the_desktop_shell(self):
        # The guard comes before anything else, whatever the arguments.
        for args in ([], ["--help"], ["repo", "bogus", "--nope"]):
            with self.subTest(args=args):
                res, seconds = self.start_from(launcher_program(), *args)
                self.assertRun(res, stderr=GUARD, status=1)
                self.assertGreaterEqual(seconds, 4.9)

    def test_other_parents_get_no_guard(self):
        # The name is compared exactly: "Explorer.exe" is another program.
        renamed = os.path.join(self.home, "Explorer.exe")
        shutil.copy(launcher_program(), renamed)
        res, _ = self.start_from(renamed, "bogus")
        self.assertRun(res, stderr='Error: unknown command "bogus" for "kavri"\n'
                       "Run 'kavri --help' for usage.\n", status=1)


if __name__ == "__main__":
    harness.main()
