"""Help texts, usage texts and the help command."""

import harness
from kavri_texts import (COMPLETION_HELP, GROUP_COMMANDS, GROUP_HELP, HELP_FOR_HELP, LEAVES,
                         ROOT_HELP, ROOT_USAGE_WITHOUT_FLAGS, leaf_help, leaf_usage)


class RootHelp(harness.KavriTestCase):
    def test_root_help(self):
        for args in ([], ["--help"], ["-h"], [""], ["help"], ["-h", "repo"], ["--help=true"]):
            with self.subTest(args=args):
                self.assertRun(self.kavri(*args), stdout=ROOT_HELP)

    def test_column_of_summaries(self):
        lines = self.kavri().stdout.decode().splitlines()[6:14]
        self.assertEqual(len(lines), 8)
        self.assertTrue(all(len(line) > 15 and line[14] != " " and line[13] == " "
                            for line in lines), lines)

    def test_help_false_runs_the_group(self):
        self.assertRun(self.kavri("--help=false"), stdout=ROOT_HELP)


class GroupHelp(harness.KavriTestCase):
    def test_groups(self):
        for group, text in GROUP_HELP.items():
            for args in ([group], [group, "--help"], [group, "-h"], ["help", group],
                         [group, "frobnicate"], [group, "frobnicate", "--help"],
                         [group, "LIST"], [group, ""], ["help", group, "frobnicate"]):
                with self.subTest(args=args):
                    self.assertRun(self.kavri(*args), stdout=text)

    def test_completion_group(self):
        for args in (["completion"], ["completion", "--help"], ["help", "completion"],
                     ["completion", "sh"]):
            with self.subTest(args=args):
                self.assertRun(self.kavri(*args), stdout=COMPLETION_HELP)

    def test_set_visibility_is_padded_by_one_space(self):
        lines = self.kavri("repo").stdout.decode().splitlines()
        self.assertIn("  set-visibility Change repository visibility", lines)
        self.assertIn("  view           View repository details", lines)


class LeafHelp(harness.KavriTestCase):
    def test_the_fixture_names_every_leaf_once(self):
        # The group listings (checked against the program above) and the leaf
        # texts describe the same commands: together they pin the whole tree.
        listed = ["%s %s" % (group, name)
                  for group, rows in GROUP_COMMANDS.items() for name, _ in rows]
        self.assertEqual(sorted(words for words, *_ in LEAVES), sorted(listed + ["status"]))

    def test_every_leaf(self):
        for words, summary, usage_line, flags in LEAVES:
            text = leaf_help(words, summary, usage_line, flags)
            for args in (words.split() + ["--help"], words.split() + ["-h"],
                         ["help"] + words.split()):
                with self.subTest(args=args):
                    self.assertRun(self.kavri(*args), stdout=text)

    def test_help_wins_over_argument_count(self):
        for args in (["repo", "view", "--help", "a", "b"], ["repo", "view", "a", "b", "-h"],
                     ["ssh-key", "add", "-h"], ["repo", "view", "-h", "--", "x", "y"]):
            with self.subTest(args=args):
                res = self.kavri(*args)
                self.assertRun(res, stdout=res.stdout)
                self.assertTrue(res.stdout.startswith(b"View repository details\n")
                                or res.stdout.startswith(b"Add an SSH key"))

    def test_completion_shells(self):
        bash = self.kavri("completion", "bash", "--help").stdout.decode()
        self.assertTrue(bash.startswith("Generate the autocompletion script for the bash shell.\n"))
        self.assertIn("\n\tsource <(kavri completion bash)\n", bash)
        self.assertTrue(bash.endswith(
            "You will need to start a new shell for this setup to take effect.\n\n"
            "Usage:\n  kavri completion bash\n\nFlags:\n"
            "  -h, --help              help for bash\n"
            "      --no-descriptions   disable completion descriptions\n"), bash)
        for shell in ("zsh", "fish", "powershell"):
            with self.subTest(shell=shell):
                text = self.kavri("completion", shell, "--help").stdout.decode()
                self.assertIn("\nUsage:\n  kavri completion %s [flags]\n\nFlags:\n"
                              "  -h, --help              help for %s\n"
                              "      --no-descriptions   disable completion descriptions\n"
                              % (shell, shell), text)
        zsh = self.kavri("help", "completion", "zsh").stdout.decode()
        self.assertIn('\tkavri completion zsh > "${fpath[1]}/_kavri"\n', zsh)
        self.assertIn('\techo "autoload -U compinit; compinit" >> ~/.zshrc\n', zsh)


class HelpCommand(harness.KavriTestCase):
    def test_help_of_help(self):
        for args in (["help", "--help"], ["help", "help"], ["help", "-h", "repo"],
                     ["help", "help", "repo"]):
            with self.subTest(args=args):
                self.assertRun(self.kavri(*args), stdout=HELP_FOR_HELP)

    def test_unknown_topic(self):
        cases = [
            (["frobnicate"], "[`frobnicate`]"),
            (["frobnicate", "repo"], "[`frobnicate` `repo`]"),
            (["stauts"], "[`stauts`]"),
            (["__complete"], "[`__complete`]"),
            (["é", "a b", "tab\there"], "[`é` `a b` `tab\there`]"),
            (["back`quote", "new\nline", "ok"], '["back`quote" "new\\nline" `ok`]'),
            (["x", "--", "-d"], "[`x` `-d`]"),
        ]
        for topic, shown in cases:
            with self.subTest(topic=topic):
                self.assertRun(self.kavri("help", *topic),
                               stderr="Unknown help topic %s\n%s" % (shown, ROOT_USAGE_WITHOUT_FLAGS))

    def test_unknown_topic_with_invalid_utf8(self):
        if harness.windows_target():
            self.skipTest("arguments are UTF-16 on Windows")
        self.assertRun(self.kavri("help", b"\xff"),
                       stderr='Unknown help topic ["\\xff"]\n' + ROOT_USAGE_WITHOUT_FLAGS)

    def test_help_command_errors(self):
        res = self.kavri("help", "--bogus")
        self.assertRun(res, stderr="Error: unknown flag: --bogus\n" + leaf_usage(
            "help", "kavri help [command] [flags]", None) + "\n", status=1)

    def test_topic_words_are_looked_up_like_commands(self):
        # A flag-like word before a topic word takes it as its value.
        self.assertRun(self.kavri("help", "--", "--x", "repo"), stdout=ROOT_HELP)
        self.assertRun(self.kavri("help", "repo", "create", "extra"),
                       stdout=leaf_help(*next(leaf for leaf in LEAVES if leaf[0] == "repo create")))


if __name__ == "__main__":
    harness.main()
