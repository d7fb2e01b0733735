"""The completion scripts loaded into real shells, completing real command
lines: bash through its registered function with COMP_* set (with and without
the bash-completion package), fish through `complete -C`, zsh in a terminal
(tmux) by pressing Tab. The PowerShell script is checked for its structure.

The shells run the program found on PATH as "kavri". Some cases use a stand-in
program that answers a fixed text, to reach directive bits that kavri itself
never sends."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from kavri_texts import GROUP_COMMANDS

ORG_DESCRIBED = dict(GROUP_COMMANDS["org"])
ORG = list(ORG_DESCRIBED)
ROOT = ["auth", "completion", "help", "org", "repo", "ssh-key", "status", "user"]
ORG_CREATE_FLAGS = ["--description", "-d", "--display-name", "--help", "-h"]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

FAKE_PROGRAM = """#!/bin/sh
# Stand-in for kavri: records its arguments and environment, answers a fixed text.
{ printf '%s|' "$@"; printf 'ACTIVE_HELP=%s\\n' "${KAVRI_ACTIVE_HELP-unset}"; } >>"$FAKE_LOG"
cat "$FAKE_ANSWER"
"""


def setUpModule():
    global WORK
    if harness.launcher() or harness.windows_target():
        raise unittest.SkipTest("the shells must run the program directly")
    WORK = tempfile.TemporaryDirectory(prefix="kavri-shells-")
    real_bin = os.path.join(WORK.name, "bin")
    fake_bin = os.path.join(WORK.name, "fake-bin")
    os.makedirs(real_bin)
    os.makedirs(fake_bin)
    os.symlink(os.path.abspath(harness.program()), os.path.join(real_bin, "kavri"))
    fake = os.path.join(fake_bin, "kavri")
    with open(fake, "w", encoding="utf-8") as f:
        f.write(FAKE_PROGRAM)
    os.chmod(fake, 0o755)
    for shell in ("bash", "zsh", "fish", "powershell"):
        for flags, suffix in (([], ""), (["--no-descriptions"], "-nodesc")):
            result = harness.run(["completion", shell] + flags, env=dict(os.environ))
            assert result.status == 0, result.stderr
            with open(script(shell + suffix), "wb") as f:
                f.write(result.stdout)


def tearDownModule():
    WORK.cleanup()


def script(name):
    return os.path.join(WORK.name, "script." + name)


def have(program):
    return shutil.which(program) is not None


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


@unittest.skipUnless(have("bash"), "bash is not installed")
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


@unittest.skipUnless(have("fish"), "fish is not installed")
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

    def tab(self, typed):
        """Types `typed`, presses Tab and returns the line that completion left.
        An "@" typed after Tab keeps the suffix (space, slash) that completion
        added, which moving the cursor would take away again."""
        self.counter += 1
        mark = "R%d" % self.counter
        self.tmux("send-keys", "-l", typed)
        self.tmux("send-keys", "Tab")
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


@unittest.skipUnless(have("bash") and have("tmux"), "bash or tmux is not installed")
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


@unittest.skipUnless(have("zsh") and have("tmux"), "zsh or tmux is not installed")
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


class PowerShell(ShellCase):
    """PowerShell does not run here: the script's structure is checked."""

    def test_structure(self):
        for name, request in (("powershell", "__complete"),
                              ("powershell-nodesc", "__completeNoDesc")):
            with self.subTest(script=name):
                with open(script(name), encoding="utf-8") as f:
                    text = f.read()
                self.assertNotIn("{{", text)
                self.assertIn("Register-ArgumentCompleter -Native -CommandName 'kavri' "
                              "-ScriptBlock $__kavriCompleterBlock\n", text)
                self.assertIn("& $Program %s @Passed 2>$null" % request, text)
                self.assertIn("$env:KAVRI_ACTIVE_HELP = 0\n", text)
                self.assertIn("$env:BASH_COMP_DEBUG_FILE", text)
                for var, value in (("DirError", 1), ("DirNoSpace", 2), ("DirNoFileComp", 4),
                                   ("DirFilterFileExt", 8), ("DirFilterDirs", 16),
                                   ("DirKeepOrder", 32)):
                    self.assertIn("$%s = %d\n" % (var, value), text)
                    self.assertIn("-band $%s" % var, text)
                code = re.sub(r"'[^'\n]*'|\"[^\"\n]*\"|#.*", "", text)
                for left, right in ("{}", "()", "[]"):
                    self.assertEqual(code.count(left), code.count(right), left + right)


if __name__ == "__main__":
    harness.main()
