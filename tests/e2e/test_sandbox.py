#!/usr/bin/env python3
"""End-to-end tests of kavri-sandbox, the local stand-in of the service.

The sandbox runs as a child process on loopback; the tests talk to it with
urllib and the real git. The program is taken from KAVRI_SANDBOX, else from the
directory of the kavri program that ctest built (KAVRI_DEFAULT_BIN), else
build/kavri-sandbox in the repository. A Windows build has no sandbox: the
tests are then skipped.
"""

import base64
import hashlib
import http.client
import json
import os
import pathlib
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]


def sandbox_program():
    if os.environ.get("KAVRI_SANDBOX"):
        return os.environ["KAVRI_SANDBOX"]
    if os.environ.get("KAVRI_DEFAULT_BIN"):
        return str(pathlib.Path(os.environ["KAVRI_DEFAULT_BIN"]).parent / "kavri-sandbox")
    return str(ROOT / "build" / "kavri-sandbox")


SANDBOX = sandbox_program()
WINDOWS_BUILD = (os.environ.get("KAVRI_BIN") or os.environ.get("KAVRI_DEFAULT_BIN")
                 or "").lower().endswith(".exe")
TOKENS = {"alice": "alice-token", "bob": "bob-token", "carol": "carol-token"}
READY_TIMEOUT = 60


