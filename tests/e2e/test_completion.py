"""The hidden completion-request command and the `completion` commands, run
through the program: exact standard output, standard error and exit status."""

import os
import tempfile

import harness
from kavri_texts import GROUP_COMMANDS

ROOT = [
    "auth\tAuthenticate with Kavri",
    "completion\tGenerate the autocompletion script for the specified shell",
    "help\tHelp about any command",
    "org\tManage organizations",
    "repo\tManage repositories",
    "ssh-key\tManage SSH keys",
    "status\tShow connection and auth status",
    "user\tManage your account",
]
ORG = ["%s\t%s" % row for row in GROUP_COMMANDS["org"]]
ORG_CREATE_FLAGS = [
    "--description\tDescription",
    "-d\tDescription",
    "--display-name\tDisplay name",
    "--help\thelp for create",
    "-h\thelp for create",
]
SHELLS = [
    "bash\tGenerate the autocompletion script for bash",
    "fish\tGenerate the autocompletion script for fish",
    "powershell\tGenerate the autocompletion script for powershell",
    "zsh\tGenerate the autocompletion script for zsh",
]

ENDED = {
    0: "Completion ended with directive: Default\n",
    4: "Completion ended with directive: NoFileComp\n",
}


def answer(candidates, directive):
    return "".join(c + "\n" for c in candidates) + ":%d\n" % directive


def names(candidates):
    return [c.split("\t")[0] for c in candidates]


