#!/usr/bin/env python3
"""Checks the manual pages and README of an unpacked Debian package.

Usage: manual_check.py ROOT

ROOT is the unpacked package (dpkg-deb -x). Checks, as users meet them:
- every page's NAME line, as lexgrog reads it for whatis and apropos, is
  plain ASCII and reads "NAME - SUMMARY";
- kavri(1), rendered by man, shows FILES, ENVIRONMENT, EXIT STATUS and
  EXAMPLES, and every other page EXIT STATUS alone of these;
- kavri(1)'s ENVIRONMENT names the same variables as the README's table,
  and at least every variable that kavri's sources read;
- the README is installed compressed, as the tree's README.md.
Run from the repository's root. Prints each fault and exits 1 when there is
any.
"""

import gzip
import os
import re
import subprocess
import sys

import report

ROOT_SECTIONS = ("FILES", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES")
# Read by a library linked into kavri, not by kavri's own code.
LIBRARY_VARIABLES = {"OPENSSL_CONF"}


def name_line(page):
    out = subprocess.run(["lexgrog", page], capture_output=True, text=True, errors="replace")
    line = out.stdout.strip()
    return line.split(": ", 1)[1].strip('"') if ": " in line else line


def rendered_sections(page):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    text = subprocess.run(["man", "-l", page], capture_output=True, text=True, env=env).stdout
    return set(re.findall(r"^([A-Z][A-Z ]*[A-Z])$", text, re.M))


def page_variables(source):
    """The variables that the ENVIRONMENT section of a roff page lists."""
    section = re.search(r"^\.SH ENVIRONMENT\n(.*?)^\.SH ", source, re.M | re.S)
    if not section:
        return set()
    tags = re.findall(r"^\.TP\n\.BR? (.*)$", section.group(1), re.M)
    return {name for tag in tags for name in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", tag)}


def readme_variables(text):
    section = re.search(r"^## Environment variables\n(.*?)^## ", text, re.M | re.S)
    if not section:
        return set()
    rows = [line.split("|")[1] for line in section.group(1).splitlines() if line.startswith("| `")]
    return {name for row in rows for name in re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)`", row)}


def source_variables(src):
    """The variables that kavri's own code reads, by the forms it reads them in."""
    found = set()
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".cpp", ".h")) or "test" in name or "testing" in folder:
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                code = f.read()
            found.update(re.findall(r'GetEnv\("([A-Za-z_][A-Za-z0-9_]*)"\)', code))
            for names in re.findall(r"FirstSet\([^{)]*\{([^}]*)\}\)", code):
                found.update(re.findall(r'"([A-Za-z_][A-Za-z0-9_]*)"', names))
            found.update("KAVRI_" + n for n in re.findall(r'ProgramEnvVar\([^,]+, "([A-Z_]+)"\)', code))
    return found


def check(root):
    faults = []
    mandir = os.path.join(root, "usr/share/man/man1")
    pages = sorted(p for p in os.listdir(mandir) if p.endswith(".1.gz"))
    if "kavri.1.gz" not in pages:
        return [f"no kavri.1.gz in {mandir}"]
    for page in pages:
        path = os.path.join(mandir, page)
        line = name_line(path)
        name = page[: -len(".1.gz")]
        # lexgrog leaves a character escape it cannot read as "[uXXXX]".
        if not re.fullmatch(re.escape(name) + r" - [ -~]+", line) or re.search(r"\[u[0-9A-F]{4,}\]", line):
            faults.append(f"{page}: whatis reads {line!r}")
        sections = rendered_sections(path)
        wanted = set(ROOT_SECTIONS) if name == "kavri" else {"EXIT STATUS"}
        if (sections & set(ROOT_SECTIONS)) != wanted:
            faults.append(f"{page}: shows {sorted(sections & set(ROOT_SECTIONS))}, not {sorted(wanted)}")

    with gzip.open(os.path.join(mandir, "kavri.1.gz"), "rt", encoding="utf-8") as f:
        documented = page_variables(f.read())
    with open("README.md", encoding="utf-8") as f:
        readme = f.read()
    in_readme = readme_variables(readme)
    if documented != in_readme:
        faults.append(
            "kavri(1) and the README name other variables: only in kavri(1): "
            f"{sorted(documented - in_readme)}, only in the README: {sorted(in_readme - documented)}"
        )
    read = source_variables("src")
    if len(read) < 5:
        faults.append(f"found only {sorted(read)} read in src/: the search no longer matches the code")
    if read - documented:
        faults.append(f"kavri reads {sorted(read - documented)}, which kavri(1) does not list")
    if documented - read - LIBRARY_VARIABLES:
        faults.append(f"kavri(1) lists {sorted(documented - read - LIBRARY_VARIABLES)}, which kavri does not read")

    installed = os.path.join(root, "usr/share/doc/kavri/README.md.gz")
    try:
        with gzip.open(installed, "rt", encoding="utf-8") as f:
            if f.read() != readme:
                faults.append(f"{installed} is not the tree's README.md")
    except OSError as e:
        faults.append(f"no README in /usr/share/doc/kavri: {e}")
    return faults


if __name__ == "__main__":
    sys.exit(report.main(__doc__, check, sys.argv))
