"""org commands as a real process: a standard output that cannot be written,
and the whole life of an organization against kavri-sandbox. The requests,
texts and errors of each command are checked case by case in the unit tests."""

import unittest

import harness
from accountcase import AccountTestCase, SandboxTestCase, error_report

ACME = {"id": "1", "name": "acme", "display_name": "Acme Corp",
        "description": "Main organization"}
ORGS = [ACME,
        {"id": "2", "name": "r-and-d", "display_name": "R&D", "description": ""},
        {"id": "3", "name": "ops", "display_name": None, "description": "Operations team"}]
MEMBERS = [{"user_id": "7", "username": "alice", "role": "owner"},
           {"user_id": "8", "username": "bob", "role": "member"}]
ACME_HEAD = "acme (Acme Corp)\n"
ACME_DESC = "  Main organization\n"


@unittest.skipIf(harness.windows_target(), "POSIX streams")
class OrgClosedOutput(AccountTestCase):
    """Only the table's flush reports a standard output that cannot be written."""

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
                         harness.service_error("name already taken: acme", 409))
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
                         harness.service_error("organization not found: ops", 404))
        self.login("bob-token")
        self.assertFails(self.kavri("org", "rename", "acme", "mine"), "org rename",
                         harness.service_error("only an owner of acme can change it", 403))
        self.login("revoked")
        self.assertFails(self.kavri("org", "list"), "org list", harness.service_error("invalid token", 401))


if __name__ == "__main__":
    harness.main()