class Requests(harness.KavriTestCase):
    # Words after __complete; candidate lines; directive; error line or None.
    CASES = [
        # The examples.
        ([""], ROOT, 4, None),
        (["org", ""], ORG, 4, None),
        (["org", "create", "-"], ORG_CREATE_FLAGS, 4, None),
        (["org", "view", ""], [], 0, None),
        (["repo", "create", "--visibility", ""], [], 0, None),
        (["help", "org", ""], ORG, 4, None),
        (["bogus", ""], [], 0, "unable to find a command for arguments: [bogus]"),
        # Partial words filter; the root's help is offered, __complete never.
        (["s"], ROOT[5:7], 4, None),
        (["h"], ROOT[2:3], 4, None),
        (["__"], [], 4, None),
        (["org", "r"], [row for row in ORG if row.startswith("r")], 4, None),
        (["org", "create", "--d"], ORG_CREATE_FLAGS[0:1] + ORG_CREATE_FLAGS[2:3], 4, None),
        (["repo", "create", "-"], [
            "--description\tRepository description", "-d\tRepository description",
            "--help\thelp for create", "-h\thelp for create",
            "--org\tCreate under organization", "-o\tCreate under organization",
            "--visibility\tVisibility: private, link_only, public",
            "-v\tVisibility: private, link_only, public",
        ], 4, None),
        # Arguments of leaves are not counted, nor completed: file names.
        (["org", "view", "acme", "extra", ""], [], 0, None),
        (["repo", "list", ""], [], 0, None),
        # Flag values, with the flag as the preceding word or joined by "=".
        (["repo", "create", "--visibility=pu"], [], 0, None),
        (["repo", "create", "-v", ""], [], 0, None),
        (["repo", "create", "-v=pu"], [], 0, None),
        (["repo", "create", "-dv", ""], [], 0, None),
        (["repo", "delete", "--yes=f"], [], 0, None),
        # After a boolean flag the next word is an argument.
        (["repo", "delete", "--yes", ""], [], 0, None),
        (["completion", "bash", "--no-descriptions", ""], [], 4, None),
        # Flags already given are not offered again.
        (["org", "create", "-d", "x", "-"], ORG_CREATE_FLAGS[2:], 4, None),
        (["org", "create", "--description=x", "--display-name", "y", "--"],
         ORG_CREATE_FLAGS[3:4], 4, None),
        # A given flag or argument ends subcommand completion.
        (["org", "create", "-d", "x", ""], [], 0, None),
        # "--" ends flag completion: dashes are arguments then.
        (["org", "--", "-"], [], 4, None),
        (["org", "create", "--", "-"], [], 0, None),
        (["org", "create", "--", "--bogus", ""], [], 0, None),
        (["org", "create", "--", "--bogus=x"], [], 0, None),
        # The help flag ends completion without file names.
        (["org", "create", "-h", ""], [], 4, None),
        (["repo", "--help", "-"], [], 4, None),
        # The help command completes command paths.
        (["help", ""], ROOT, 4, None),
        (["help", "repo", "set"], ["set-visibility\tChange repository visibility"], 4, None),
        (["help", "org", "create", ""], [], 4, None),
        (["help", "bogus", ""], [], 4, None),
        # The completion commands never offer file names.
        (["completion", ""], SHELLS, 4, None),
        (["completion", "f"], SHELLS[1:2], 4, None),
        (["completion", "zsh", ""], [], 4, None),
        (["completion", "zsh", "x", ""], [], 4, None),
        (["completion", "powershell", "-"], [
            "--help\thelp for powershell", "-h\thelp for powershell",
            "--no-descriptions\tdisable completion descriptions"], 4, None),
        # Problems: reported, no candidates, directive 0, success.
        (["repo", "create", "--bogus", ""], [], 0,
         "Error while parsing flags from args [--bogus]: unknown flag: --bogus"),
        (["repo", "create", "--bogus=x"], [], 0,
         "Subcommand 'create' does not support flag 'bogus'"),
        (["repo", "create", "-x=1"], [], 0, "Subcommand 'create' does not support flag 'x'"),
        (["org", "create", "-z", "v", ""], [], 0,
         "Error while parsing flags from args [-z v]: unknown shorthand flag: 'z' in -z"),
        (["repo", "delete", "--yes=maybe", ""], [], 0,
         'Error while parsing flags from args [--yes=maybe]: invalid argument "maybe" '
         'for "--yes" flag: parsing "maybe": invalid syntax'),
        (["bogus", "org", ""], [], 0, "unable to find a command for arguments: [bogus org]"),
    ]

    def test_cases(self):
        for words, candidates, directive, error in self.CASES:
            with self.subTest(words=words):
                stderr = ("[Debug] [Error] %s\n" % error if error else "") + ENDED[directive]
                self.assertRun(self.kavri("__complete", *words),
                               stdout=answer(candidates, directive), stderr=stderr)

    def test_descriptions_off(self):
        cases = [
            (["__completeNoDesc", "org", ""], {}),
            (["__complete", "org", ""], {"KAVRI_COMPLETION_DESCRIPTIONS": "0"}),
            (["__complete", "org", ""], {"KAVRI_COMPLETION_DESCRIPTIONS": "false"}),
            (["__complete", "org", ""], {"KAVRI_COMPLETION_DESCRIPTIONS": "F"}),
        ]
        for args, extra in cases:
            with self.subTest(args=args, env=extra):
                self.assertRun(self.kavri(*args, env=self.env(**extra)),
                               stdout=answer(names(ORG), 4), stderr=ENDED[4])
        self.assertRun(self.kavri("__completeNoDesc", "org", "create", "-"),
                       stdout=answer(names(ORG_CREATE_FLAGS), 4), stderr=ENDED[4])

    def test_descriptions_stay_on(self):
        for value in ("1", "true", "no", "off", ""):
            with self.subTest(value=value):
                self.assertRun(
                    self.kavri("__complete", "org", "",
                               env=self.env(KAVRI_COMPLETION_DESCRIPTIONS=value)),
                    stdout=answer(ORG, 4), stderr=ENDED[4])

    def test_active_help_off_changes_nothing(self):
        self.assertRun(self.kavri("__complete", "", env=self.env(KAVRI_ACTIVE_HELP="0")),
                       stdout=answer(ROOT, 4), stderr=ENDED[4])

    def test_no_words(self):
        self.assertRun(self.kavri("__complete"), stderr=(
            "Error: requires at least 1 arg(s), only received 0\n"
            "Usage:\n"
            "  kavri __complete [command-line]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for __complete\n"
            "\n"), status=1)

    def test_words_after_it_are_never_its_flags(self):
        self.assertRun(self.kavri("__complete", "--help"),
                       stdout=answer(["--help\thelp for kavri"], 4), stderr=ENDED[4])

    def test_debug_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "debug.log")
            with open(path, "w", encoding="utf-8") as f:
                f.write("earlier\n")
            env = self.env(BASH_COMP_DEBUG_FILE=path)
            error = "[Debug] [Error] unable to find a command for arguments: [bogus]\n"
            self.assertRun(self.kavri("__complete", "bogus", "", env=env),
                           stdout=":0\n", stderr=error + ENDED[0])
            self.assertRun(self.kavri("__complete", "org", "", env=env),
                           stdout=answer(ORG, 4), stderr=ENDED[4])
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), "earlier\n" + error)
            # A file that cannot be opened is skipped.
            env = self.env(BASH_COMP_DEBUG_FILE=os.path.join(tmp, "missing", "debug.log"))
            self.assertRun(self.kavri("__complete", "bogus", "", env=env),
                           stdout=":0\n", stderr=error + ENDED[0])


