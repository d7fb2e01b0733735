#!/usr/bin/env python3
"""Checks the winget and scoop manifests of a release against what they install.

Usage: manifest_check.py DIST VERSION

DIST is a release folder made by scripts/release. Each manifest must follow
the published JSON schema of its kind (read from ../shared/schemas beside the
project, or KAVRI_SCHEMAS_DIR; when the folder is absent that part is skipped
with a warning). Beyond the schemas, the winget manifests must agree with each
other and with the MSI's Property table as msiinfo shows it; every checksum
must equal the file's SHA256SUMS line and every address must end in the
file's name; the scoop manifest's autoupdate address, rendered for VERSION,
must be its url; and SHA256SUMS must cover the manifests. Prints each fault
and exits 1 when there is any.
"""

import json
import os
import re
import sys
import zipfile
from pathlib import Path

import jsonschema
import yaml

# The MSI is read here, not by the writer's code, so that a fault of the
# writer's reading shows.
from msi_check import properties as msi_properties

WINGET_VERSION = "1.10.0"
KINDS = ("version", "installer", "defaultLocale")


def schemas_dir():
    given = os.environ.get("KAVRI_SCHEMAS_DIR")
    if given:
        return Path(given)
    return Path(__file__).resolve().parents[2].parent / "shared" / "schemas"


def schema_faults(schema_file, document, name):
    schema = json.loads(schema_file.read_text(encoding="utf-8"))
    # No format checker: the winget schemas use formats of their own.
    validator = jsonschema.Draft7Validator(schema)
    return [
        f"{name}: schema: {'/'.join(map(str, error.absolute_path)) or '(top)'}: {error.message}"
        for error in sorted(validator.iter_errors(document), key=lambda e: list(map(str, e.absolute_path)))
    ]


def read_sums(text):
    sums = {}
    for line in text.splitlines():
        digest, name = line.split(None, 1)
        sums[name.lstrip("*")] = digest
    return sums


