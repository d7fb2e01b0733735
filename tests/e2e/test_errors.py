"""Lookup of commands, flag parsing and argument counts as the user meets
them: error reports on standard error and the exit status."""

import harness
from kavri_texts import GROUP_HELP


def repo_create_report():
    return harness.error_report("repo create", "accepts 1 arg(s), received 0")


def lookup_report(message):
    return "Error: %s\nRun 'kavri --help' for usage.\n" % message


class UnknownCommand(harness.KavriTestCase):
    def test_without_suggestion(self):
        for word in ("bogus", "frobnicate", "hlep", "zz-top", "x y"):
            with self.subTest(word=word):
                self.assertRun(self.kavri(word),
                               stderr=lookup_report('unknown command "%s" for "kavri"' % word),
                               status=1)

    def test_suggestions(self):
        cases = [
            ("stauts", ["status"]),
            ("re", ["repo", "org"]),
            ("s", ["ssh-key", "status"]),
            ("u", ["user"]),
            ("Repo", ["repo"]),
            ("rep", ["repo"]),
            ("AUTH", ["auth"]),
            ("complet", ["completion"]),
            ("ssh", ["ssh-key"]),
            ("or", ["org"]),
        ]
        for word, names in cases:
            with self.subTest(word=word):
                block = "\n\nDid you mean this?\n" + "".join("\t%s\n" % n for n in names)
                self.assertRun(self.kavri(word, "list"),
                               stderr=lookup_report('unknown command "%s" for "kavri"%s'
                                                    % (word, block)),
                               status=1)

    def test_stauts_report_lines(self):
        res = self.kavri("stauts")
        self.assertEqual(res.stderr.decode().split("\n"), [
            'Error: unknown command "stauts" for "kavri"', "", "Did you mean this?",
            "\tstatus", "", "Run 'kavri --help' for usage.", ""])

    def test_flag_value_hides_the_command_word(self):
        self.assertRun(self.kavri("--help", "repo", "create"),
                       stderr=lookup_report('unknown command "create" for "kavri"'), status=1)
        self.assertRun(self.kavri("-x", "repo", "stats"),
                       stderr=lookup_report('unknown command "stats" for "kavri"\n\n'
                                            "Did you mean this?\n\tstatus\n"), status=1)

    def test_completion_request_is_hidden(self):
        self.assertNotIn(b"__complete", self.kavri("--help").stdout)
        self.assertRun(self.kavri("repo", "__complete"), stdout=GROUP_HELP["repo"])

    def test_program_file_name_does_not_matter(self):
        if harness.launcher():
            self.skipTest("copying the program under a launcher is not needed")
        import os
        import shutil
        copy = os.path.join(self.home, "other-name")
        shutil.copy(harness.program(), copy)
        self.assertRun(harness.run(["bogus"], self.env(), executable=copy),
                       stderr=lookup_report('unknown command "bogus" for "kavri"'), status=1)


class ArgumentCount(harness.KavriTestCase):
    def test_repo_create_without_name(self):
        self.assertRun(self.kavri("repo", "create"), stderr=repo_create_report(), status=1)

    def test_flags_and_values_do_not_count(self):
        # Every case leaves no positional argument for `repo create`.
        for args in (["-dtext"], ["-d", "text"], ["-d=text"], ["--description", "text"],
                     ["--description=text"], ["-d="], ["--description="], ["-d", "-y"],
                     ["--description", "-y"], ["-odd"], ["-v", "public", "-v", "x"],
                     ["--org", "--", "-d", "--"], ["-d", ""]):
            with self.subTest(args=args):
                self.assertRun(self.kavri("repo", "create", *args), stderr=repo_create_report(),
                               status=1)

    def test_positional_arguments_counted(self):
        cases = [
            ("repo view", ["--", "-odd", "x"], 2),
            ("repo view", ["a", "--", "--help"], 2),
            ("repo view", ["", ""], 2),
            ("repo view", ["-", "b"], 2),
            ("repo create", ["a", "-d", "x", "b"], 2),
            ("repo create", ["-d", "x", "a", "--org", "o", "b", "c"], 3),
        ]
        for words, args, got in cases:
            with self.subTest(words=words, args=args):
                self.assertRun(self.kavri(*words.split(), *args),
                               stderr=harness.error_report(
                                   words, "accepts 1 arg(s), received %d" % got), status=1)

    def test_shell_commands_take_no_arguments(self):
        for shell in ("bash", "zsh", "fish", "powershell"):
            with self.subTest(shell=shell):
                res = self.kavri("completion", shell, "extra", "more")
                self.assertEqual(res.status, 1)
                self.assertEqual(res.stdout, b"")
                self.assertTrue(res.stderr.startswith(
                    ('Error: unknown command "extra" for "kavri completion %s"\nUsage:\n'
                     % shell).encode()), res.stderr)

    def test_completion_request_needs_a_word(self):
        self.assertRun(self.kavri("__complete"), stderr="""\
Error: requires at least 1 arg(s), only received 0
Usage:
  kavri __complete [command-line]

Flags:
  -h, --help   help for __complete

""", status=1)