LONG = {
    "bash": "Generate the autocompletion script for the bash shell.\n\nThis script depends on the "
            "'bash-completion' package.\nIf it is not installed already, you can install it via "
            "your OS's package manager.\n\nTo load completions in your current shell session:\n\n"
            "\tsource <(kavri completion bash)\n\nTo load completions for every new session, "
            "execute once:\n\n#### Linux:\n\n\tkavri completion bash > /etc/bash_completion.d/kavri"
            "\n\n#### macOS:\n\n\tkavri completion bash > $(brew --prefix)/etc/bash_completion.d/"
            "kavri\n\nYou will need to start a new shell for this setup to take effect.\n",
    "zsh": "Generate the autocompletion script for the zsh shell.\n\nIf shell completion is not "
           "already enabled in your environment you will need\nto enable it.  You can execute the "
           "following once:\n\n\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\nTo load "
           "completions in your current shell session:\n\n\tsource <(kavri completion zsh)\n\nTo "
           "load completions for every new session, execute once:\n\n#### Linux:\n\n\tkavri "
           "completion zsh > \"${fpath[1]}/_kavri\"\n\n#### macOS:\n\n\tkavri completion zsh > "
           "$(brew --prefix)/share/zsh/site-functions/_kavri\n\nYou will need to start a new shell "
           "for this setup to take effect.\n",
    "fish": "Generate the autocompletion script for the fish shell.\n\nTo load completions in your "
            "current shell session:\n\n\tkavri completion fish | source\n\nTo load completions for "
            "every new session, execute once:\n\n\tkavri completion fish > ~/.config/fish/"
            "completions/kavri.fish\n\nYou will need to start a new shell for this setup to take "
            "effect.\n",
    "powershell": "Generate the autocompletion script for powershell.\n\nTo load completions in "
                  "your current shell session:\n\n\tkavri completion powershell | Out-String | "
                  "Invoke-Expression\n\nTo load completions for every new session, add the output "
                  "of the above command\nto your powershell profile.\n",
}


class ScriptCommands(harness.KavriTestCase):
    def test_help_texts(self):
        for shell, long in LONG.items():
            with self.subTest(shell=shell):
                flags = "" if shell == "bash" else " [flags]"
                want = (long.rstrip() + "\n\nUsage:\n  kavri completion %s%s\n\nFlags:\n"
                        "  -h, --help              help for %s\n"
                        "      --no-descriptions   disable completion descriptions\n"
                        % (shell, flags, shell))
                self.assertRun(self.kavri("completion", shell, "--help"), stdout=want)
                self.assertRun(self.kavri("help", "completion", shell), stdout=want)

    def test_scripts_name_the_request_command(self):
        for shell in ("bash", "zsh", "fish", "powershell"):
            with self.subTest(shell=shell):
                plain = self.kavri("completion", shell)
                self.assertEqual((plain.stderr, plain.status), (b"", 0))
                self.assertIn(b"__complete", plain.stdout)
                self.assertNotIn(b"__completeNoDesc", plain.stdout)
                bare = self.kavri("completion", shell, "--no-descriptions")
                self.assertEqual((bare.stderr, bare.status), (b"", 0))
                self.assertIn(b"__completeNoDesc", bare.stdout)

    def test_zsh_script_installs_as_function_file(self):
        self.assertTrue(self.kavri("completion", "zsh").stdout.startswith(b"#compdef kavri\n"))

    def test_words_after_a_shell_are_rejected(self):
        self.assertRun(self.kavri("completion", "fish", "extra"), stderr=(
            'Error: unknown command "extra" for "kavri completion fish"\n'
            "Usage:\n"
            "  kavri completion fish [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help              help for fish\n"
            "      --no-descriptions   disable completion descriptions\n"
            "\n"), status=1)

    def test_failed_write_is_an_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            result = self.kavri("completion", "bash", stdout=full)
        self.assertEqual(result.status, 1)
        self.assertTrue(result.stderr.startswith(b"Error: write /dev/stdout: "), result.stderr)


if __name__ == "__main__":
    harness.main()