class Checker:
    def __init__(self, dist, version):
        self.dist, self.version = dist, version
        self.faults = []
        self.sums_text = (dist / "SHA256SUMS").read_text(encoding="utf-8")
        self.sums = read_sums(self.sums_text)
        self.schemas = schemas_dir()
        if not self.schemas.is_dir():
            print(
                f"WARNING: SKIPPED the schema checks of the manifests: no schemas in {self.schemas}",
                file=sys.stderr,
            )
            self.schemas = None

    def fault(self, text):
        self.faults.append(text)

    def validate(self, schema, document, name):
        if self.schemas:
            self.faults += schema_faults(self.schemas / schema, document, name)

    def file_of(self, url, name):
        """The release file an address names, or None after a fault."""
        file = url.rsplit("/", 1)[-1]
        if not (self.dist / file).is_file():
            self.fault(f"{name}: {url} names no file of the release")
            return None
        return file

    def sum_matches(self, file, digest, name):
        if file not in self.sums:
            self.fault(f"{name}: {file} has no SHA256SUMS line")
        elif digest.lower() != self.sums[file]:
            self.fault(f"{name}: the checksum of {file} is not its SHA256SUMS line")

    def winget(self):
        folder = self.dist / "winget"
        manifests = {}
        for path in sorted(folder.glob("*.yaml")):
            name = f"winget/{path.name}"
            document = yaml.safe_load(path.read_text(encoding="utf-8"))
            if not isinstance(document, dict):
                self.fault(f"{name}: not a mapping")
                continue
            kind = document.get("ManifestType")
            if kind not in KINDS or kind in manifests:
                self.fault(f"{name}: unexpected ManifestType {kind!r}")
                continue
            self.validate(f"winget-{WINGET_VERSION}/manifest.{kind}.{WINGET_VERSION}.json", document, name)
            manifests[kind] = (name, document)
        missing = [kind for kind in KINDS if kind not in manifests]
        if missing:
            self.fault(f"winget: no {', '.join(missing)} manifest")
            return None
        for name, document in manifests.values():
            for key, want in (
                ("PackageIdentifier", manifests["version"][1].get("PackageIdentifier")),
                ("PackageVersion", self.version),
                ("ManifestVersion", WINGET_VERSION),
            ):
                if document.get(key) != want:
                    self.fault(f"{name}: {key} is {document.get(key)!r}, not {want!r}")
        version_name, version_doc = manifests["version"]
        locale_doc = manifests["defaultLocale"][1]
        if version_doc.get("DefaultLocale") != locale_doc.get("PackageLocale"):
            self.fault(f"{version_name}: DefaultLocale is not the locale manifest's PackageLocale")
        return self.installers(*manifests["installer"])

    def installers(self, name, document):
        by_type = {i.get("InstallerType"): i for i in document.get("Installers") or [] if isinstance(i, dict)}
        msi, portable = by_type.get("msi") or by_type.get("wix"), by_type.get("zip")
        if not msi or not portable:
            self.fault(f"{name}: wants one MSI and one zip installer, has {sorted(map(str, by_type))}")
            return None
        urls, files = {}, {}
        for role, installer, scope in (("msi", msi, "machine"), ("zip", portable, "user")):
            label = f"{name}: {installer.get('InstallerType')}"
            if installer.get("Scope") != scope:
                self.fault(f"{label}: Scope is {installer.get('Scope')!r}, not {scope!r}")
            digest = str(installer.get("InstallerSha256", ""))
            if digest != digest.upper():
                self.fault(f"{label}: InstallerSha256 is not in upper case")
            file = self.file_of(str(installer.get("InstallerUrl", "")), label)
            if file:
                urls[role], files[role] = installer["InstallerUrl"], self.dist / file
                self.sum_matches(file, digest, label)
        if len({url.rsplit("/", 1)[0] for url in urls.values()}) > 1:
            self.fault(f"{name}: the installers come from different addresses")
        if "kavri" not in (msi.get("Commands") or []):
            self.fault(f"{name}: the MSI installer lacks the command kavri")
        if "msi" in files:
            self.msi_agrees(name, msi, files["msi"])
        if "zip" in files:
            self.portable_agrees(name, portable, files["zip"])
        return urls.get("zip")

    def msi_agrees(self, name, msi, path):
        props = msi_properties(path)
        # winget tells an installed version from the one the MSI registers.
        if props.get("ProductVersion") != self.version:
            self.fault(f"{path.name}: ProductVersion is {props.get('ProductVersion')!r}, not {self.version!r}")
        entries = msi.get("AppsAndFeaturesEntries") or [{}]
        entry = entries[0] if len(entries) == 1 and isinstance(entries[0], dict) else {}
        for where, key, want in (
            (msi, "ProductCode", props.get("ProductCode")),
            (entry, "ProductCode", props.get("ProductCode")),
            (entry, "UpgradeCode", props.get("UpgradeCode")),
            (entry, "DisplayVersion", props.get("ProductVersion")),
            (entry, "DisplayName", props.get("ProductName")),
            (entry, "Publisher", props.get("Manufacturer")),
        ):
            if where.get(key) != want:
                self.fault(f"{name}: msi {key} is {where.get(key)!r}, the MSI's Property table has {want!r}")

    def portable_agrees(self, name, portable, path):
        with zipfile.ZipFile(path) as archive:
            members = set(archive.namelist())
        files = portable.get("NestedInstallerFiles") or []
        if portable.get("NestedInstallerType") != "portable" or [f.get("PortableCommandAlias") for f in files] != ["kavri"]:
            self.fault(f"{name}: zip: wants one portable kavri.exe with the alias kavri")
        for entry in files:
            if entry.get("RelativeFilePath") not in members:
                self.fault(f"{name}: zip: {entry.get('RelativeFilePath')!r} is not in {path.name}")

    def scoop(self, winget_zip_url):
        name = "kavri.json"
        try:
            manifest = json.loads((self.dist / name).read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            self.fault(f"{name}: {error}")
            return
        self.validate("scoop/schema.json", manifest, name)
        if manifest.get("version") != self.version:
            self.fault(f"{name}: version is {manifest.get('version')!r}, not {self.version!r}")
        ours = (manifest.get("architecture") or {}).get("64bit") or {}
        if "url" in manifest or "hash" in manifest or not ours:
            self.fault(f"{name}: the zip belongs in architecture.64bit, not at the top")
        url = ours.get("url")
        if winget_zip_url and url != winget_zip_url:
            self.fault(f"{name}: url {url!r} is not winget's zip address {winget_zip_url!r}")
        file = self.file_of(str(url), name)
        if not file:
            return
        self.sum_matches(file, str(ours.get("hash", "")), name)
        with zipfile.ZipFile(self.dist / file) as archive:
            if manifest.get("bin") not in archive.namelist():
                self.fault(f"{name}: bin {manifest.get('bin')!r} is not in {file}")
        if not any("kavri.ps1" in line for line in manifest.get("notes") or []):
            self.fault(f"{name}: the notes say nothing of kavri.ps1")
        update = ((manifest.get("autoupdate") or {}).get("architecture") or {}).get("64bit") or {}
        rendered = str(update.get("url", "")).replace("$version", self.version)
        if rendered != url:
            self.fault(f"{name}: autoupdate url renders as {rendered!r}, not {url!r}")
        hash_from = update.get("hash") or {}
        hash_url = str(hash_from.get("url", "")).replace("$baseurl", url.rsplit("/", 1)[0])
        if hash_url.rsplit("/", 1) != [url.rsplit("/", 1)[0], "SHA256SUMS"]:
            self.fault(f"{name}: autoupdate hash comes from {hash_url!r}, not the release's SHA256SUMS")
        pattern = str(hash_from.get("regex", "")).replace("$sha256", "([a-fA-F0-9]{64})")
        pattern = pattern.replace("$basename", re.escape(file))
        if re.findall(pattern, self.sums_text, re.MULTILINE) != [self.sums.get(file)]:
            self.fault(f"{name}: autoupdate hash regex does not find the zip's line in SHA256SUMS")
        # Whether checkver finds the version on the published layout shows
        # only in running it (scoop_checkver_check.py); here, that it reads
        # the page above the release folder.
        listing = url.rsplit("/", 2)[0] + "/"
        script = "\n".join((manifest.get("checkver") or {}).get("script") or [])
        if f"'{listing}'" not in script:
            self.fault(f"{name}: checkver's script does not read {listing}")

    def run(self):
        self.scoop(self.winget())
        manifests = [f"winget/{p.name}" for p in sorted((self.dist / "winget").glob("*.yaml"))] + ["kavri.json"]
        for file in manifests:
            if file not in self.sums:
                self.fault(f"SHA256SUMS does not cover {file}")
        return self.faults


def check(dist, version):
    """The faults of the manifests in DIST for VERSION; empty when they are right."""
    return Checker(Path(dist), version).run()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: manifest_check.py DIST VERSION")
    faults = check(sys.argv[1], sys.argv[2])
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print("manifests: winget and scoop checked")


if __name__ == "__main__":
    main()
