#!/usr/bin/env python3
"""Checks the entry that kavri's MSI gives the list of installed programs.

Usage: msi_check.py PACKAGE

Read with msiinfo: the package has no Modify button (ARPNOMODIFY), shows an
icon (ARPPRODUCTICON naming a row of the Icon table, whose stream is an icon
file), and names the install folder (ARPINSTALLLOCATION set to [INSTALLDIR]
by an immediate custom action after CostFinalize, before the product is
registered). Prints each fault and exits 1 when there is any.
"""

import os
import struct
import subprocess
import sys
import tempfile

import report

# msidbCustomActionTypeTextData + msidbCustomActionTypeProperty: sets a
# property to a formatted text, at once.
SET_PROPERTY = 51


def table(package, name):
    """The rows of a table as lists of fields; none when it is missing."""
    # msiinfo export writes the streams of a table with binary fields into a
    # folder of the current directory, so it runs in a temporary one.
    with tempfile.TemporaryDirectory() as cwd:
        out = subprocess.run(
            ["msiinfo", "export", os.path.abspath(package), name], capture_output=True, text=True, cwd=cwd
        )
    if out.returncode != 0:
        return []
    lines = out.stdout.replace("\r", "").splitlines()
    return [line.split("\t") for line in lines[3:] if line]


def properties(package):
    """The Property table as a dict; empty when it cannot be read."""
    return {row[0]: row[1] for row in table(package, "Property") if len(row) >= 2}


def check(package):
    faults = []
    props = properties(package)
    if props.get("ARPNOMODIFY") != "1":
        faults.append(f"ARPNOMODIFY is {props.get('ARPNOMODIFY')!r}, not '1'")

    icon = props.get("ARPPRODUCTICON")
    icons = {row[0] for row in table(package, "Icon")}
    if not icon or icon not in icons:
        faults.append(f"ARPPRODUCTICON is {icon!r}, which the Icon table ({sorted(icons)}) lacks")
    else:
        data = subprocess.run(["msiinfo", "extract", package, "Icon." + icon], capture_output=True).stdout
        if len(data) < 6 or struct.unpack_from("<HHH", data)[:2] != (0, 1) or data[4] == 0:
            faults.append(f"the icon {icon} is not an icon file")

    setters = [row for row in table(package, "CustomAction") if row[2:4] == ["ARPINSTALLLOCATION", "[INSTALLDIR]"]]
    if len(setters) != 1:
        faults.append("no custom action sets ARPINSTALLLOCATION to [INSTALLDIR]")
        return faults
    action, kind = setters[0][0], int(setters[0][1])
    if kind != SET_PROPERTY:
        faults.append(f"{action} is of type {kind}, not {SET_PROPERTY}")
    sequence = {row[0]: int(row[2]) for row in table(package, "InstallExecuteSequence") if len(row) >= 3}
    at = sequence.get(action)
    if at is None or not sequence["CostFinalize"] < at < sequence["RegisterProduct"]:
        faults.append(
            f"{action} runs at {at}, not between CostFinalize ({sequence.get('CostFinalize')}) "
            f"and RegisterProduct ({sequence.get('RegisterProduct')})"
        )
    return faults


if __name__ == "__main__":
    sys.exit(report.main(__doc__, check, sys.argv))
