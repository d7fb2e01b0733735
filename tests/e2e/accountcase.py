"""Shared ground of the end-to-end tests of the account commands (auth,
status, org, ssh-key, user): error reports, the stored configuration and the
servers they talk to."""

import os

import cannedserver
import harness
from harness import error_report


def usage_report(words):
    """The end of kavri's standard error after a failure of `words`: the
    usage text and an empty line."""
    return "\n" + harness.usage(words) + "\n"


def api_request(method, path, token=None, body=None):
    """(method, path, Authorization, Content-Type, body) of a request as kavri
    sends it: JSON bodies are compact, with the keys in byte order."""
    auth = None if token is None else "Bearer " + token
    return (method, "/api/v1" + path, auth,
            None if body is None else "application/json", body or b"")


def seen(server):
    """The requests `server` received, in the form of api_request."""
    return [(r.method, r.path, r.header("Authorization"), r.header("Content-Type"), r.body)
            for r in server.requests]


class AccountTestCase(harness.KavriTestCase):
    """A private home per test, with a canned server started on demand."""

    def canned(self):
        server = cannedserver.CannedServer().start()
        self.addCleanup(server.stop)
        return server

    def configure(self, host, token):
        cannedserver.write_config(self.config_dir, host, token)

    @property
    def config_path(self):
        return os.path.join(self.config_dir, "config.json")

    def config_bytes(self):
        with open(self.config_path, "rb") as f:
            return f.read()

    def assertFails(self, result, words, message, stdout=b""):
        self.assertRun(result, stdout=stdout, stderr=error_report(words, message), status=1)


class SandboxTestCase(AccountTestCase):
    """One kavri-sandbox for the whole class, accepting TOKENS."""

    TOKENS = {"alice-token": "alice", "bob-token": "bob"}
    SANDBOX_ARGS = ("--no-git",)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sandbox = cannedserver.Sandbox(cls.TOKENS, *cls.SANDBOX_ARGS).start()

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        super().tearDownClass()

    def login(self, token="alice-token"):
        self.configure(self.sandbox.url, token)