class FlagErrors(harness.KavriTestCase):
    def test_parse_errors(self):
        cases = [
            (["repo", "create", "--bogus"], "repo create", "unknown flag: --bogus"),
            (["repo", "create", "n", "--bogus=1"], "repo create", "unknown flag: --bogus"),
            (["repo", "create", "-x"], "repo create", "unknown shorthand flag: 'x' in -x"),
            (["repo", "create", "-vpublic", "-hqz"], "repo create",
             "unknown shorthand flag: 'q' in -qz"),
            (["repo", "create", "n", "-d"], "repo create", "flag needs an argument: 'd' in -d"),
            (["repo", "create", "n", "--org"], "repo create", "flag needs an argument: --org"),
            (["repo", "create", "---"], "repo create", "bad flag syntax: ---"),
            (["repo", "create", "--=x"], "repo create", "bad flag syntax: --=x"),
            (["repo", "delete", "n", "--yes=maybe"], "repo delete",
             'invalid argument "maybe" for "--yes" flag: parsing "maybe": invalid syntax'),
            (["repo", "delete", "n", "--yes="], "repo delete",
             'invalid argument "" for "--yes" flag: parsing "": invalid syntax'),
            (["repo", "delete", "--yes=é"], "repo delete",
             'invalid argument "é" for "--yes" flag: parsing "é": invalid syntax'),
            (["repo", "list", "-h=no"], "repo list",
             'invalid argument "no" for "-h, --help" flag: parsing "no": invalid syntax'),
            (["repo", "view", "--bogus"], "repo view", "unknown flag: --bogus"),
            (["repo", "view", "--bogus", "--help"], "repo view", "unknown flag: --bogus"),
            (["repo", "view", "--help", "--bogus"], "repo view", "unknown flag: --bogus"),
            (["org", "create", "-é"], "org create", "unknown shorthand flag: 'é' in -é"),
            (["auth", "login", "--host"], "auth login", "flag needs an argument: --host"),
        ]
        for args, words, message in cases:
            with self.subTest(args=args):
                self.assertRun(self.kavri(*args),
                               stderr=harness.error_report(words, message), status=1)

    def test_errors_on_groups_and_root(self):
        cases = [
            (["-x"], "", "unknown shorthand flag: 'x' in -x"),
            (["--bogus"], "", "unknown flag: --bogus"),
            (["repo", "--yes", "delete", "n"], "repo", "unknown flag: --yes"),
            (["repo", "-d"], "repo", "unknown shorthand flag: 'd' in -d"),
        ]
        for args, words, message in cases:
            with self.subTest(args=args):
                self.assertRun(self.kavri(*args),
                               stderr=harness.error_report(words, message), status=1)

    def test_accepted_boolean_spellings(self):
        for value in ("1", "t", "T", "TRUE", "true", "True", "0", "f", "F", "FALSE",
                      "false", "False"):
            with self.subTest(value=value):
                # Parsed fine: the missing name is what fails.
                res = self.kavri("repo", "delete", "--yes=" + value)
                self.assertTrue(res.stderr.startswith(b"Error: accepts 1 arg(s), received 0\n"))


if __name__ == "__main__":
    harness.main()
