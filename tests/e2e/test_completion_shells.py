"""The completion scripts loaded into real shells, completing real command
lines: bash through its registered function with COMP_* set (with and without
the bash-completion package), fish through `complete -C`, zsh in a terminal
(tmux) by pressing Tab, PowerShell through TabExpansion2 (the function its
line editor calls) and in a terminal.

The shells run the program found on PATH as "kavri". Some cases use a stand-in
program that answers a fixed text, to reach directive bits that kavri itself
never sends. For the Windows program only PowerShell runs, through a "kavri"
that starts kavri.exe with the launcher (Wine)."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from kavri_texts import GROUP_COMMANDS, ROOT_HELP

ORG_DESCRIBED = dict(GROUP_COMMANDS["org"])
ORG = list(ORG_DESCRIBED)
ROOT = ["auth", "completion", "help", "org", "repo", "ssh-key", "status", "user"]
ROOT_DESCRIBED = dict(re.findall(r"^  (\S+) +(.+)$", ROOT_HELP.split("Available Commands:")[1]
                                 .split("\n\n")[0], re.M))
ORG_CREATE_FLAGS = ["--description", "-d", "--display-name", "--help", "-h"]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

FAKE_PROGRAM = """#!/bin/sh
# Stand-in for kavri: records its arguments and environment, answers a fixed
# text, writes FAKE_STDERR to standard error and exits with FAKE_STATUS.
{ printf '%s|' "$@"; printf 'ACTIVE_HELP=%s\\n' "${KAVRI_ACTIVE_HELP-unset}"; } >>"$FAKE_LOG"
cat "$FAKE_ANSWER"
printf '%s' "${FAKE_STDERR-}" >&2
exit "${FAKE_STATUS-0}"
"""

# The other shells run the program itself; through a launcher only PowerShell runs.
WRAPPED = bool(harness.launcher() or harness.windows_target())
direct_only = unittest.skipIf(WRAPPED, "the program runs through a launcher")


def setUpModule():
    global WORK
    WORK = tempfile.TemporaryDirectory(prefix="kavri-shells-")
    real_bin = os.path.join(WORK.name, "bin")
    fake_bin = os.path.join(WORK.name, "fake-bin")
    os.makedirs(real_bin)
    os.makedirs(fake_bin)
    program = os.path.abspath(harness.program())
    if WRAPPED:
        with open(os.path.join(real_bin, "kavri"), "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec %s \"$@\"\n"
                    % " ".join(shlex.quote(w) for w in harness.launcher() + [program]))
        os.chmod(os.path.join(real_bin, "kavri"), 0o755)
    else:
        os.symlink(program, os.path.join(real_bin, "kavri"))
    fake = os.path.join(fake_bin, "kavri")
    with open(fake, "w", encoding="utf-8") as f:
        f.write(FAKE_PROGRAM)
    os.chmod(fake, 0o755)
    os.symlink("kavri", os.path.join(fake_bin, "kavri.exe"))
    with open(os.path.join(WORK.name, "driver.ps1"), "w", encoding="utf-8") as f:
        f.write(PWSH_DRIVER)
    for shell in ("powershell",) if WRAPPED else ("bash", "zsh", "fish", "powershell"):
        for flags, suffix in (([], ""), (["--no-descriptions"], "-nodesc")):
            result = harness.run(["completion", shell] + flags, env=dict(os.environ))
            assert result.status == 0, result.stderr
            with open(script(shell + suffix), "wb") as f:
                f.write(result.stdout)


def tearDownModule():
    WORK.cleanup()


def script(name):
    return os.path.join(WORK.name, "script." + name)


class ShellCase(unittest.TestCase):
    """A scratch directory per test and the environment for the shells."""

    maxDiff = None

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="kavri-shell-case-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.home = os.path.join(self.dir, "home")
        self.cwd = os.path.join(self.dir, "cwd")
        os.makedirs(self.home)
        os.makedirs(self.cwd)
        self.fake_log = os.path.join(self.dir, "fake.log")
        self.fake_answer = os.path.join(self.dir, "fake.answer")

    def env(self, fake=False, **extra):
        path = os.path.join(WORK.name, "fake-bin" if fake else "bin")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("KAVRI_", "BASH_COMP", "COMP_", "ZDOTDIR", "XDG_"))}
        env.update(PATH=path + os.pathsep + env.get("PATH", "/usr/bin:/bin"), HOME=self.home,
                   KAVRI_CONFIG_DIR=os.path.join(self.home, "config"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   FAKE_LOG=self.fake_log, FAKE_ANSWER=self.fake_answer, LC_ALL="C.UTF-8")
        env.update(extra)
        return env

    def answer(self, text):
        """Makes the stand-in program answer `text`."""
        with open(self.fake_answer, "w", encoding="utf-8") as f:
            f.write(text)

    def fake_requests(self):
        with open(self.fake_log, encoding="utf-8") as f:
            return f.read().splitlines()

    def files(self, *names):
        """Creates files (and directories, for names ending in "/") in the working directory."""
        for name in names:
            path = os.path.join(self.cwd, name)
            if name.endswith("/"):
                os.makedirs(path, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w", encoding="utf-8").close()


def bash_words(line):
    """COMP_WORDS as bash makes them: the raw text of each word, split at
    blanks and at "=" and ":" (which stay words of their own) outside quotes."""
    words, word, quote, i = [], "", None, 0
    while i < len(line):
        c = line[i]
        if quote:
            word += c
            if c == quote:
                quote = None
        elif c == "\\" and i + 1 < len(line):
            word += line[i:i + 2]
            i += 1
        elif c in "'\"":
            word += c
            quote = c
        elif c.isspace() or c in "=:":
            if word:
                words.append(word)
            word = ""
            if c in "=:":
                words.append(c)
        else:
            word += c
        i += 1
    if word or not words or line[-1:].isspace():
        words.append(word)
    return words


@direct_only
@harness.requires("bash")
class Bash(ShellCase):
    """bash: the registered function run with COMP_WORDS, COMP_CWORD, COMP_LINE
    and COMP_POINT set; compopt is recorded instead of applied."""

    MODES = [("plain", False), ("bash-completion", True)]

    def complete(self, line, package=False, nodesc=False, comp_type=9, fake=False, **extra):
        """Returns (COMPREPLY, compopt calls) for `line` with the cursor at its end."""
        words = bash_words(line)
        program = [
            "set -u",
            "source %s" % shlex.quote(BASH_COMPLETION) if package else "",
            "source %s" % shlex.quote(script("bash-nodesc" if nodesc else "bash")),
            'compopt() { printf "compopt %s\\n" "$*"; }',
            "COMP_WORDS=(%s)" % " ".join(shlex.quote(w) for w in words),
            "COMP_CWORD=%d" % (len(words) - 1),
            "COMP_LINE=%s" % shlex.quote(line),
            "COMP_POINT=%d" % len(line),
            "COMP_TYPE=%d" % comp_type,
            "COMPREPLY=()",
            "__kavri_complete",
            'printf "reply %s\\n" "${COMPREPLY[@]}"',
        ]
        proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(program)],
                              cwd=self.cwd, env=self.env(fake=fake, **extra),
                              capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        reply, compopt = [], []
        for out in proc.stdout.splitlines():
            kind, _, rest = out.partition(" ")
            (reply if kind == "reply" else compopt).append(rest)
        if reply == [""]:
            reply = []
        return reply, compopt

    def test_registration_keeps_file_names_as_fallback(self):
        for mode, package in self.MODES:
            with self.subTest(mode=mode):
                program = ("source %s; " % BASH_COMPLETION if package else "") + \
                    "source %s; complete -p kavri" % script("bash")
                proc = subprocess.run(["bash", "--norc", "-c", program], env=self.env(),
                                      capture_output=True, text=True, check=False)
                self.assertEqual(proc.stdout, "complete -o default -F __kavri_complete kavri\n")

    def test_commands_and_flags(self):
        for mode, package in self.MODES:
            with self.subTest(mode=mode):
                # Several choices are listed with their descriptions ...
                reply, compopt = self.complete("kavri ", package)
                self.assertEqual([r.split()[0] for r in reply], ROOT)
                self.assertEqual(reply[3], "org         (Manage organizations)")
                self.assertEqual(compopt, [])
                reply, _ = self.complete("kavri org ", package)
                width = max(len(n) for n in ORG)  # bash pads names to the longest
                self.assertEqual(reply, ["%-*s  (%s)" % (width, n, ORG_DESCRIBED[n]) for n in ORG])
                # ... one that will be inserted is the bare word.
                self.assertEqual(self.complete("kavri org cr", package), (["create"], []))
                self.assertEqual(self.complete("kavri help org re", package), (["rename"], []))
                reply, _ = self.complete("kavri org create -", package)
                self.assertEqual([r.split()[0] for r in reply], ORG_CREATE_FLAGS)
                self.assertEqual(self.complete("kavri org create --de", package),
                                 (["--description"], []))
                # Menu completion inserts every choice: bare words.
                self.assertEqual(self.complete("kavri org ", package, comp_type=37), (ORG, []))

    def test_descriptions_off(self):
        for mode, package in self.MODES:
            with self.subTest(mode=mode):
                self.assertEqual(self.complete("kavri org ", package, nodesc=True), (ORG, []))
                self.assertEqual(self.complete("kavri org ", package,
                                               KAVRI_COMPLETION_DESCRIPTIONS="false"), (ORG, []))

    def test_file_names_only_where_allowed(self):
        self.files("notes.txt", "src/")
        for mode, package in self.MODES:
            with self.subTest(mode=mode):
                # No candidates and no NoFileComp: bash's own file names (-o default).
                self.assertEqual(self.complete("kavri org view ", package), ([], []))
                self.assertEqual(self.complete("kavri repo create --visibility=", package),
                                 ([], []))
                # NoFileComp: the fallback is switched off.
                self.assertEqual(self.complete("kavri completion bash ", package),
                                 ([], ["+o default"]))
                self.assertEqual(self.complete("kavri org -- -", package), ([], ["+o default"]))

    def test_words_reach_the_program_unquoted(self):
        self.answer(":0\n")
        cases = [
            ("kavri repo create --visibility=pu", "repo|create|--visibility=pu|"),
            ("kavri org view 'a b' x", "org|view|a b|x|"),
            ('kavri org view "it\'s" ', "org|view|it's||"),
            ("kavri org view a\\ b:c", "org|view|a b:c|"),
            ("kavri org view $(touch${IFS}pwned) ", "org|view|$(touch${IFS}pwned)||"),
        ]
        for mode, package in self.MODES:
            for line, request in cases:
                with self.subTest(mode=mode, line=line):
                    open(self.fake_log, "w").close()
                    self.complete(line, package, fake=True)
                    self.assertEqual(self.fake_requests(),
                                     ["__complete|" + request + "ACTIVE_HELP=unset"])
        self.assertFalse(os.path.exists(os.path.join(self.cwd, "pwned")))

    def test_directives(self):
        self.files("a.txt", "b.json", "c.md", "sub/", "sub/inner/", "sub/x.txt")
        cases = [
            # answer, line, COMPREPLY, compopt calls
            ("one\ttwo\n:1\n", "kavri ", [], ["+o default"]),
            ("value\n:2\n", "kavri v", ["value"], ["-o nospace"]),
            ("b\na\n:32\n", "kavri ", ["b", "a"], ["-o nosort"]),
            ("txt\njson\n:8\n", "kavri ", ["a.txt", "b.json", "sub"],
             ["-o filenames", "+o default"]),
            (":16\n", "kavri ", ["sub"], ["-o filenames", "+o default"]),
            ("sub\n:16\n", "kavri ", ["inner"], ["-o filenames", "+o default"]),
            ("x\n", "kavri ", ["x"], []),
            ("_activeHelp_ a hint\nvalue\n:4\n", "kavri ", ["value"], []),
        ]
        for mode, package in self.MODES:
            for answer, line, reply, compopt in cases:
                with self.subTest(mode=mode, answer=answer):
                    self.answer(answer)
                    got_reply, got_compopt = self.complete(line, package, fake=True)
                    self.assertEqual((sorted(got_reply) if compopt[:1] == ["-o filenames"]
                                      else got_reply, got_compopt), (reply, compopt))

    def test_debug_trace(self):
        log = os.path.join(self.dir, "debug.log")
        self.complete("kavri bogus ", BASH_COMP_DEBUG_FILE=log)
        with open(log, encoding="utf-8") as f:
            trace = f.read()
        self.assertIn("starting completion logic", trace)
        self.assertIn("directive: 0", trace)
        # The program's own error line joins the trace.
        self.assertIn("[Debug] [Error] unable to find a command for arguments: [bogus]", trace)


@direct_only
@harness.requires("fish")
class Fish(ShellCase):
    """fish: the candidates of `complete -C` for a command line."""

    def complete(self, line, nodesc=False, fake=False, **extra):
        program = "source %s; complete -C %s" % (
            shlex.quote(script("fish-nodesc" if nodesc else "fish")), shlex.quote(line))
        proc = subprocess.run(["fish", "--no-config", "-c", program], cwd=self.cwd,
                              env=self.env(fake=fake, **extra), capture_output=True, text=True,
                              timeout=60, check=False)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        return proc.stdout.splitlines()

    def test_commands_and_flags(self):
        self.assertEqual([c.split("\t")[0] for c in self.complete("kavri ")], ROOT)
        self.assertIn("org\tManage organizations", self.complete("kavri "))
        self.assertEqual(self.complete("kavri org "),
                         ["%s\t%s" % (n, ORG_DESCRIBED[n]) for n in ORG])
        self.assertEqual(self.complete("kavri org cr"), ["create\tCreate a new organization"])
        self.assertEqual(sorted(c.split("\t")[0] for c in self.complete("kavri org create -")),
                         sorted(ORG_CREATE_FLAGS))
        self.assertEqual(self.complete("kavri org create --des"), ["--description\tDescription"])

    def test_descriptions_off(self):
        self.assertEqual(self.complete("kavri org ", nodesc=True), ORG)
        self.assertEqual(self.complete("kavri org ", KAVRI_COMPLETION_DESCRIPTIONS="0"), ORG)

    def test_file_names_only_where_allowed(self):
        self.files("notes.txt", "src/")
        self.assertEqual(self.complete("kavri org view "), ["notes.txt", "src/"])
        self.assertEqual(self.complete("kavri completion bash "), [])
        self.assertEqual(self.complete("kavri org -- -"), [])

    def test_request_sets_active_help_off(self):
        self.answer("x\n:4\n")
        self.complete("kavri repo 'a b' ", fake=True)
        self.assertEqual(self.fake_requests()[-1], "__complete|repo|a b||ACTIVE_HELP=0")

    def test_directives(self):
        self.files("a.txt", "b.json", "c.md", "sub/", "sub/inner/")
        cases = [
            ("one\ttwo\n:1\n", "kavri ", []),
            ("value\n:2\n", "kavri v", ["value", "value."]),
            ("zeta\nalpha\n:32\n", "kavri ", ["zeta", "alpha"]),
            ("zeta\nalpha\n:0\n", "kavri ", ["alpha", "zeta"]),
            ("txt\njson\n:8\n", "kavri ", ["a.txt", "b.json", "sub/"]),
            (":16\n", "kavri ", ["sub/"]),
            ("sub\n:16\n", "kavri ", ["inner/"]),
            ("", "kavri ", ["a.txt", "b.json", "c.md", "sub/"]),
        ]
        for answer, line, want in cases:
            with self.subTest(answer=answer):
                self.answer(answer)
                got = [c.split("\t")[0] for c in self.complete(line, fake=True)]
                self.assertEqual(got, want)

    def test_debug_trace(self):
        log = os.path.join(self.dir, "debug.log")
        self.complete("kavri org ", BASH_COMP_DEBUG_FILE=log)
        with open(log, encoding="utf-8") as f:
            self.assertIn("directive: 4", f.read())


class Terminal(ShellCase):
    """An interactive shell in a tmux terminal; keys are typed and Tab is
    pressed. After Tab the line is wrapped in `echo '<' ... '>'` and run, so
    the printed line shows what completion made of it."""

    TIMEOUT = 20

    def setUp(self):
        super().setUp()
        self.terminals = 0
        self.counter = 0

    def start_terminal(self, command, env):
        """Starts `command` in the terminal and waits until it prints STARTED."""
        env = dict(env, TERM="xterm")
        env.pop("TMUX", None)
        self.terminals += 1
        self.socket = os.path.join(self.dir, "tmux%d.sock" % self.terminals)
        self.tmux("new-session", "-d", "-x", "150", "-y", "50", "-c", self.cwd, command, env=env)
        self.addCleanup(subprocess.run, ["tmux", "-S", self.socket, "kill-server"],
                        capture_output=True, check=False)
        self.wait_for(lambda screen: "STARTED" in screen)

    def tmux(self, *args, env=None, check=True):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), env=env or self.env(),
                              capture_output=True, text=True, timeout=30, check=check).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def wait_for(self, ready):
        deadline = time.monotonic() + self.TIMEOUT
        while True:
            screen = self.screen()
            if ready(screen):
                return screen
            if time.monotonic() > deadline:
                self.fail("timed out; screen:\n" + screen)
            time.sleep(0.05)

    def tab(self, typed, settled=None):
        """Types `typed`, presses Tab and returns the line that completion left.
        An "@" typed after Tab keeps the suffix (space, slash) that completion
        added, which moving the cursor would take away again. `settled`, when
        given, tells from the screen that completion is done, before typing on."""
        self.counter += 1
        mark = "R%d" % self.counter
        self.tmux("send-keys", "-l", typed)
        self.tmux("send-keys", "Tab")
        if settled:
            self.wait_for(settled)
        self.tmux("send-keys", "-l", "@")
        self.tmux("send-keys", "C-a")
        self.tmux("send-keys", "-l", "echo '%s<" % mark)
        self.tmux("send-keys", "C-e")
        self.tmux("send-keys", "-l", ">'")
        self.tmux("send-keys", "Enter")
        pattern = re.compile("^%s<(.*)@>$" % mark, re.M)
        screen = self.wait_for(lambda s: pattern.search(s))
        return pattern.search(screen).group(1)

    def listing(self, typed, expect, tabs=1):
        """Types `typed`, presses Tab `tabs` times and returns the screen once
        `expect` shows; then clears the line."""
        self.tmux("send-keys", "-l", typed)
        for _ in range(tabs):
            self.tmux("send-keys", "Tab")
        screen = self.wait_for(lambda s: expect in s)
        self.tmux("send-keys", "C-u")
        return screen


@direct_only
@harness.requires("bash", "tmux")
class BashTerminal(Terminal):
    """bash with readline: what the user sees, with and without bash-completion."""

    def start(self, package):
        rc = os.path.join(self.dir, "bashrc")
        with open(rc, "w", encoding="utf-8") as f:
            f.write("PS1='$ '\nbind 'set bell-style none'\n")
            if package:
                f.write("source %s\n" % shlex.quote(BASH_COMPLETION))
            f.write("source %s\necho STARTED\n" % shlex.quote(script("bash")))
        self.start_terminal("bash --noprofile --rcfile %s -i" % shlex.quote(rc), self.env())

    def test_completion(self):
        self.files("notes.txt")
        for mode, package in Bash.MODES:
            with self.subTest(mode=mode):
                self.start(package)
                self.assertEqual(self.tab("kavri org cr"), "kavri org create ")
                self.assertEqual(self.tab("kavri org create --des"),
                                 "kavri org create --description ")
                self.assertEqual(self.tab("kavri org view "), "kavri org view notes.txt ")
                self.assertEqual(self.tab("kavri completion bash "), "kavri completion bash ")
                screen = self.listing("kavri org ", "(View organization details and members)",
                                      tabs=2)
                self.assertIn("create  (Create a new organization)", screen)


@direct_only
@harness.requires("zsh", "tmux")
class Zsh(Terminal):
    """zsh: completion by Tab in a terminal."""

    def start(self, rc, fake=False, **extra):
        zdotdir = os.path.join(self.dir, "zdot")
        os.makedirs(zdotdir, exist_ok=True)
        with open(os.path.join(zdotdir, ".zshrc"), "w", encoding="utf-8") as f:
            f.write("PROMPT='%% '\nunsetopt beep\n" + rc + "\nprint STARTED\n")
        self.start_terminal("zsh -i", self.env(fake=fake, ZDOTDIR=zdotdir, **extra))

    SOURCED = "autoload -U compinit; compinit -u -D\nsource %s"

    def test_commands_flags_and_files(self):
        self.files("notes.txt")
        self.start(self.SOURCED % shlex.quote(script("zsh")))
        self.assertEqual(self.tab("kavri org cr"), "kavri org create ")
        self.assertEqual(self.tab("kavri st"), "kavri status ")
        self.assertEqual(self.tab("kavri help re"), "kavri help repo ")
        self.assertEqual(self.tab("kavri org create --des"), "kavri org create --description ")
        # File names where the program allows them, none where it does not.
        self.assertEqual(self.tab("kavri org view "), "kavri org view notes.txt ")
        self.assertEqual(self.tab("kavri repo create --visibility="),
                         "kavri repo create --visibility=notes.txt ")
        self.assertEqual(self.tab("kavri completion bash "), "kavri completion bash ")
        self.assertEqual(self.tab("kavri org -- -"), "kavri org -- -")

    def test_descriptions(self):
        self.start(self.SOURCED % shlex.quote(script("zsh")))
        screen = self.listing("kavri org ", "view")
        for name in ORG:
            self.assertRegex(screen, r"\b%s +-- %s" % (name, re.escape(ORG_DESCRIBED[name])))
        screen = self.listing("kavri org create -", "--display-name")
        self.assertRegex(screen, r"--display-name +-- Display name")
        self.assertRegex(screen, r"--description +-d +-- Description|"
                                 r"-d +--description +-- Description")

    def test_descriptions_off(self):
        self.start(self.SOURCED % shlex.quote(script("zsh-nodesc")))
        screen = self.listing("kavri org ", "view")
        self.assertRegex(screen, " +".join(ORG))
        self.assertNotIn("Create a new organization", screen)

    def test_installed_as_function_file(self):
        functions = os.path.join(self.dir, "functions")
        os.makedirs(functions)
        shutil.copy(script("zsh"), os.path.join(functions, "_kavri"))
        self.start("fpath=(%s $fpath)\nautoload -U compinit; compinit -u -D"
                   % shlex.quote(functions))
        self.assertEqual(self.tab("kavri org ren"), "kavri org rename ")
        self.assertEqual(self.tab("kavri sta"), "kavri status ")

    def test_directives(self):
        self.files("a.txt", "sub/")
        self.start(self.SOURCED % shlex.quote(script("zsh")), fake=True)
        cases = [
            ("value\n:2\n", "kavri v", "kavri value"),
            ("value\n:0\n", "kavri v", "kavri value "),
            ("value\n:1\n", "kavri v", "kavri v"),
            (":4\n", "kavri ", "kavri "),
            (":0\n", "kavri a", "kavri a.txt "),
            ("md\n:8\n", "kavri ", "kavri sub/"),
            ("txt\n:8\n", "kavri a", "kavri a.txt "),
            (":16\n", "kavri ", "kavri sub/"),
        ]
        for answer, typed, want in cases:
            with self.subTest(answer=answer):
                self.answer(answer)
                self.assertEqual(self.tab(typed), want)
        for directive, order in ((32, ["zeta", "alpha"]), (0, ["alpha", "zeta"])):
            with self.subTest(directive=directive):
                self.answer("zeta\talast\nalpha\tafirst\n:%d\n" % directive)
                screen = self.listing("kavri ", "afirst")
                found = sorted(order, key=lambda name: screen.rindex(name + " "))
                self.assertEqual(found, order)


PWSH_DRIVER = r"""
# Completes each line of the table in $env:PS_CASES as the line editor does, by
# TabExpansion2, and writes what came out to $env:PS_RESULTS as JSON.
$Table = Get-Content -Raw -LiteralPath $env:PS_CASES | ConvertFrom-Json
$Results = foreach ($Case in $Table) {
    $Saved = @{}
    foreach ($Var in $Case.env.PSObject.Properties) {
        $Saved[$Var.Name] = [Environment]::GetEnvironmentVariable($Var.Name)
        [Environment]::SetEnvironmentVariable($Var.Name, $Var.Value)
    }
    if ($null -ne $Case.answer) {
        [IO.File]::WriteAllText($env:FAKE_ANSWER, $Case.answer)
    }
    if ($Case.before) {
        . ([scriptblock]::Create($Case.before))
    }
    $global:LASTEXITCODE = 7
    $Error.Clear()
    $Thrown = $null
    $Found = $null
    try {
        $Found = TabExpansion2 -inputScript $Case.line -cursorColumn $Case.line.Length
    } catch {
        $Thrown = "$_"
    }
    $Errors = @($Error | ForEach-Object { "$_" })
    $Exit = $global:LASTEXITCODE
    $Shown = @(foreach ($Match in $Found.CompletionMatches) {
        # The arguments that the completed word gives a program, joined by "|".
        $Passed = Invoke-Expression ("& `$env:PS_PRINTF '%s|' " + $Match.CompletionText)
        [ordered]@{ text = $Match.CompletionText; list = $Match.ListItemText; tip = $Match.ToolTip
                    type = "$($Match.ResultType)"; arg = "$Passed" -replace '\|$' }
    })
    [ordered]@{ matches = $Shown; errors = $Errors; thrown = $Thrown; exit = $Exit
                activeHelp = $env:KAVRI_ACTIVE_HELP }
    if ($Case.after) {
        . ([scriptblock]::Create($Case.after))
    }
    foreach ($Name in $Saved.Keys) {
        [Environment]::SetEnvironmentVariable($Name, $Saved[$Name])
    }
}
ConvertTo-Json -Depth 5 -InputObject @($Results) |
    Set-Content -LiteralPath $env:PS_RESULTS -Encoding utf8
