"""org list, create, view and rename against a canned server and
kavri-sandbox: output, errors and the exact requests sent."""

import os
import unittest

import harness
from accountcase import (AccountTestCase, SandboxTestCase, api_request, error_report, seen,
                         usage_report)

ACME = {"id": "1", "name": "acme", "display_name": "Acme Corp",
        "description": "Main organization"}
ORGS = [ACME,
        {"id": "2", "name": "r-and-d", "display_name": "R&D", "description": ""},
        {"id": "3", "name": "ops", "display_name": None, "description": "Operations team"}]
# The three organizations above, as a table.
ORG_TABLE = ("NAME     DISPLAY NAME  DESCRIPTION\n"
             "acme     Acme Corp     Main organization\n"
             "r-and-d  R&D           \n"
             "ops                    Operations team\n")
MEMBERS = [{"user_id": "7", "username": "alice", "role": "owner"},
           {"user_id": "8", "username": "bob", "role": "member"}]
ACME_HEAD = "acme (Acme Corp)\n"
ACME_DESC = "  Main organization\n"
ACME_MEMBERS = "\nMembers (2):\n  alice (owner)\n  bob (member)\n"
ACME_VIEW = ACME_HEAD + ACME_DESC + ACME_MEMBERS  # six lines


class OrgCanned(AccountTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.canned()
        self.configure(self.server.url, "tok")

    def get(self, path, token="tok"):
        return api_request("GET", path, token)

    def test_list(self):
        # (reply status, reply body, standard output)
        cases = [
            (200, ORGS, ORG_TABLE),
            (200, [{"name": "solo", "display_name": "Sölo Ünit", "description": "x"}],
             "NAME  DISPLAY NAME  DESCRIPTION\nsolo  Sölo Ünit     x\n"),
            (200, [], "No organizations.\n"),
            (200, b"null", "No organizations.\n"),
        ]
        for status, body, stdout in cases:
            with self.subTest(body=body):
                self.server.reply("GET", "/api/v1/user/orgs", status=status, body=body)
                before = len(self.server.requests)
                self.assertRun(self.kavri("org", "list", "ignored"), stdout=stdout)
                self.assertEqual(seen(self.server)[before:], [self.get("/user/orgs")])

    def test_list_failures(self):
        cases = [
            (401, {"error": "invalid token"}, "invalid token (HTTP 401)"),
            (500, b"oops\n", "HTTP 500: oops\n"),
            (200, ACME, None),  # one object, not a list
            (200, b"", None),
            (200, [{"id": 1, "name": "acme"}], None),  # an id as a number
        ]
        for status, body, message in cases:
            with self.subTest(body=body):
                self.server.reply("GET", "/api/v1/user/orgs", status=status, body=body)
                res = self.kavri("org", "list")
                if message is not None:
                    self.assertFails(res, "org list", message)
                else:
                    self.assertEqual((res.stdout, res.status), (b"", 1))
                    self.assertTrue(res.stderr.startswith(b"Error: "), res.stderr)
                    self.assertTrue(res.stderr.decode().endswith(usage_report("org list")))

    def test_create(self):
        self.server.reply("POST", "/api/v1/orgs", status=201,
                          body={"name": "ACME", "display_name": "whatever"})
        # (arguments, body sent)
        cases = [
            (["acme"], b'{"description":"","display_name":"acme","name":"acme"}'),
            (["acme", "--display-name", ""], b'{"description":"","display_name":"acme","name":"acme"}'),
            (["-d", "Main", "acme", "--display-name", "Acme Corp"],
             b'{"description":"Main","display_name":"Acme Corp","name":"acme"}'),
            (["--description=a<b & \"c\"\n", "acme"],
             b'{"description":"a\\u003cb \\u0026 \\"c\\"\\n","display_name":"acme","name":"acme"}'),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                before = len(self.server.requests)
                self.assertRun(self.kavri("org", "create", *args),
                               stdout="Created organization: ACME\n")
                self.assertEqual(seen(self.server)[before:],
                                 [api_request("POST", "/orgs", "tok", body)])
        self.server.reply("POST", "/api/v1/orgs", status=409,
                          body={"error": "name already taken: acme"})
        self.assertFails(self.kavri("org", "create", "acme"), "org create",
                         "name already taken: acme (HTTP 409)")

    def test_view(self):
        org = "/api/v1/orgs/acme"
        # (organization reply, members reply as (status, body), standard output)
        cases = [
            (ACME, (200, MEMBERS), ACME_VIEW),
            (dict(ACME, display_name="acme"), (200, MEMBERS), "acme\n" + ACME_DESC + ACME_MEMBERS),
            (dict(ACME, display_name=""), (200, MEMBERS), "acme\n" + ACME_DESC + ACME_MEMBERS),
            (dict(ACME, display_name="ACME"), (200, MEMBERS), "acme (ACME)\n" + ACME_DESC + ACME_MEMBERS),
            (dict(ACME, description=""), (200, MEMBERS), "acme (Acme Corp)\n" + ACME_MEMBERS),
            (ACME, (200, []), ACME_HEAD + ACME_DESC + "\nMembers (0):\n"),
            (ACME, (200, b"null"), ACME_HEAD + ACME_DESC + "\nMembers (0):\n"),
            (ACME, (200, [{"username": "carol"}]), ACME_HEAD + ACME_DESC + "\nMembers (1):\n  carol ()\n"),
            # The members are left out silently when their request fails.
            (ACME, (500, {"error": "boom"}), ACME_HEAD + ACME_DESC),
            (ACME, (403, b""), ACME_HEAD + ACME_DESC),
            (ACME, (200, b"{}"), ACME_HEAD + ACME_DESC),
            (ACME, (200, [{"user_id": 7}]), ACME_HEAD + ACME_DESC),
            ({"name": "acme"}, (599, b""), "acme\n"),
        ]
        for reply, (status, members), stdout in cases:
            with self.subTest(reply=reply, members=members):
                self.server.reply("GET", org, body=reply)
                self.server.reply("GET", org + "/members", status=status, body=members)
                before = len(self.server.requests)
                self.assertRun(self.kavri("org", "view", "acme"), stdout=stdout)
                self.assertEqual(seen(self.server)[before:],
                                 [self.get("/orgs/acme"), self.get("/orgs/acme/members")])

    def test_view_of_a_missing_organization(self):
        self.server.reply("GET", "/api/v1/orgs/nope", status=404,
                          body={"error": "organization not found: nope"})
        self.assertFails(self.kavri("org", "view", "nope"), "org view",
                         "organization not found: nope (HTTP 404)")
        self.assertEqual(seen(self.server), [self.get("/orgs/nope")])

    def test_arguments_go_into_paths_unescaped(self):
        self.server.reply("GET", "/api/v1/orgs/a/b", body={"name": "a/b"})
        self.server.reply("GET", "/api/v1/orgs/a/b/members", body=[])
        self.server.reply("PATCH", "/api/v1/orgs/x/y", body={"name": "z"})
        self.assertRun(self.kavri("org", "view", "a/b"), stdout="a/b\n\nMembers (0):\n")
        self.assertRun(self.kavri("org", "rename", "x/y", "z"),
                       stdout="Organization renamed to: z\n")
        self.assertEqual([(r.method, r.path) for r in self.server.requests],
                         [("GET", "/api/v1/orgs/a/b"), ("GET", "/api/v1/orgs/a/b/members"),
                          ("PATCH", "/api/v1/orgs/x/y")])

    def test_rename(self):
        self.server.reply("PATCH", "/api/v1/orgs/acme", body={"name": "Acme2", "id": "1"})
        self.assertRun(self.kavri("org", "rename", "acme", "acme2"),
                       stdout="Organization renamed to: Acme2\n")
        self.assertEqual(seen(self.server),
                         [api_request("PATCH", "/orgs/acme", "tok", b'{"name":"acme2"}')])
        self.server.reply("PATCH", "/api/v1/orgs/acme", status=403,
                          body={"error": "only an owner of acme can change it"})
        self.assertFails(self.kavri("org", "rename", "acme", "acme2"), "org rename",
                         "only an owner of acme can change it (HTTP 403)")

    def test_unreadable_configuration_stops_before_any_request(self):
        with open(self.config_path, "w") as f:
            f.write('{"host": 1}')
        for args in (["list"], ["create", "acme", "-d", "x"], ["view", "acme"],
                     ["rename", "a", "b"]):
            with self.subTest(args=args):
                res = self.kavri("org", *args)
                self.assertEqual((res.stdout, res.status), (b"", 1))
                self.assertTrue(res.stderr.startswith(b"Error: "), res.stderr)
                self.assertTrue(res.stderr.decode().endswith(
                    usage_report("org " + args[0])))
        self.assertEqual(self.server.requests, [])


@unittest.skipIf(harness.windows_target(), "POSIX streams")
class OrgClosedOutput(AccountTestCase):
    """Only the table's flush reports a standard output that cannot be written."""

    def closed_pipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        return write_end

    def test_closed_pipe(self):
        server = self.canned()
        self.configure(server.url, "tok")
        server.reply("GET", "/api/v1/user/orgs", body=ORGS)
        server.reply("GET", "/api/v1/orgs/acme", body=ACME)
        server.reply("GET", "/api/v1/orgs/acme/members", body=MEMBERS)
        server.reply("POST", "/api/v1/orgs", body=ACME)
        res = self.kavri("org", "list", stdout=self.closed_pipe())
        self.assertRun(res, stderr=error_report("org list", "write /dev/stdout: broken pipe"),
                       status=1)
        for args in (["view", "acme"], ["create", "acme"]):
            with self.subTest(args=args):
                self.assertRun(self.kavri("org", *args, stdout=self.closed_pipe()))
        server.reply("GET", "/api/v1/user/orgs", body=[])
        self.assertRun(self.kavri("org", "list", stdout=self.closed_pipe()))


class OrgSandbox(SandboxTestCase):
    def test_organization_life(self):
        self.login("bob-token")
        self.assertRun(self.kavri("org", "list"), stdout="No organizations.\n")
        self.login()
        self.assertRun(self.kavri("org", "create", "acme", "--display-name", "Acme Corp",
                                  "-d", "Main organization"),
                       stdout="Created organization: acme\n")
        self.assertRun(self.kavri("org", "create", "ops", "--description", "Operations team"),
                       stdout="Created organization: ops\n")
        self.assertFails(self.kavri("org", "create", "acme"), "org create",
                         "name already taken: acme (HTTP 409)")
        self.assertRun(self.kavri("org", "list"),
                       stdout="NAME  DISPLAY NAME  DESCRIPTION\n"
                              "acme  Acme Corp     Main organization\n"
                              "ops   ops           Operations team\n")
        self.assertRun(self.kavri("org", "view", "acme"),
                       stdout=ACME_HEAD + ACME_DESC + "\nMembers (1):\n  alice (owner)\n")
        self.assertRun(self.kavri("org", "rename", "ops", "operations"),
                       stdout="Organization renamed to: operations\n")
        self.assertRun(self.kavri("org", "view", "operations"),
                       stdout="operations (ops)\n  Operations team\n\nMembers (1):\n"
                              "  alice (owner)\n")
        self.assertFails(self.kavri("org", "view", "ops"), "org view",
                         "organization not found: ops (HTTP 404)")
        self.login("bob-token")
        self.assertFails(self.kavri("org", "rename", "acme", "mine"), "org rename",
                         "only an owner of acme can change it (HTTP 403)")
        self.login("revoked")
        self.assertFails(self.kavri("org", "list"), "org list", "invalid token (HTTP 401)")


if __name__ == "__main__":
    harness.main()
