#!/usr/bin/env python3
"""Shows that manifest_check.py catches broken manifests.

Usage: manifest_check_test.py DIST VERSION

DIST is a release folder made by scripts/release, whose manifests must pass.
Each case breaks one manifest of a copy of it in one way and requires the
fault that names it.
"""

import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

import yaml

sys.path.insert(0, str(Path(__file__).resolve().parent))
import manifest_check  # noqa: E402

# The release under test, from the command line.
DIST, VERSION = None, None

INSTALLER = "winget/Kavri.kavri.installer.yaml"
VERSION_FILE = "winget/Kavri.kavri.yaml"
LOCALE = "winget/Kavri.kavri.locale.en-US.yaml"
SCOOP = "kavri.json"


def installer_of(kind):
    return lambda m: next(i for i in m["Installers"] if i["InstallerType"] == kind)


def set_key(get, key, value):
    def change(manifest):
        get(manifest)[key] = value

    return change


def drop_key(key):
    return lambda manifest: manifest.pop(key)


def top(manifest):
    return manifest


msi, zip_ = installer_of("msi"), installer_of("zip")


def scoop_update(manifest):
    return manifest["autoupdate"]["architecture"]["64bit"]


# (file, change, the fault's start): the schema cases first, then faults
# only the comparison with the release's files shows.
SCHEMA_CASES = [
    (INSTALLER, set_key(msi, "Scope", "system"), f"{INSTALLER}: schema: Installers/0/Scope"),
    (VERSION_FILE, drop_key("DefaultLocale"), f"{VERSION_FILE}: schema: (top): 'DefaultLocale' is a required"),
    (LOCALE, set_key(top, "License", "-"), f"{LOCALE}: schema: License"),
    (SCOOP, lambda m: m["architecture"]["64bit"].update(hash="sha256:0123"), f"{SCOOP}: schema: architecture/64bit/hash"),
]
FILE_CASES = [
    (INSTALLER, set_key(msi, "ProductCode", "{00000000-0000-0000-0000-000000000000}"), f"{INSTALLER}: msi ProductCode"),
    (
        INSTALLER,
        lambda m: m["Installers"][0]["AppsAndFeaturesEntries"][0].update(DisplayVersion="9.9.9"),
        f"{INSTALLER}: msi DisplayVersion",
    ),
    (INSTALLER, lambda m: zip_(m).update(InstallerSha256=msi(m)["InstallerSha256"]), f"{INSTALLER}: zip: the checksum"),
    (
        INSTALLER,
        set_key(zip_, "NestedInstallerFiles", [{"RelativeFilePath": "bin/kavri.exe", "PortableCommandAlias": "kavri"}]),
        f"{INSTALLER}: zip: 'bin/kavri.exe' is not in",
    ),
    (SCOOP, lambda m: scoop_update(m).update(url=scoop_update(m)["url"].replace("x86_64", "x64")), f"{SCOOP}: autoupdate url"),
    (SCOOP, set_key(top, "version", "0.0.1"), f"{SCOOP}: version"),
    (SCOOP, lambda m: scoop_update(m)["hash"].update(regex="$sha256  $basename.msi"), f"{SCOOP}: autoupdate hash regex"),
    (SCOOP, lambda m: m.update(m["architecture"].pop("64bit")), f"{SCOOP}: the zip belongs in architecture.64bit"),
    (SCOOP, drop_key("notes"), f"{SCOOP}: the notes say nothing of kavri.ps1"),
]


def rewrite(path, change):
    if path.suffix == ".json":
        manifest = json.loads(path.read_text())
        change(manifest)
        path.write_text(json.dumps(manifest, indent=4))
    else:
        manifest = yaml.safe_load(path.read_text())
        change(manifest)
        path.write_text(yaml.safe_dump(manifest, sort_keys=False))


class BrokenManifests(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)

    def copy(self, name):
        dist = self.work / name
        shutil.copytree(DIST, dist)
        return dist

    def assert_caught(self, cases):
        for number, (file, change, want) in enumerate(cases):
            with self.subTest(want=want):
                dist = self.copy(str(number))
                rewrite(dist / file, change)
                faults = manifest_check.check(dist, VERSION)
                self.assertTrue(any(f.startswith(want) for f in faults), f"no fault '{want}...' in {faults}")

    def test_release_passes(self):
        self.assertEqual(manifest_check.check(self.copy("as-released"), VERSION), [])

    def test_schemas_catch_a_broken_manifest_of_each_kind(self):
        if not manifest_check.schemas_dir().is_dir():
            self.skipTest(f"no schemas in {manifest_check.schemas_dir()}")
        self.assert_caught(SCHEMA_CASES)

    def test_manifests_must_agree_with_the_release_files(self):
        self.assert_caught(FILE_CASES)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: manifest_check_test.py DIST VERSION")
    DIST, VERSION = Path(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