"""

LOAD = "kavri completion powershell | Out-String | Invoke-Expression"
LOAD_NODESC = "kavri completion powershell --no-descriptions | Out-String | Invoke-Expression"


def listed(names, described):
    """Several choices: the bare names, each described in its tool tip."""
    return [(n, n, described[n]) for n in names]


def single(name, tip=None):
    """The one choice: completed with a space after it."""
    return [(name + " ", name, tip or name)]


def kept(word):
    """What keeps PowerShell from completing file names when nothing is
    offered: the word itself, or a blank for an empty one."""
    return [(word or " ",) * 3]


def own_files(*names):
    """PowerShell's own file-name completion of the working directory; a
    name ending in "/" is a directory."""
    return [("./" + n.rstrip("/"), n.rstrip("/"),
             "ProviderContainer" if n.endswith("/") else "ProviderItem") for n in names]


def script_files(*names):
    """File names completed by the script itself, as typed after the word's directory part."""
    return [(n.rstrip("/"), n.rstrip("/").rsplit("/", 1)[-1],
             "ProviderContainer" if n.endswith("/") else "ProviderItem") for n in names]


def shown(match):
    """A completion as the user sees it: the text put into the line, the text
    listed in the menu and the tool tip (for a file, its kind)."""
    tip = match["tip"] if match["type"] == "ParameterValue" else match["type"]
    return (match["text"], match["list"], tip)


