#!/usr/bin/env python3
"""Writes the package manager manifests of a release into its dist folder.

Usage: release_manifests.py DIST VERSION BASE_URL

DIST holds the release's Windows zip and MSI. BASE_URL is the address of the
release's files, where "{version}" stands for the version. Writes

  DIST/winget/Kavri.kavri.yaml               the version manifest
  DIST/winget/Kavri.kavri.installer.yaml     the MSI and the zip (portable)
  DIST/winget/Kavri.kavri.locale.en-US.yaml  the default locale
  DIST/kavri.json                            the scoop manifest

The MSI's codes and version are read from its Property table (msiinfo), the
checksums from the files. Equal inputs give equal manifests: nothing in them
depends on the time or the machine.
"""

import hashlib
import json
import re
import subprocess
import sys
from pathlib import Path

import yaml

IDENTIFIER = "Kavri.kavri"
MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
HOMEPAGE = "https://kavri.dev"
LICENSE = "MIT"
SHORT_DESCRIPTION = "Command-line client for a Git hosting service"


def zip_name(version):
    return f"kavri-{version}-windows-x86_64.zip"


def msi_name(version):
    return f"kavri-{version}-windows-x86_64.msi"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def msi_properties(msi):
    """The MSI's Property table as a dict."""
    out = subprocess.run(
        ["msiinfo", "export", str(msi), "Property"], check=True, capture_output=True, text=True
    ).stdout
    # Three header lines: column names, column types, table name and key.
    rows = [line.rstrip("\r").split("\t", 1) for line in out.splitlines()[3:] if line]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def winget_file(folder, name, kind, body):
    header = f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json\n\n"
    common = {"PackageIdentifier": IDENTIFIER}
    tail = {"ManifestType": kind, "ManifestVersion": MANIFEST_VERSION}
    text = yaml.safe_dump({**common, **body, **tail}, sort_keys=False, width=1000)
    (folder / name).write_text(header + text, encoding="utf-8")


def write_winget(dist, version, base, props):
    folder = dist / "winget"
    folder.mkdir(exist_ok=True)
    for old in folder.glob("*.yaml"):
        old.unlink()
    zip_file, msi_file = zip_name(version), msi_name(version)
    msi = {
        "Architecture": "x64",
        "InstallerType": "msi",
        "Scope": "machine",
        "InstallerUrl": f"{base}/{msi_file}",
        "InstallerSha256": sha256(dist / msi_file).upper(),
        "UpgradeBehavior": "install",
        "Commands": ["kavri"],
        "ProductCode": props["ProductCode"],
        "AppsAndFeaturesEntries": [
            {
                "DisplayName": props["ProductName"],
                "Publisher": props["Manufacturer"],
                "DisplayVersion": props["ProductVersion"],
                "ProductCode": props["ProductCode"],
                "UpgradeCode": props["UpgradeCode"],
            }
        ],
    }
    portable = {
        "Architecture": "x64",
        "InstallerType": "zip",
        "NestedInstallerType": "portable",
        "NestedInstallerFiles": [{"RelativeFilePath": "kavri.exe", "PortableCommandAlias": "kavri"}],
        "Scope": "user",
        "InstallerUrl": f"{base}/{zip_file}",
        "InstallerSha256": sha256(dist / zip_file).upper(),
        "Commands": ["kavri"],
    }
    winget_file(
        folder,
        f"{IDENTIFIER}.yaml",
        "version",
        {"PackageVersion": version, "DefaultLocale": LOCALE},
    )
    winget_file(
        folder,
        f"{IDENTIFIER}.installer.yaml",
        "installer",
        {"PackageVersion": version, "Installers": [msi, portable]},
    )
    winget_file(
        folder,
        f"{IDENTIFIER}.locale.{LOCALE}.yaml",
        "defaultLocale",
        {
            "PackageVersion": version,
            "PackageLocale": LOCALE,
            "Publisher": props["Manufacturer"],
            "PublisherUrl": HOMEPAGE,
            "PackageName": props["ProductName"],
            "PackageUrl": HOMEPAGE,
            "License": LICENSE,
            "ShortDescription": SHORT_DESCRIPTION,
            "Moniker": "kavri",
        },
    )


# scoop's checkver runs this PowerShell (Windows PowerShell 5.1 or 7) and
# reads the version from what it prints: the highest version among the
# release folders that the page above them lists. A listing names its folders
# in the order of their names, where 0.10.0 comes before 0.9.0, so the
# script compares them as versions. {listing} stands for the page's address.
CHECKVER_SCRIPT = [
    "$page = (Invoke-WebRequest -UseBasicParsing -Uri '{listing}').Content",
    "$found = [regex]::Matches($page, 'href=\"[^\"]*?(\\d+\\.\\d+\\.\\d+)/\"') | ForEach-Object {{ [version]$_.Groups[1].Value }}",
    "($found | Sort-Object -Descending | Select-Object -First 1).ToString()",
]

# What scoop shows after the install: kavri.ps1 is no command of its own
# (scoop makes no shim for it) but the completion script to dot-source.
SCOOP_NOTES = [
    "kavri.ps1, beside kavri.exe, is kavri's PowerShell tab completion, not a command.",
    "To load it in every PowerShell session, add this line to your profile ($PROFILE):",
    "    . \"$dir\\kavri.ps1\"",
    "(Or: kavri completion powershell | Out-String | Invoke-Expression)",
]


def write_scoop(dist, version, template):
    """The scoop manifest; its autoupdate and checkver use the same address."""
    base = template.replace("{version}", version)
    # The page above the release folders (or the one folder of all
    # releases) lists the release folders.
    listing = template.split("{version}")[0].rstrip("/") + "/"
    manifest = {
        "version": version,
        "description": SHORT_DESCRIPTION,
        "homepage": HOMEPAGE,
        "license": LICENSE,
        "architecture": {
            "64bit": {"url": f"{base}/{zip_name(version)}", "hash": sha256(dist / zip_name(version))},
        },
        "bin": "kavri.exe",
        "notes": SCOOP_NOTES,
        "checkver": {
            "script": [line.format(listing=listing) for line in CHECKVER_SCRIPT],
            "regex": r"(\d+\.\d+\.\d+)",
        },
        "autoupdate": {
            "architecture": {
                "64bit": {
                    "url": template.replace("{version}", "$version") + "/" + zip_name("$version"),
                    # The line of the zip in the release's SHA256SUMS.
                    "hash": {"url": "$baseurl/SHA256SUMS", "regex": r"$sha256\s+\*?$basename"},
                },
            },
        },
    }
    (dist / "kavri.json").write_text(json.dumps(manifest, indent=4) + "\n", encoding="utf-8")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: release_manifests.py DIST VERSION BASE_URL")
    dist, version, template = Path(sys.argv[1]), sys.argv[2], sys.argv[3].rstrip("/")
    if not re.fullmatch(r"https://[^/\s]+(/\S*)?", template):
        sys.exit(f"the release base URL must be an https:// address, not '{template}'")
    for name in (zip_name(version), msi_name(version)):
        if not (dist / name).is_file():
            sys.exit(f"{dist / name} is missing")
    props = msi_properties(dist / msi_name(version))
    missing = [k for k in ("ProductCode", "UpgradeCode", "ProductVersion", "ProductName", "Manufacturer") if k not in props]
    if missing:
        sys.exit(f"the MSI's Property table lacks {', '.join(missing)}")
    write_winget(dist, version, template.replace("{version}", version), props)
    write_scoop(dist, version, template)


if __name__ == "__main__":
    main()
