"""Arguments pass through as bytes, and output streams that cannot be written
change neither the other stream nor the exit status."""

import os
import subprocess
import unittest

import harness
from kavri_texts import ROOT_HELP

REPO_CREATE_REPORT = """\
Error: accepts 1 arg(s), received 0
Usage:
  kavri repo create <name> [flags]

Flags:
  -d, --description string   Repository description
  -h, --help                 help for create
  -o, --org string           Create under organization
  -v, --visibility string    Visibility: private, link_only, public (default "private")

"""


def unknown(word, path="kavri"):
    return 'Error: unknown command "%s" for "%s"\n' % (word, path)


class Arguments(harness.KavriTestCase):
    def test_text_passes_through(self):
        cases = [
            (["é"], unknown("é") + "Run 'kavri --help' for usage.\n"),
            (["日本語", "repo"], unknown("日本語") + "Run 'kavri --help' for usage.\n"),
            (["a\u00a0b"], unknown("a\\u00a0b") + "Run 'kavri --help' for usage.\n"),
            (["tab\there"], unknown("tab\\there") + "Run 'kavri --help' for usage.\n"),
            (['q"uo\\te'], unknown('q\\"uo\\\\te') + "Run 'kavri --help' for usage.\n"),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                self.assertRun(self.kavri(*args), stderr=stderr, status=1)

    def test_empty_and_non_ascii_arguments_reach_the_command(self):
        for word, shown in (("", ""), ("é", "é"), ("😀", "😀"), (" ", " ")):
            with self.subTest(word=word):
                res = self.kavri("completion", "bash", word)
                self.assertEqual(res.status, 1)
                self.assertTrue(res.stderr.decode().startswith(
                    unknown(shown, "kavri completion bash") + "Usage:\n"), res.stderr)
        res = self.kavri("repo", "view", "", "ü")
        self.assertTrue(res.stderr.startswith(b"Error: accepts 1 arg(s), received 2\n"))
        self.assertRun(self.kavri(""), stdout=ROOT_HELP)

    def test_invalid_utf8_passes_through(self):
        if harness.windows_target():
            self.skipTest("arguments are UTF-16 on Windows")
        self.assertRun(self.kavri(b"\xff\xfeab\xc3"),
                       stderr=unknown("\\xff\\xfeab\\xc3") + "Run 'kavri --help' for usage.\n",
                       status=1)
        res = self.kavri("repo", "delete", b"--yes=\x01\xe9")
        self.assertTrue(res.stderr.startswith(
            b'Error: invalid argument "\\x01\\xe9" for "--yes" flag: '
            b'parsing "\\x01\\xe9": invalid syntax\n'), res.stderr)


class ClosedStreams(harness.KavriTestCase):
    def full_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        f = open("/dev/full", "wb")
        self.addCleanup(f.close)
        return f

    def test_stdout_cannot_be_written(self):
        for make in (self.closed_pipe, self.full_device):
            with self.subTest(stdout=make.__name__):
                self.assertRun(self.kavri("--help", stdout=make()))
                self.assertRun(self.kavri("help", "repo", stdout=make()))
                self.assertRun(self.kavri("repo", "create", stdout=make()),
                               stderr=REPO_CREATE_REPORT, status=1)

    def test_stderr_cannot_be_written(self):
        for make in (self.closed_pipe, self.full_device):
            with self.subTest(stderr=make.__name__):
                self.assertRun(self.kavri("bogus", stderr=make()), status=1)
                self.assertRun(self.kavri("repo", "create", stderr=make()), status=1)
                self.assertRun(self.kavri("help", "frobnicate", stderr=make()))
                self.assertRun(self.kavri("--help", stderr=make()), stdout=ROOT_HELP)

    def test_both_streams_closed(self):
        for args, status in ((["--help"], 0), (["bogus"], 1), (["repo", "view"], 1)):
            with self.subTest(args=args):
                res = self.kavri(*args, stdout=self.closed_pipe(), stderr=self.closed_pipe())
                self.assertEqual(res.status, status)

    @unittest.skipIf(harness.windows_target(),
                     "POSIX descriptors: under Wine the loader itself takes descriptors 1 and 2")
    def test_streams_not_open_at_all(self):
        def close_streams():
            os.close(1)
            os.close(2)
        for args, status in ((["--help"], 0), (["repo", "create"], 1)):
            with self.subTest(args=args):
                res = self.kavri(*args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 preexec_fn=close_streams)
                self.assertEqual(res.status, status)


if __name__ == "__main__":
    harness.main()