# Command lines completed by the program, with what PowerShell offers.
COMMAND_CASES = [
    ("kavri ", listed(ROOT, ROOT_DESCRIBED)),
    ("kavri s", listed(["ssh-key", "status"], ROOT_DESCRIBED)),
    ("kavri re", single("repo", "Manage repositories")),
    ("kavri repo ", listed([n for n, _ in GROUP_COMMANDS["repo"]],
                           dict(GROUP_COMMANDS["repo"]))),
    ("kavri repo set-", single("set-visibility", "Change repository visibility")),
    ("kavri help org re", single("rename", ORG_DESCRIBED["rename"])),
    ("kavri repo create --vis", single("--visibility", "Visibility: private, link_only, public")),
    ("kavri org create -d x -", [("--display-name", "--display-name", "Display name"),
                                 ("--help", "--help", "help for create"),
                                 ("-h", "-h", "help for create")]),
    # Values and arguments: PowerShell's own file names where the program allows them ...
    ("kavri repo create --visibility ", own_files("notes.txt", "src/")),
    ("kavri repo delete --yes ", own_files("notes.txt", "src/")),
    ("kavri org view n", own_files("notes.txt")),
    # ... and after "=", completed by the script, the flag kept in front.
    ("kavri repo create --visibility=", [("--visibility=notes.txt", "notes.txt", "ProviderItem"),
                                         ("--visibility=src", "src", "ProviderContainer")]),
    # No file names where the program rules them out.
    ("kavri completion bash ", kept("")),
    ("kavri org -- -", kept("-")),
    ("kavri org -- --x", kept("--x")),
]