class Sandbox:
    """One running sandbox; stopped with SIGTERM by stop()."""

    def __init__(self, *extra, tokens=TOKENS, env=None):
        args = [SANDBOX]
        for user, token in tokens.items():
            args += ["--token", f"{token}={user}"]
        args += list(extra)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        line = self._read_line()
        prefix = "listening on "
        if not line.startswith(prefix):
            self.proc.kill()
            _, err = self.proc.communicate()
            raise RuntimeError(f"sandbox did not start: {line!r} {err.decode()!r}")
        self.url = line[len(prefix):].rstrip("\n")
        self.port = int(self.url.rsplit(":", 1)[1])

    def _read_line(self):
        # The readiness line is the only thing waited for: no sleeping.
        fd = self.proc.stdout.fileno()
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], READY_TIMEOUT)
            if not ready:
                return data.decode()
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
        return data.decode()

    def stop(self, sig=signal.SIGTERM):
        """Stops the sandbox; returns its exit status and keeps its stderr."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            _, err = self.proc.communicate(timeout=30)
            self.stderr = err.decode(errors="replace")
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
        return self.proc.returncode

    def request(self, method, path, body=None, user="alice", token=None, raw=None,
                headers=None, context=None):
        """Returns (status, decoded JSON or None, raw body bytes)."""
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        if token is None and user is not None:
            token = "Bearer " + TOKENS[user]
        if token is not None:
            req.add_header("Authorization", token)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        for key, value in (headers or {}).items():
            req.add_header(key, value)
        try:
            with urllib.request.urlopen(req, timeout=60, context=context) as resp:
                status, payload = resp.status, resp.read()
        except urllib.error.HTTPError as err:
            status, payload = err.code, err.read()
            err.close()
        decoded = json.loads(payload) if payload else None
        return status, decoded, payload


class SandboxTest(unittest.TestCase):
    """Starts one sandbox for the test class."""

    sandbox_args = ()

    @classmethod
    def setUpClass(cls):
        cls.sandbox = Sandbox(*cls.sandbox_args)

    @classmethod
    def tearDownClass(cls):
        status = cls.sandbox.stop()
        if status != 0:
            raise AssertionError(f"sandbox exited with {status}: {cls.sandbox.stderr}")

    def call(self, method, path, body=None, user="alice", expect=200, **kwargs):
        status, decoded, payload = self.sandbox.request(method, path, body, user, **kwargs)
        self.assertEqual(status, expect, f"{method} {path}: {payload!r}")
        if status >= 400:
            self.assertIsInstance(decoded, dict, payload)
            self.assertIsInstance(decoded.get("error"), str, payload)
            self.assertNotEqual(decoded["error"], "", payload)
        return decoded

    def create_repo(self, name, user="alice", **fields):
        return self.call("POST", "/api/v1/repos", dict(name=name, **fields), user, expect=201)

    def create_org(self, name, user="alice", **fields):
        return self.call("POST", "/api/v1/orgs", dict(name=name, **fields), user, expect=201)


def assert_all_strings_or_null(test, record):
    for key, value in record.items():
        test.assertTrue(value is None or isinstance(value, str), f"{key}: {value!r}")


ENDPOINTS = [
    ("GET", "/api/v1/user", None),
    ("PATCH", "/api/v1/user", {"username": "mallory"}),
    ("GET", "/api/v1/user/orgs", None),
    ("POST", "/api/v1/orgs", {"name": "evil"}),
    ("GET", "/api/v1/orgs/acme", None),
    ("GET", "/api/v1/orgs/acme/members", None),
    ("PATCH", "/api/v1/orgs/acme", {"name": "evil"}),
    ("GET", "/api/v1/repos", None),
    ("POST", "/api/v1/repos", {"name": "evil"}),
    ("POST", "/api/v1/orgs/acme/repos", {"name": "evil"}),
    ("GET", "/api/v1/repos/alice/tools", None),
    ("PATCH", "/api/v1/repos/alice/tools", {"visibility": "public"}),
    ("POST", "/api/v1/repos/alice/tools/forks", {}),
    ("DELETE", "/api/v1/repos/alice/tools", None),
    ("GET", "/api/v1/user/ssh-keys", None),
    ("POST", "/api/v1/user/ssh-keys", {"name": "k", "public_key": "x"}),
    ("DELETE", "/api/v1/user/ssh-keys/1", None),
]


class AuthTest(SandboxTest):
    sandbox_args = ("--no-git",)

    def test_every_endpoint_refuses_a_missing_or_unknown_token(self):
        self.create_org("acme")
        self.create_repo("tools")
        for method, path, body in ENDPOINTS:
            for token in (None, "Bearer wrong-token", "Basic " + TOKENS["alice"],
                          "Bearer", "Bearer  " + TOKENS["alice"]):
                with self.subTest(method=method, path=path, token=token):
                    self.call(method, path, body, user=None, token=token, expect=401)
        # Nothing changed behind the refusals.
        self.assertEqual(self.call("GET", "/api/v1/user")["username"], "alice")
        self.assertEqual([r["name"] for r in self.call("GET", "/api/v1/repos")], ["tools"])
        self.call("GET", "/api/v1/orgs/acme")
        self.call("GET", "/api/v1/orgs/evil", expect=404)

    def test_scheme_is_case_insensitive(self):
        user = self.call("GET", "/api/v1/user", token="bearer " + TOKENS["bob"])
        self.assertEqual(user["username"], "bob")

    def test_unknown_paths_get_a_json_error(self):
        for method, path in [("GET", "/api/v1/nothing"), ("GET", "/api/v1/user/"),
                             ("PUT", "/api/v1/user"), ("GET", "/")]:
            with self.subTest(method=method, path=path):
                self.call(method, path, expect=404)

    def test_too_large_body_is_refused(self):
        self.call("POST", "/api/v1/orgs", raw=b"{" + b" " * (2 << 20) + b"}", expect=413)


class UserTest(SandboxTest):
    def test_get_user(self):
        user = self.call("GET", "/api/v1/user", user="bob")
        self.assertEqual(user, {"id": user["id"], "username": "bob", "display_name": "bob"})
        self.assertIsInstance(user["id"], str)

    def test_rename_refusals(self):
        self.create_org("taken-org")
        cases = [
            (None, b"not json", 400),
            (None, b"", 400),
            (["username"], None, 400),
            ({"username": 5}, None, 400),
            ({"username": None}, None, 400),
            ({}, None, 422),
            ({"username": ""}, None, 422),
            ({"username": "../x"}, None, 422),
            ({"username": "a b"}, None, 422),
            ({"username": "x" * 101}, None, 422),
            ({"username": "new", "display_name": "New"}, None, 422),
            ({"username": "bob"}, None, 409),
            ({"username": "taken-org"}, None, 409),
        ]
        for body, raw, status in cases:
            with self.subTest(body=body, raw=raw):
                self.call("PATCH", "/api/v1/user", body, user="carol", raw=raw, expect=status)
        self.assertEqual(self.call("GET", "/api/v1/user", user="carol")["username"], "carol")

    def test_rename_moves_repositories_and_their_clones(self):
        self.create_repo("notes", user="carol")
        renamed = self.call("PATCH", "/api/v1/user", {"username": "carol2"}, user="carol")
        self.assertEqual(renamed["username"], "carol2")
        self.assertEqual(self.call("GET", "/api/v1/user", user="carol")["username"], "carol2")
        repo = self.call("GET", "/api/v1/repos/carol2/notes", user="carol")
        self.assertEqual(repo["owner_username"], "carol2")
        self.call("GET", "/api/v1/repos/carol/notes", user="carol", expect=404)
        self.assertEqual(self.call("GET", "/api/v1/repos", user="carol")[0]["owner_username"],
                         "carol2")
        if shutil.which("git") is not None:
            with tempfile.TemporaryDirectory() as tmp:
                git_clone(f"{self.sandbox.url}/carol2/notes.git", tmp + "/notes")
        # The same name again is no conflict with oneself.
        self.call("PATCH", "/api/v1/user", {"username": "carol2"}, user="carol")
        # The old name is free again.
        self.call("PATCH", "/api/v1/user", {"username": "carol"}, user="carol")


class OrgTest(SandboxTest):
    sandbox_args = ("--no-git",)

    def test_create_view_and_members(self):
        org = self.create_org("acme", display_name="Acme Corp", description="Main organization")
        self.assertEqual(org, {"id": org["id"], "name": "acme", "display_name": "Acme Corp",
                               "description": "Main organization"})
        self.assertEqual(self.call("GET", "/api/v1/orgs/acme", user="bob"), org)
        members = self.call("GET", "/api/v1/orgs/acme/members", user="bob")
        alice = self.call("GET", "/api/v1/user")
        self.assertEqual(members, [{"user_id": alice["id"], "username": "alice", "role": "owner"}])
        self.assertIn(org, self.call("GET", "/api/v1/user/orgs"))
        self.assertNotIn(org, self.call("GET", "/api/v1/user/orgs", user="bob"))

    def test_display_name_defaults_to_name(self):
        for fields in ({}, {"display_name": ""}):
            with self.subTest(fields=fields):
                name = "plain" + str(len(fields))
                org = self.create_org(name, **fields)
                self.assertEqual(org["display_name"], name)
                self.assertEqual(org["description"], "")

    def test_create_refusals(self):
        self.create_org("dup")
        cases = [
            ({"name": "dup"}, 409),
            ({"name": "alice"}, 409),
            ({"name": ""}, 422),
            ({"display_name": "No name"}, 422),
            ({"name": "a/b"}, 422),
            ({"name": "ok", "members": "x"}, 422),
            ({"name": 1}, 400),
        ]
        for body, status in cases:
            with self.subTest(body=body):
                self.call("POST", "/api/v1/orgs", body, expect=status)
        self.call("GET", "/api/v1/orgs/ok", expect=404)

    def test_unknown_org(self):
        self.call("GET", "/api/v1/orgs/ghost", expect=404)
        self.call("GET", "/api/v1/orgs/ghost/members", expect=404)
        self.call("PATCH", "/api/v1/orgs/ghost", {"name": "x"}, expect=404)

    def test_add_members(self):
        self.create_org("team")
        path = "/api/v1/orgs/team/members"
        bob = self.call("GET", "/api/v1/user", user="bob")
        added = self.call("POST", path, {"username": "bob"}, expect=201)
        self.assertEqual(added, {"user_id": bob["id"], "username": "bob", "role": "member"})
        self.call("POST", path, {"username": "carol", "role": "owner"}, expect=201)
        self.assertEqual([(m["username"], m["role"]) for m in self.call("GET", path)],
                         [("alice", "owner"), ("bob", "member"), ("carol", "owner")])
        self.assertIn("team", [o["name"] for o in self.call("GET", "/api/v1/user/orgs",
                                                            user="bob")])
        # Members create repositories there; only owners change the organization.
        self.call("POST", "/api/v1/orgs/team/repos", {"name": "shared"}, user="bob", expect=201)
        self.call("PATCH", "/api/v1/orgs/team", {"description": "x"}, user="bob", expect=403)
        self.call("PATCH", "/api/v1/orgs/team", {"description": "x"}, user="carol")
        cases = [
            ({"username": "bob"}, "alice", 409),
            ({"username": "ghost"}, "alice", 404),
            ({"username": "team"}, "alice", 404),
            ({"username": "bob", "role": "admin"}, "carol", 422),
            ({"username": "alice"}, "bob", 403),
        ]
        for body, user, status in cases:
            with self.subTest(body=body, user=user):
                self.call("POST", path, body, user=user, expect=status)
        self.call("POST", "/api/v1/orgs/ghost/members", {"username": "bob"}, expect=404)

    def test_rename(self):
        self.create_org("oldname")
        self.create_org("other")
        self.call("POST", "/api/v1/orgs/oldname/repos", {"name": "site"}, expect=201)
        self.call("PATCH", "/api/v1/orgs/oldname", {"name": "x"}, user="bob", expect=403)
        self.call("PATCH", "/api/v1/orgs/oldname", {"name": "other"}, expect=409)
        self.call("PATCH", "/api/v1/orgs/oldname", {"name": "bob"}, expect=409)
        self.call("PATCH", "/api/v1/orgs/oldname", {"name": "bad name"}, expect=422)
        org = self.call("PATCH", "/api/v1/orgs/oldname", {"name": "newname"})
        self.assertEqual(org["name"], "newname")
        self.call("GET", "/api/v1/orgs/oldname", expect=404)
        self.assertEqual(self.call("GET", "/api/v1/orgs/newname"), org)
        repo = self.call("GET", "/api/v1/repos/newname/site")
        self.assertEqual(repo["owner_username"], "newname")
        # Another organization may now take the old name.
        self.create_org("oldname")


class RepoTest(SandboxTest):
    sandbox_args = ("--no-git",)

    def test_create_defaults(self):
        repo = self.create_repo("tools")
        alice = self.call("GET", "/api/v1/user")
        self.assertEqual(repo, {
            "id": repo["id"], "owner_id": alice["id"], "org_id": None,
            "owner_username": "alice", "name": "tools", "description": "",
            "visibility": "private", "link_token": None, "default_branch": "main",
            "created_at": repo["created_at"], "pushed_at": None,
        })
        assert_all_strings_or_null(self, repo)
        self.assertRegex(repo["created_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(self.call("GET", "/api/v1/repos/alice/tools"), repo)

    def test_create_with_each_visibility(self):
        for visibility in ("private", "public", "link_only"):
            with self.subTest(visibility=visibility):
                repo = self.create_repo("vis-" + visibility, visibility=visibility,
                                        description="About " + visibility)
                self.assertEqual(repo["visibility"], visibility)
                self.assertEqual(repo["description"], "About " + visibility)
                if visibility == "link_only":
                    self.assertRegex(repo["link_token"], r"^[0-9a-f]{32}$")
                else:
                    self.assertIsNone(repo["link_token"])

    def test_texts_round_trip(self):
        description = 'say "hi"\\ \n\t\x01\x7f <&> \u00e9 \u2028 \U0001f600'
        repo = self.create_repo("texts", description=description)
        self.assertEqual(repo["description"], description)
        self.assertEqual(self.call("GET", "/api/v1/repos/alice/texts")["description"], description)
        listed = [r for r in self.call("GET", "/api/v1/repos") if r["name"] == "texts"]
        self.assertEqual(listed[0]["description"], description)

    def test_create_refusals(self):
        self.create_repo("dup")
        self.create_org("acme-r")
        cases = [
            ("/api/v1/repos", {"name": "dup"}, "alice", 409),
            ("/api/v1/repos", {"name": "x", "visibility": "Public"}, "alice", 422),
            ("/api/v1/repos", {"name": "x", "visibility": ""}, "alice", 422),
            ("/api/v1/repos", {"name": ""}, "alice", 422),
            ("/api/v1/repos", {"description": "no name"}, "alice", 422),
            ("/api/v1/repos", {"name": ".."}, "alice", 422),
            ("/api/v1/repos", {"name": "x", "org": "acme-r"}, "alice", 422),
            ("/api/v1/repos", {"name": "x", "private": True}, "alice", 400),
            ("/api/v1/orgs/acme-r/repos", {"name": "x"}, "bob", 403),
            ("/api/v1/orgs/ghost/repos", {"name": "x"}, "alice", 404),
        ]
        for path, body, user, status in cases:
            with self.subTest(path=path, body=body, user=user):
                self.call("POST", path, body, user=user, expect=status)
        self.call("GET", "/api/v1/repos/alice/x", expect=404)
        self.assertEqual(self.call("GET", "/api/v1/repos", user="bob"), [])
        # The same name under another owner is fine.
        self.create_repo("dup", user="bob")

    def test_org_repository_and_list(self):
        org = self.create_org("acme-l")
        first = self.create_repo("first-l")
        in_org = self.call("POST", "/api/v1/orgs/acme-l/repos",
                           {"name": "site", "visibility": "public"}, expect=201)
        self.assertEqual(in_org["owner_username"], "acme-l")
        self.assertEqual(in_org["org_id"], org["id"])
        self.assertIsNone(in_org["owner_id"])
        last = self.create_repo("last-l")
        names = [r["name"] for r in self.call("GET", "/api/v1/repos")]
        self.assertLess(names.index(first["name"]), names.index("site"))
        self.assertLess(names.index("site"), names.index(last["name"]))
        self.assertNotIn("site", [r["name"] for r in self.call("GET", "/api/v1/repos",
                                                               user="bob")])

    def test_visibility_decides_who_sees(self):
        self.create_repo("secret")
        self.create_repo("open", visibility="public")
        self.create_repo("shared", visibility="link_only")
        self.call("GET", "/api/v1/repos/alice/secret", user="bob", expect=404)
        self.call("GET", "/api/v1/repos/alice/open", user="bob")
        self.call("GET", "/api/v1/repos/alice/shared", user="bob", expect=404)
        self.call("GET", "/api/v1/repos/alice/shared")
        self.call("GET", "/api/v1/repos/alice/ghost", expect=404)
        self.call("GET", "/api/v1/repos/ghost/open", expect=404)

    def test_set_visibility_manages_link_token(self):
        self.create_repo("linked")
        path = "/api/v1/repos/alice/linked"
        linked = self.call("PATCH", path, {"visibility": "link_only"})
        self.assertEqual(linked["visibility"], "link_only")
        self.assertRegex(linked["link_token"], r"^[0-9a-f]{32}$")
        again = self.call("PATCH", path, {"visibility": "link_only"})
        self.assertEqual(again["link_token"], linked["link_token"])
        public = self.call("PATCH", path, {"visibility": "public"})
        self.assertIsNone(public["link_token"])
        relinked = self.call("PATCH", path, {"visibility": "link_only"})
        self.assertNotEqual(relinked["link_token"], linked["link_token"])
        self.assertEqual(self.call("GET", path), relinked)

    def test_set_visibility_refusals(self):
        self.create_repo("guarded", visibility="public")
        path = "/api/v1/repos/alice/guarded"
        for body, user, status in [({"visibility": "Public"}, "alice", 422),
                                   ({"visibility": "public", "name": "x"}, "alice", 422),
                                   ({"visibility": "private"}, "bob", 403),
                                   ({"visibility": 1}, "alice", 400)]:
            with self.subTest(body=body, user=user):
                self.call("PATCH", path, body, user=user, expect=status)
        self.call("PATCH", "/api/v1/repos/alice/ghost", {"visibility": "public"}, expect=404)
        self.assertEqual(self.call("GET", path)["visibility"], "public")

    def test_delete(self):
        self.create_repo("doomed", visibility="public")
        path = "/api/v1/repos/alice/doomed"
        self.call("DELETE", path, user="bob", expect=403)
        status, decoded, payload = self.sandbox.request("DELETE", path)
        self.assertEqual((status, payload), (204, b""))
        self.call("GET", path, expect=404)
        self.call("DELETE", path, expect=404)
        self.create_repo("doomed")  # the name is free again

    def test_fork(self):
        self.create_org("forks-org")
        source = self.create_repo("upstream", visibility="public", description="Upstream")
        fork = self.call("POST", "/api/v1/repos/alice/upstream/forks", {}, user="bob",
                         expect=201)
        self.assertEqual((fork["owner_username"], fork["name"]), ("bob", "upstream"))
        self.assertEqual((fork["description"], fork["visibility"]), ("Upstream", "public"))
        self.assertNotEqual(fork["id"], source["id"])
        named = self.call("POST", "/api/v1/repos/alice/upstream/forks",
                          {"name": "mine", "org": "forks-org"}, expect=201)
        self.assertEqual((named["owner_username"], named["name"]), ("forks-org", "mine"))
        self.call("GET", "/api/v1/repos/forks-org/mine")
        cases = [
            ("/api/v1/repos/alice/upstream/forks", {}, "bob", 409),
            ("/api/v1/repos/alice/upstream/forks", {"org": "forks-org"}, "bob", 403),
            ("/api/v1/repos/alice/upstream/forks", {"org": "ghost"}, "bob", 404),
            ("/api/v1/repos/alice/upstream/forks", {"name": "a b"}, "bob", 422),
            ("/api/v1/repos/alice/upstream/forks", {"private": "yes"}, "bob", 422),
            ("/api/v1/repos/alice/ghost/forks", {}, "bob", 404),
        ]
        for path, body, user, status in cases:
            with self.subTest(path=path, body=body, user=user):
                self.call("POST", path, body, user=user, expect=status)
        self.create_repo("private-src")
        self.call("POST", "/api/v1/repos/alice/private-src/forks", {}, user="bob", expect=404)
        link = self.create_repo("link-src", visibility="link_only")
        self.call("POST", "/api/v1/repos/alice/link-src/forks", {}, user="bob", expect=404)
        link_fork = self.call("POST", "/api/v1/repos/alice/link-src/forks",
                              {"org": "forks-org"}, expect=201)
        self.assertRegex(link_fork["link_token"], r"^[0-9a-f]{32}$")
        self.assertNotEqual(link_fork["link_token"], link["link_token"])


def ssh_key(key_type="ssh-ed25519", seed=b"1", blob_type=None):
    """An OpenSSH public key line and its expected fingerprint."""
    def string(b):
        return len(b).to_bytes(4, "big") + b
    blob = string((blob_type or key_type).encode()) + string(hashlib.sha256(seed).digest())
    fingerprint = "SHA256:" + base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip("=")
    return f"{key_type} {base64.b64encode(blob).decode()}", fingerprint


class SSHKeyTest(SandboxTest):
    sandbox_args = ("--no-git",)

    def test_add_list_delete(self):
        self.assertEqual(self.call("GET", "/api/v1/user/ssh-keys", user="bob"), [])
        line, fingerprint = ssh_key(seed=b"laptop")
        key = self.call("POST", "/api/v1/user/ssh-keys",
                        {"name": "laptop", "public_key": line + " bob@laptop\n"}, user="bob",
                        expect=201)
        self.assertEqual(key, {"id": key["id"], "name": "laptop", "key_type": "ssh-ed25519",
                               "fingerprint": fingerprint, "created_at": key["created_at"]})
        assert_all_strings_or_null(self, key)
        line2, _ = ssh_key("ecdsa-sha2-nistp256", seed=b"desk")
        key2 = self.call("POST", "/api/v1/user/ssh-keys", {"name": "desk", "public_key": line2},
                         user="bob", expect=201)
        self.assertEqual(key2["key_type"], "ecdsa-sha2-nistp256")
        self.assertEqual(self.call("GET", "/api/v1/user/ssh-keys", user="bob"), [key, key2])
        self.assertEqual(self.call("GET", "/api/v1/user/ssh-keys"), [])
        self.call("DELETE", "/api/v1/user/ssh-keys/" + key["id"], expect=404)  # alice's try
        status, _, payload = self.sandbox.request("DELETE", "/api/v1/user/ssh-keys/" + key["id"],
                                                  user="bob")
        self.assertEqual((status, payload), (204, b""))
        self.call("DELETE", "/api/v1/user/ssh-keys/" + key["id"], user="bob", expect=404)
        self.call("DELETE", "/api/v1/user/ssh-keys/nothing", user="bob", expect=404)
        self.assertEqual(self.call("GET", "/api/v1/user/ssh-keys", user="bob"), [key2])

    def test_fingerprint_matches_ssh_keygen(self):
        keygen = shutil.which("ssh-keygen")
        if keygen is None:
            self.skipTest("ssh-keygen not installed")
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([keygen, "-q", "-t", "ed25519", "-N", "", "-C", "me@host", "-f",
                            tmp + "/id"], check=True)
            public = pathlib.Path(tmp + "/id.pub").read_text()
            shown = subprocess.run([keygen, "-l", "-f", tmp + "/id.pub"], check=True,
                                   capture_output=True, text=True).stdout.split()[1]
        key = self.call("POST", "/api/v1/user/ssh-keys", {"name": "real", "public_key": public},
                        expect=201)
        self.assertEqual(key["fingerprint"], shown)

    def test_add_refusals(self):
        good, _ = ssh_key(seed=b"dup")
        self.call("POST", "/api/v1/user/ssh-keys", {"name": "dup", "public_key": good},
                  expect=201)
        wrong_blob, _ = ssh_key("ssh-rsa", blob_type="ssh-ed25519")
        cases = [
            ({"name": "again", "public_key": good}, "alice", 409),
            ({"name": "again", "public_key": good}, "bob", 409),
            ({"name": "k", "public_key": ""}, "alice", 422),
            ({"name": "k", "public_key": "ssh-ed25519"}, "alice", 422),
            ({"name": "k", "public_key": "ssh-ed25519 not*base64"}, "alice", 422),
            ({"name": "k", "public_key": "ssh-foo AAAA"}, "alice", 422),
            ({"name": "k", "public_key": wrong_blob}, "alice", 422),
            ({"name": "k", "public_key": good + "\n" + good}, "alice", 422),
            ({"name": "", "public_key": ssh_key(seed=b"x")[0]}, "alice", 422),
            ({"public_key": ssh_key(seed=b"y")[0]}, "alice", 422),
            ({"name": "k"}, "alice", 422),
            ({"name": "k", "public_key": ["x"]}, "alice", 400),
        ]
        for body, user, status in cases:
            with self.subTest(body=body, user=user):
                self.call("POST", "/api/v1/user/ssh-keys", body, user=user, expect=status)
        self.assertEqual(len(self.call("GET", "/api/v1/user/ssh-keys")), 1)


def git_clone(url, target, check=True):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_TERMINAL_PROMPT="0", GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
    return subprocess.run(["git", "clone", "--quiet", url, target], env=env, check=check,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


def git(directory, *args):
    return subprocess.run(["git", "-C", directory, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


@unittest.skipIf(shutil.which("git") is None, "git not installed")
class CloneTest(SandboxTest):
    sandbox_args = ("--seed-repos", "3")

    def test_clone_created_repository(self):
        repo = self.create_repo("tools", description="Handy tools")
        self.assertEqual(repo["pushed_at"], repo["created_at"])
        with tempfile.TemporaryDirectory() as tmp:
            git_clone(f"{self.sandbox.url}/alice/tools.git", tmp + "/tools")
            self.assertEqual(pathlib.Path(tmp + "/tools/README.md").read_text(),
                             "# tools\n\nHandy tools\n")
            self.assertEqual(git(tmp + "/tools", "rev-parse", "--abbrev-ref", "HEAD"), "main")
            self.assertEqual(git(tmp + "/tools", "log", "--format=%s"), "Initial commit")

    def test_clone_fork_and_org_repository(self):
        self.create_repo("origin-f", visibility="public")
        self.call("POST", "/api/v1/repos/alice/origin-f/forks", {"name": "copy"}, user="bob",
                  expect=201)
        self.create_org("clone-org")
        self.call("POST", "/api/v1/orgs/clone-org/repos", {"name": "site"}, expect=201)
        with tempfile.TemporaryDirectory() as tmp:
            git_clone(f"{self.sandbox.url}/alice/origin-f.git", tmp + "/a")
            git_clone(f"{self.sandbox.url}/bob/copy.git", tmp + "/b")
            self.assertEqual(git(tmp + "/a", "rev-parse", "HEAD"),
                             git(tmp + "/b", "rev-parse", "HEAD"))
            git_clone(f"{self.sandbox.url}/clone-org/site.git", tmp + "/c")
            self.assertEqual(pathlib.Path(tmp + "/c/README.md").read_text(), "# site\n")

    def test_deleted_and_seeded_repositories_are_not_served(self):
        self.create_repo("gone")
        self.call("DELETE", "/api/v1/repos/alice/gone", expect=204)
        with tempfile.TemporaryDirectory() as tmp:
            for url in ("/alice/gone.git", "/alice/repo-000001.git", "/ghost/none.git"):
                with self.subTest(url=url):
                    result = git_clone(self.sandbox.url + url, tmp + "/x", check=False)
                    self.assertNotEqual(result.returncode, 0)
        # A fork of a seeded repository gets a fresh history.
        self.call("POST", "/api/v1/repos/alice/repo-000001/forks", {}, user="bob", expect=201)
        with tempfile.TemporaryDirectory() as tmp:
            git_clone(f"{self.sandbox.url}/bob/repo-000001.git", tmp + "/s")

    def test_only_plain_paths_inside_a_repository_are_served(self):
        self.create_repo("safe")
        ok = "/alice/safe.git/HEAD"
        targets = [
            "/alice/safe.git/../safe.git/HEAD",
            "/alice/safe.git/./HEAD",
            "/alice/safe.git/objects/../../../../../etc/passwd",
            "/alice/safe.git/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
            "/alice/safe.git/info/",
            "/alice/safe.git/info",
            "/alice/safe.git/config/",
            "/alice/%2e%2e.git/HEAD",
            "/../alice/safe.git/HEAD",
        ]
        conn = http.client.HTTPConnection("127.0.0.1", self.sandbox.port, timeout=30)
        try:
            conn.request("GET", ok)
            resp = conn.getresponse()
            self.assertEqual((resp.status, resp.read()), (200, b"ref: refs/heads/main\n"))
            for target in targets:
                with self.subTest(target=target):
                    conn.request("GET", target)
                    resp = conn.getresponse()
                    body = resp.read()
                    self.assertIn(resp.status, (400, 404), body)
        finally:
            conn.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LifecycleTest(unittest.TestCase):
    def test_usage_errors(self):
        cases = [
            [],
            ["--token", "nouser"],
            ["--token", "=alice"],
            ["--token", "t=bad/name"],
            ["--token", "t=alice", "--token", "t=bob"],
            ["--token", "t=alice", "--port", "http"],
            ["--token", "t=alice", "--port", "70000"],
            ["--token", "t=alice", "--seed-repos", "-1"],
            ["--token", "t=alice", "--cert", "c.pem"],
            ["--token", "t=alice", "--frobnicate"],
            ["--token", "t=alice", "--no-git=yes"],
            ["--token"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = subprocess.run([SANDBOX, *args], capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("kavri-sandbox: "), result.stderr)

    def test_help(self):
        result = subprocess.run([SANDBOX, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertIn("--token TOKEN=USER", result.stdout)

    def test_given_port(self):
        port = free_port()
        sandbox = Sandbox("--port", str(port), "--no-git")
        try:
            self.assertEqual(sandbox.url, f"http://127.0.0.1:{port}")
            self.assertEqual(sandbox.request("GET", "/api/v1/user")[0], 200)
        finally:
            self.assertEqual(sandbox.stop(), 0)

    def test_stop_signals_remove_the_temporary_directory(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig), tempfile.TemporaryDirectory() as tmp:
                sandbox = Sandbox(env=dict(os.environ, TMPDIR=tmp))
                try:
                    status = sandbox.request("POST", "/api/v1/repos", {"name": "tools"})[0]
                    self.assertEqual(status, 201)
                    self.assertEqual(len(os.listdir(tmp)), 1)
                finally:
                    self.assertEqual(sandbox.stop(sig), 0)
                self.assertEqual(os.listdir(tmp), [])

    @unittest.skipIf(shutil.which("git") is None, "git not installed")
    def test_data_dir_is_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = tmp + "/data"
            sandbox = Sandbox("--data-dir", data)
            try:
                self.assertEqual(sandbox.request("POST", "/api/v1/repos", {"name": "kept"})[0],
                                 201)
            finally:
                self.assertEqual(sandbox.stop(), 0)
            self.assertTrue(os.path.isfile(data + "/alice/kept.git/info/refs"))
            # A directory that already holds something is refused.
            result = subprocess.run([SANDBOX, "--token", "t=alice", "--data-dir", data],
                                    capture_output=True, text=True, timeout=60)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("not an empty directory", result.stderr)

    def test_no_git(self):
        sandbox = Sandbox("--no-git")
        try:
            status, repo, _ = sandbox.request("POST", "/api/v1/repos", {"name": "plain"})
            self.assertEqual(status, 201)
            self.assertIsNone(repo["pushed_at"])
            status, _, _ = sandbox.request("GET", "/alice/plain.git/info/refs", user=None)
            self.assertEqual(status, 404)
        finally:
            self.assertEqual(sandbox.stop(), 0, sandbox.stderr)

    def test_seeded_repositories(self):
        sandbox = Sandbox("--no-git", "--seed-repos", "1500")
        try:
            status, repos, _ = sandbox.request("GET", "/api/v1/repos")
            self.assertEqual(status, 200)
            self.assertEqual(len(repos), 1500)
            self.assertEqual([r["name"] for r in repos[:2]], ["repo-000001", "repo-000002"])
            self.assertEqual({r["owner_username"] for r in repos}, {"alice"})
            self.assertEqual({r["visibility"] for r in repos}, {"private", "public", "link_only"})
            for repo in repos:
                assert_all_strings_or_null(self, repo)
                self.assertEqual(repo["link_token"] is not None,
                                 repo["visibility"] == "link_only")
            self.assertEqual(sandbox.request("GET", "/api/v1/repos", user="bob")[1], [])
            # The cached list follows changes.
            sandbox.request("DELETE", "/api/v1/repos/alice/repo-000001")
            sandbox.request("POST", "/api/v1/repos", {"name": "fresh"})
            names = [r["name"] for r in sandbox.request("GET", "/api/v1/repos")[1]]
            self.assertEqual((len(names), names[0], names[-1]), (1500, "repo-000002", "fresh"))
        finally:
            self.assertEqual(sandbox.stop(), 0, sandbox.stderr)

    @unittest.skipIf(shutil.which("openssl") is None, "openssl not installed")
    def test_https(self):
        with tempfile.TemporaryDirectory() as tmp:
            cert, key = tmp + "/cert.pem", tmp + "/key.pem"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                            cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                           check=True, capture_output=True)
            sandbox = Sandbox("--cert", cert, "--key", key, "--no-git")
            try:
                self.assertTrue(sandbox.url.startswith("https://127.0.0.1:"), sandbox.url)
                context = ssl.create_default_context(cafile=cert)
                status, user, _ = sandbox.request("GET", "/api/v1/user", context=context)
                self.assertEqual((status, user["username"]), (200, "alice"))
                with self.assertRaises(urllib.error.URLError):
                    sandbox.request("GET", "/api/v1/user",
                                    context=ssl.create_default_context())
            finally:
                self.assertEqual(sandbox.stop(), 0, sandbox.stderr)
            result = subprocess.run([SANDBOX, "--token", "t=alice", "--cert", key, "--key",
                                     key], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 1)
            self.assertIn("cannot load certificate", result.stderr)


def setUpModule():
    if WINDOWS_BUILD and not os.path.exists(SANDBOX):
        raise unittest.SkipTest("the sandbox is not built for Windows")
    if not os.access(SANDBOX, os.X_OK):
        raise RuntimeError(f"no kavri-sandbox program at {SANDBOX}")


if __name__ == "__main__":
    unittest.main()
