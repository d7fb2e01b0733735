#!/usr/bin/env python3
"""Checks that a release's SBOM tells the whole release.

Usage: sbom_check.py SBOM DIST BUILD_DIR...

Every file of DIST but the SBOM and what signs the release after it
(SHA256SUMS, its signature, KEYS, UNSIGNED) is a file component with its
SHA-256; each artefact that the release manifests of BUILD_DIR... name
holds the program component of the program inside it (its SHA-256 too);
and a program that loads shared libraries lists each one that the loader
brings in, libcurl's own among them, as a required component it depends on.
Prints the artefacts and how many libraries each program has; exits 1 on a
fault, naming it.
"""

import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import sbom  # noqa: E402

SIGNED_AFTER = {"SHA256SUMS", "SHA256SUMS.asc", "KEYS", "UNSIGNED"}


def main(argv):
    if len(argv) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    path, dist, builds = argv[0], argv[1], argv[2:]
    with open(path, encoding="utf-8") as file:
        document = json.load(file)
    faults = []
    files = {c["name"]: c for c in document["components"] if c["type"] == "file"}
    libraries = {c["bom-ref"]: c for c in document["components"] if c["type"] == "library"}
    needs = {d["ref"]: d["dependsOn"] for d in document["dependencies"]}
    release = {name for name in sbom.release_files(dist, path) if name not in SIGNED_AFTER}
    for name in sorted(release - files.keys()):
        faults.append(f"{name} is not listed")
    for name in sorted(files.keys() - release):
        faults.append(f"{name} is listed but not in the release")
    for name in sorted(release & files.keys()):
        digest = sbom.sha256_of(os.path.join(dist, name))
        if files[name]["hashes"] != [{"alg": "SHA-256", "content": digest}]:
            faults.append(f"{name}: the SHA-256 differs")
    for build in builds:
        for _, artefact, member in sbom.artefacts([build]):
            if artefact not in release:
                continue
            inside = files.get(artefact, {}).get("components", [])
            if len(inside) != 1 or inside[0]["type"] != "application":
                faults.append(f"{artefact}: holds no program component")
                continue
            program = inside[0]
            data = sbom.extract(os.path.join(dist, artefact), member)
            if program["hashes"][0]["content"] != hashlib.sha256(data).hexdigest():
                faults.append(f"{artefact}: the program's SHA-256 differs from {member}'s")
            loaded = [needed for needed in needs.get(program["bom-ref"], []) if needed in libraries]
            print(f"{artefact}: {member}, {len(program.get('components', []))} libraries inside, "
                  f"{len(loaded)} loaded")
            names = {libraries[ref]["name"] for ref in loaded}
            if artefact.endswith(".deb") and not {"libcurl", "OpenSSL", "GNU C Library",
                                                  "libstdc++", "libnghttp2"} <= names:
                faults.append(f"{artefact}: the loaded libraries are only {sorted(names)}")
    for fault in faults:
        print(f"{path}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