class PowerShellCase(ShellCase):
    """Completion in PowerShell as its line editor asks for it: TabExpansion2
    for the line with the cursor at its end, a whole table of lines in one
    PowerShell. Every case must leave no error in $Error, throw nothing, and
    leave $LASTEXITCODE and KAVRI_ACTIVE_HELP of the session as they were."""

    def env(self, fake=False, **extra):
        return super().env(fake, POWERSHELL_TELEMETRY_OPTOUT="1",
                           POWERSHELL_UPDATECHECK="Off", **extra)

    def load_from_profile(self, text=None):
        """Puts `text` into the user's profile; by default the script itself,
        as its help suggests."""
        path = os.path.join(self.home, ".config", "powershell", "Microsoft.PowerShell_profile.ps1")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if text is None:
            shutil.copy(script("powershell"), path)
            return
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def complete_all(self, cases, load=LOAD, profile=False, fake=False, **extra):
        """Completes each case, a dict with "line" and optionally "answer" for
        the stand-in, "env" (variables for that case), "before" and "after"
        (PowerShell code run around it). The script is loaded by `load`, or by
        the profile when `profile` is set. Returns the results in order."""
        cases_file = os.path.join(self.dir, "cases.json")
        results_file = os.path.join(self.dir, "results.json")
        with open(cases_file, "w", encoding="utf-8") as f:
            json.dump(cases, f)
        command = ". %s" % ps_quote(os.path.join(WORK.name, "driver.ps1"))
        if load:
            command = load + "; " + command
        proc = subprocess.run(["pwsh", "-NoLogo", "-NonInteractive"]
                              + ([] if profile else ["-NoProfile"]) + ["-Command", command],
                              cwd=self.cwd, env=self.env(fake, PS_CASES=cases_file,
                                                          PS_RESULTS=results_file,
                                                          PS_PRINTF=shutil.which("printf"),
                                                          **extra),
                              capture_output=True, text=True, timeout=300, check=False)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, "", ""))
        with open(results_file, encoding="utf-8-sig") as f:
            results = json.load(f)
        for case, result in zip(cases, results):
            with self.subTest(line=case["line"], answer=case.get("answer")):
                self.assertEqual((result["errors"], result["thrown"], result["exit"],
                                  result["activeHelp"]),
                                 ([], None, 7, case.get("env", {}).get("KAVRI_ACTIVE_HELP")))
        return results

    def check_table(self, table, **options):
        """Completes the (line, expected completions) rows of `table` in one PowerShell."""
        results = self.complete_all([{"line": line} for line, _ in table], **options)
        for (line, want), result in zip(table, results):
            with self.subTest(line=line):
                self.assertEqual([shown(m) for m in result["matches"]], want)


def ps_quote(text):
    return "'" + text.replace("'", "''") + "'"


@direct_only
@harness.requires("pwsh")
class PowerShell(PowerShellCase):
    """The script loaded into PowerShell as a user loads it, with the program
    and with a stand-in."""

    def test_commands_and_flags(self):
        self.files("notes.txt", "src/")
        self.check_table(COMMAND_CASES)

    def test_descriptions_off(self):
        with open(script("powershell-nodesc"), encoding="utf-8") as f:
            self.assertIn(" __completeNoDesc ", f.read())
        bare = [(n, n, n) for n in ORG]
        results = self.complete_all([
            {"line": "kavri org "}, {"line": "kavri org c"},
            # The script with descriptions, and the variable that turns them off.
            {"line": "kavri org ", "before": LOAD},
            {"line": "kavri org ", "env": {"KAVRI_COMPLETION_DESCRIPTIONS": "false"}},
        ], load=LOAD_NODESC)
        self.assertEqual([[shown(m) for m in r["matches"]] for r in results],
                         [bare, single("create"), listed(ORG, ORG_DESCRIBED), bare])

    def test_loaded_from_the_profile(self):
        # The loading line, and the script file dot-sourced (as the zip has it).
        ps1 = os.path.join(self.dir, "kavri.ps1")
        shutil.copy(script("powershell"), ps1)
        for profile in (LOAD + "\n", ". %s\n" % ps_quote(ps1)):
            with self.subTest(profile=profile):
                self.load_from_profile(profile)
                self.check_table([("kavri org ", listed(ORG, ORG_DESCRIBED)),
                                  ("kavri org cr", single("create", ORG_DESCRIBED["create"]))],
                                 load=None, profile=True)

    def test_debug_file(self):
        log = os.path.join(self.dir, "debug.log")
        results = self.complete_all([
            {"line": "kavri bogus ", "env": {"BASH_COMP_DEBUG_FILE": log}},
            {"line": "kavri org v", "env": {"BASH_COMP_DEBUG_FILE": log}},
            # A debug file that cannot be written leaves no error.
            {"line": "kavri org v", "env": {"BASH_COMP_DEBUG_FILE": os.path.join(
                self.dir, "missing", "debug.log")}},
        ])
        for result in results[1:]:
            self.assertEqual([shown(m) for m in result["matches"]],
                             single("view", ORG_DESCRIBED["view"]))
        with open(log, encoding="utf-8") as f:
            trace = f.read()
        self.assertIn("========= starting completion logic ==========\n", trace)
        self.assertIn("directive: 0\n", trace)
        self.assertIn("directive: 4\n", trace)
        # The program's own error line joins the trace.
        self.assertIn("[Debug] [Error] unable to find a command for arguments: [bogus]", trace)

    def test_directives(self):
        self.files("a.txt", "b.json", "c.md", ".hidden.txt", "sub/", "sub/inner/", "sub/x.txt")
        cases = [
            # answer, line, completions
            ("one\ttwo\n:1\n", "kavri ", kept("")),
            ("one\ttwo\n:1\n", "kavri o", kept("o")),
            ("value\n:2\n", "kavri v", [("value",) * 3]),
            ("value\n:0\n", "kavri v", single("value")),
            ("value\tdescribed\n:4\n", "kavri ", single("value", "described")),
            ("value\tdescribed\r\n:2\r\n", "kavri ", [("value", "value", "described")]),
            (":4\n", "kavri ", kept("")),
            (":0\n", "kavri ", own_files(".hidden.txt", "a.txt", "b.json", "c.md", "sub/")),
            ("", "kavri ", own_files(".hidden.txt", "a.txt", "b.json", "c.md", "sub/")),
            ("zeta\nalpha\n:32\n", "kavri ", [("zeta",) * 3, ("alpha",) * 3]),
            ("zeta\nalpha\n:0\n", "kavri ", [("alpha",) * 3, ("zeta",) * 3]),
            ("txt\njson\n:8\n", "kavri ", script_files(".hidden.txt", "a.txt", "b.json", "sub/")),
            ("txt\n:8\n", "kavri sub/", script_files("sub/inner/", "sub/x.txt")),
            ("txt\n:8\n", "kavri ./", script_files("./.hidden.txt", "./a.txt", "./sub/")),
            ("txt\n:8\n", "kavri c", kept("c")),
            (":16\n", "kavri ", script_files("sub/")),
            ("sub\n:16\n", "kavri ", script_files("inner/")),
            ("missing\n:16\n", "kavri ", kept("")),
            ("_activeHelp_ a hint\nvalue\n_activeHelp_ \n:4\n", "kavri ", single("value")),
        ]
        self.load_from_profile()
        results = self.complete_all([{"line": line, "answer": answer}
                                     for answer, line, _ in cases], load=None, profile=True,
                                    fake=True)
        for (answer, line, want), result in zip(cases, results):
            with self.subTest(answer=answer, line=line):
                self.assertEqual([shown(m) for m in result["matches"]], want)

    def test_quoting(self):
        # Candidates that PowerShell would read otherwise, and descriptions
        # with its special characters, as the only choice and among several.
        names = ["a b", "it's", "$HOME", "a;b", "a`b", 'say "hi"', "x\u2019y", "@at", "#hash",
                 "(x)", "a,b", "~/x"]
        tip = "50% off; `tick` $var 'q' \"dq\" <b> \u00e9"
        answer = "".join("%s\t%s\n" % (n, tip) for n in names) + ":36\n"
        cases = [{"line": "kavri ", "answer": answer}]
        cases += [{"line": "kavri ", "answer": "%s\t%s\n:4\n" % (n, tip)} for n in names]
        self.load_from_profile()
        results = self.complete_all(cases, load=None, profile=True, fake=True)
        self.assertEqual([(m["list"], m["tip"], m["arg"]) for m in results[0]["matches"]],
                         [(n, tip, n) for n in names])
        for name, result in zip(names, results[1:]):
            with self.subTest(name=name):
                [match] = result["matches"]
                self.assertEqual((match["text"][-1:], match["list"], match["tip"], match["arg"]),
                                 (" ", name, tip, name))

    def test_words_reach_the_program_unquoted(self):
        self.answer(":4\n")
        cases = [
            ("kavri repo create --visibility=pu", "repo|create|--visibility=pu|"),
            ("kavri org view 'a b' x", "org|view|a b|x|"),
            ('kavri org view "it\'s" ', "org|view|it's||"),
            ("kavri org view 'it''s' \"a`\"b\" ", "org|view|it's|a\"b||"),
            ("kavri org view $(touch pwned) ", "org|view|$(touch pwned)||"),
            ("kavri org -- -", "org|--|-|"),
            ("kavri 'a b", "a b|"),
            ("kavri org create -d '' ", "org|create|-d|||"),
        ]
        self.load_from_profile()
        # The user's own KAVRI_ACTIVE_HELP is put back after the request.
        self.complete_all([{"line": line, "env": {"KAVRI_ACTIVE_HELP": "1"}}
                           for line, _ in cases], load=None, profile=True, fake=True)
        self.assertEqual(self.fake_requests(), ["__complete|%sACTIVE_HELP=0" % request
                                                for _, request in cases])
        self.assertFalse(os.path.exists(os.path.join(self.cwd, "pwned")))

    def test_program_as_typed(self):
        spaced = os.path.join(self.dir, "dir with space")
        os.makedirs(spaced)
        shutil.copy(os.path.join(WORK.name, "fake-bin", "kavri"), spaced)
        self.answer("value\n:4\n")
        lines = ["kavri.exe ", "%s/fake-bin/kavri " % WORK.name,
                 "& %s " % ps_quote(os.path.join(spaced, "kavri"))]
        self.load_from_profile()
        results = self.complete_all([{"line": line} for line in lines], load=None, profile=True,
                                    fake=True)
        for line, result in zip(lines, results):
            with self.subTest(line=line):
                self.assertEqual([shown(m) for m in result["matches"]], single("value"))
        self.assertEqual(len(self.fake_requests()), len(lines))

    def test_failing_program(self):
        self.files("notes.txt")
        files = own_files("notes.txt")
        cases = [
            # case, completions
            ({"answer": "value\n:4\n", "env": {"FAKE_STATUS": "1"}}, single("value")),
            ({"answer": "value\n:4\n", "env": {"FAKE_STDERR": "trouble\n"}}, single("value")),
            ({"answer": "", "env": {"FAKE_STATUS": "2", "FAKE_STDERR": "crash"}}, files),
            ({"answer": "not a directive: x\n"}, files),
            ({"answer": "\u00ff\x01garbage\r\n:x4\n"}, single("\u00ff\x01garbage")),
            ({"answer": "value\n:4\n", "env": {"FAKE_STATUS": "1"},
              "before": "$PSNativeCommandUseErrorActionPreference = $true",
              "after": "$PSNativeCommandUseErrorActionPreference = $false"}, single("value")),
            # No program of that name: PowerShell's own file names.
            ({"answer": "value\n:4\n", "env": {"PATH": "/nonexistent"}}, files),
        ]
        self.load_from_profile()
        results = self.complete_all([dict(case, line="kavri ") for case, _ in cases], load=None,
                                    profile=True, fake=True)
        for (case, want), result in zip(cases, results):
            with self.subTest(case=case):
                self.assertEqual([shown(m) for m in result["matches"]], want)


@direct_only
@harness.requires("pwsh", "tmux")
class PowerShellTerminal(Terminal):
    """PowerShell with its line editor in a terminal: Tab and the menu."""

    TIMEOUT = 60  # PowerShell starts slower than the other shells

    def start(self, load=LOAD):
        # The menu is on Ctrl+Space, which a terminal sends as the NUL
        # character and .NET reads as Ctrl+@.
        setup = ("function prompt { '> ' }; "
                 "Set-PSReadLineOption -PredictionSource None -BellStyle None; "
                 "Set-PSReadLineKeyHandler -Chord Ctrl+@ -Function MenuComplete; "
                 "%s; 'STARTED'" % load)
        self.start_terminal("pwsh -NoLogo -NoProfile -NoExit -Command %s" % shlex.quote(setup),
                            self.env(POWERSHELL_TELEMETRY_OPTOUT="1",
                                     POWERSHELL_UPDATECHECK="Off"))

    def completes(self, typed, want):
        """Checks that Tab turns `typed` into `want`. Keys typed while the
        program runs may reach PowerShell as a line of their own, so the
        cursor must stand at the end of `want` before typing on."""
        line = re.compile(r"^> %s *$" % re.escape(want.rstrip()), re.M)

        def settled(screen):
            return (line.search(screen) and
                    int(self.tmux("display", "-p", "#{cursor_x}")) == len("> " + want))
        self.assertEqual(self.tab(typed, settled), want)

    def test_completion(self):
        self.files("notes.txt")
        self.start()
        self.completes("kavri re", "kavri repo ")
        self.completes("kavri org create --des", "kavri org create --description ")
        self.completes("kavri org view ", "kavri org view ./notes.txt")
        # Nothing to offer and no file names: a blank only, and no error shown.
        self.completes("kavri completion bash ", "kavri completion bash  ")
        # The menu shows the choices and the description of the one selected.
        self.tmux("send-keys", "-l", "kavri org ")
        self.tmux("send-keys", "C-Space")
        screen = self.wait_for(lambda s: ORG_DESCRIBED["create"] in s)
        self.assertRegex(screen, r"create +list +rename +view")
        self.tmux("send-keys", "Right")
        screen = self.wait_for(lambda s: ORG_DESCRIBED["list"] in s)
        self.assertNotIn(ORG_DESCRIBED["create"], screen)
        self.assertNotRegex(screen, "(?i)exception|error")


@unittest.skipUnless(WRAPPED, "the program runs directly")
@harness.requires("pwsh")
class PowerShellLauncher(PowerShellCase):
    """The program run through the launcher (the Windows program under Wine):
    its answers reach PowerShell as the Linux program's do."""

    LINES = ["kavri ", "kavri repo set-", "kavri org create -d x -",
             "kavri repo create --visibility ", "kavri completion bash "]

    def test_commands_and_flags(self):
        self.files("notes.txt", "src/")
        self.check_table([row for row in COMMAND_CASES if row[0] in self.LINES])

    def test_descriptions_off(self):
        self.check_table([("kavri org ", [(n, n, n) for n in ORG])],
                         KAVRI_COMPLETION_DESCRIPTIONS="false")


if __name__ == "__main__":
    harness.main()
