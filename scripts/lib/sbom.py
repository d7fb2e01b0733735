#!/usr/bin/env python3
"""What each released program of kavri is made of, read from the build.

  sbom.py notices VERSION BUILD_DIR PROGRAM OUT
      the third-party notices of PROGRAM (linked in BUILD_DIR) as text
  sbom.py bom VERSION DIST_DIR OUT BUILD=DIR...
      the CycloneDX SBOM of the artefacts in DIST_DIR; BUILD=DIR names the
      build directory of each build that PROGRAMS below refers to
  sbom.py check SCHEMA_DIR SBOM...
      validates each SBOM against the CycloneDX schema in SCHEMA_DIR, with
      the schemas it refers to read from the same folder (no network)

Which library a program contains is found, not listed: a library whose
shared object the program loads (ELF NEEDED, PE imports) is a run-time
dependency; one whose archive the build linked (the build's link line, or
the compiler's own libraries as the compiler finds them) is contained in it.
Each file found is traced to the Debian package that installed it
(dpkg-query), which gives the version, the source package and the copyright
file. Only the licence of each library, as an SPDX expression, is data here.

Run from the repository's root; SOURCE_DATE_EPOCH gives the SBOM's time.
"""

import dataclasses
import datetime
import glob
import hashlib
import io
import json
import os
import re
import shlex
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import urllib.parse
import uuid
import warnings
import zipfile

# The released programs: the artefact that carries each ({version} stands
# for the version), the program's path inside it, and the build (a name
# given on the command line) that linked it. A new program is one more line.
PROGRAMS = [
    ("kavri-{version}-linux-x86_64.tar.gz", "kavri-{version}-linux-x86_64/bin/kavri", "linux"),
    ("kavri_{version}_amd64.deb", "usr/bin/kavri", "deb"),
    ("kavri-{version}-linux-aarch64.tar.gz", "kavri-{version}-linux-aarch64/bin/kavri",
     "linux-aarch64"),
    ("kavri_{version}_arm64.deb", "usr/bin/kavri", "deb-aarch64"),
    ("kavri-{version}-windows-x86_64.zip", "kavri.exe", "windows"),
    # The rpms hold the static programs of the tar.gz files
    # (scripts/lib/release-repos.sh).
    ("kavri-{version}-1.x86_64.rpm", "usr/bin/kavri", "linux"),
    ("kavri-{version}-1.aarch64.rpm", "usr/bin/kavri", "linux-aarch64"),
]


@dataclasses.dataclass(frozen=True)
class Library:
    name: str
    licence: str  # an SPDX licence expression
    # Archives found on the build's link line (linked=True) or by the
    # compiler (linked=False, the compiler's own libraries).
    archives: tuple
    linked: bool
    # Shared objects or DLLs that stand for the library at run time.
    shared: tuple
    # Texts of /usr/share/common-licenses that the notices carry in full.
    texts: tuple = ()
    # LGPL: the notices say how to get the sources and relink.
    relink: bool = False
    # A library that scripts/lib/build-curl.sh builds from Debian's sources
    # (libcurl) comes from no package: this installed package of the same
    # source and version gives its copyright file.
    doc_package: str = ""


LIBRARIES = [
    Library("libcurl", "curl", ("libcurl.a",), True, ("libcurl.so.4",), doc_package="libcurl4"),
    Library("OpenSSL", "Apache-2.0", ("libssl.a", "libcrypto.a"), True,
            ("libssl.so.3", "libcrypto.so.3"), texts=("Apache-2.0",)),
    Library("GNU C Library", "LGPL-2.1-or-later", ("libc.a",), False, ("libc.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"),
            texts=("LGPL-2.1",), relink=True),
    Library("libstdc++", "GPL-3.0-or-later WITH GCC-exception-3.1", ("libstdc++.a",), False,
            ("libstdc++.so.6", "libstdc++-6.dll"), texts=("GPL-3",)),
    Library("libgcc", "GPL-3.0-or-later WITH GCC-exception-3.1", ("libgcc.a", "libgcc_eh.a"),
            False, ("libgcc_s.so.1", "libgcc_s_seh-1.dll"), texts=("GPL-3",)),
    Library("winpthreads", "MIT AND BSD-3-Clause", ("libwinpthread.a",), False,
            ("libwinpthread-1.dll",)),
    Library("MinGW-w64 runtime", "ZPL-2.1 AND LicenseRef-public-domain",
            ("libmingw32.a", "libmingwex.a"), False, ()),
]

# Any fixed UUID would do; the SBOM's serial number is derived from it and
# from the SBOM's content, so equal releases have equal SBOMs.
SERIAL_NAMESPACE = uuid.UUID("6f1d8b1e-52f4-4a4e-9a43-1f0f7c3d2b61")


class Fault(Exception):
    pass


def run(*argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        raise Fault(f"{shlex.join(argv)}: {result.stderr.strip()}")
    return result.stdout


@dataclasses.dataclass(frozen=True)
class Package:
    name: str  # with its architecture where it has one, as dpkg -S names it
    version: str
    arch: str
    source: str
    source_version: str

    def purl(self, distro):
        quoted = urllib.parse.quote(self.version, safe="")
        return f"pkg:deb/debian/{self.doc_name()}@{quoted}?arch={self.arch}&distro={distro}"

    def doc_name(self):
        return self.name.partition(":")[0]


def package_of(path):
    """The installed Debian package that holds PATH."""
    path = os.path.normpath(path)
    real = os.path.realpath(path)
    # With merged /usr, dpkg may know the file under /lib.
    merged = [re.sub(r"^/usr(/lib|/bin|/sbin)", r"\1", p) for p in (path, real)]
    for candidate in dict.fromkeys((path, real, *merged)):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return package(result.stdout.split(": ", 1)[0].split(", ")[0])
    raise Fault(f"{path} belongs to no installed package")


def package(name):
    fields = run("dpkg-query", "-W", "-f=${Version}\t${Architecture}\t${source:Package}\t"
                 "${source:Version}\n", name).splitlines()[0].split("\t")
    return Package(name, *fields)


def distro():
    """The purl qualifier of the Debian release the build ran on."""
    values = {}
    with open("/etc/os-release", encoding="utf-8") as file:
        for line in file:
            key, _, value = line.strip().partition("=")
            values[key] = value.strip('"')
    return f"{values.get('ID', 'debian')}-{values.get('VERSION_ID', 'unknown')}"


def compiler_of(build):
    """The C++ compiler that BUILD was configured with."""
    for path in sorted(glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake"))):
        with open(path, encoding="utf-8") as file:
            match = re.search(r'^set\(CMAKE_CXX_COMPILER "([^"]+)"\)', file.read(), re.M)
        if match:
            return match.group(1)
    raise Fault(f"{build} is not a configured build: no C++ compiler found")


def link_line(build, program):
    """The libraries of PROGRAM's link step in BUILD's build.ninja."""
    target = os.path.basename(program)
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as file:
        inside = False
        for line in file:
            if line.startswith("build "):
                inside = line.startswith(f"build {target}:")
            elif inside and line.strip().startswith("LINK_LIBRARIES = "):
                return shlex.split(line.split("=", 1)[1])
    raise Fault(f"{build}/build.ninja has no link step of {target}")


def program_format(path):
    with open(path, "rb") as file:
        magic = file.read(4)
    if magic == b"\x7fELF":
        return "elf"
    if magic[:2] == b"MZ":
        return "pe"
    raise Fault(f"{path} is neither an ELF nor a PE program")


def shared_objects(path, compiler):
    """The shared objects (ELF) or DLLs (PE) that the program loads."""
    if program_format(path) == "elf":
        out = run("readelf", "--dynamic", "--wide", path)
        return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    objdump = re.sub(r"(g\+\+|gcc|c\+\+)(-posix)?$", "objdump", compiler)
    out = run(objdump, "-p", path)
    return re.findall(r"DLL Name: (\S+)", out)


def runtime_library(compiler, name):
    """The shared object NAME as the target system loads it: from the
    multiarch folder of the compiler's target, whose package is the one a
    system of that architecture installs (a cross compiler's own copy belongs
    to its cross package), else as the compiler links it."""
    triplet = run(compiler, "-dumpmachine").strip()
    for folder in (f"/usr/lib/{triplet}", f"/lib/{triplet}"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    return found_by_compiler(compiler, name)


def found_by_compiler(compiler, name):
    """The file NAME as the compiler links it, or None when it has none."""
    path = run(compiler, f"-print-file-name={name}").strip()
    return path if os.path.isabs(path) and os.path.exists(path) else None


@dataclasses.dataclass
class Part:
    library: Library
    package: Package
    linking: str  # "static" (contained) or "dynamic" (loaded at run time)
    origin: str  # how the package reached the program


def curl_package(prefix, doc_package):
    """libcurl built for kavri: its version is the name of its cache entry."""
    match = re.fullmatch(r"curl-(.+?)(?:-[a-z0-9_]+-linux-gnu[a-z]*)?-[0-9a-f]{12}", os.path.basename(prefix))
    if not match:
        raise Fault(f"{prefix} is not a libcurl of scripts/lib/build-curl.sh")
    version = match.group(1)
    doc = package(f"{doc_package}:{run('dpkg', '--print-architecture').strip()}")
    if doc.source_version != version:
        raise Fault(f"the build links libcurl {version}, but {doc_package} {doc.version} is "
                    "installed: configure the build again")
    return Package("curl", version, "source", "curl", version)


def parts(build, program):
    """What PROGRAM, linked in BUILD, contains and loads, in LIBRARIES' order."""
    compiler = compiler_of(build)
    loaded = shared_objects(program, compiler)
    linked = link_line(build, program)
    found = []
    for library in LIBRARIES:
        dynamic = [name for name in library.shared if name in loaded]
        if dynamic:
            path = runtime_library(compiler, dynamic[0])
            if path is None:
                raise Fault(f"{program} loads {dynamic[0]}, which the build's compiler cannot find")
            found.append(Part(library, package_of(path), "dynamic", "the system's shared library"))
            continue
        for archive in library.archives:
            if library.linked:
                path = next((arg for arg in linked if os.path.basename(arg) == archive), None)
            else:
                path = found_by_compiler(compiler, archive)
            if path is None:
                continue
            if library.doc_package:
                pkg = curl_package(os.path.dirname(os.path.dirname(path)), library.doc_package)
                origin = f"built for kavri from Debian's source package curl {pkg.version}"
            else:
                pkg = package_of(path)
                origin = f"{archive} of the Debian package {pkg.doc_name()} {pkg.version}"
            found.append(Part(library, pkg, "static", origin))
            break
    return found, [name for name in loaded if not any(name in p.library.shared for p in found)]


def doc_package(part):
    if part.library.doc_package:
        return part.library.doc_package
    return part.package.doc_name()


def copyright_file(part):
    path = f"/usr/share/doc/{doc_package(part)}/copyright"
    if not os.path.isfile(path):
        raise Fault(f"{path} is missing: the notices need it")
    return path


def paragraphs(*texts):
    return "\n".join(textwrap.fill(text, 78) + "\n" for text in texts)


def rule(title):
    return f"{'=' * 78}\n{title}\n{'=' * 78}\n"


def notices(kavri, build, program):
    found, system = parts(build, program)
    static = [p for p in found if p.linking == "static"]
    dynamic = [p for p in found if p.linking == "dynamic"]
    out = io.StringIO()
    out.write(f"Third-party notices of kavri {kavri}\n\n")
    out.write("kavri itself is under the MIT licence (see LICENSE). The program also\n"
              "contains the libraries below, linked into it when it was built. Each\n"
              "one's notice, as its Debian package gives it, follows the list.\n\n")
    for number, part in enumerate(static, 1):
        out.write(f"{number}. {part.library.name} {part.package.version}\n"
                  f"   Licence: {part.library.licence}\n"
                  f"   From: {part.origin}\n")
    if dynamic:
        out.write("\nThe program loads these libraries of the system when it runs; they are\n"
                  "not part of it, and come with their own notices:\n")
        for part in dynamic:
            out.write(f"   {part.package.doc_name()} {part.package.version} ({part.library.name})\n")
    if system:
        out.write("\nIt also uses these parts of the operating system, which it does not\n"
                  f"contain: {', '.join(system)}.\n")
    for part in static:
        if not part.library.relink:
            continue
        src, ver = part.package.source, part.package.source_version
        out.write("\n" + rule(f"{part.library.name}: its sources, and relinking kavri"))
        out.write(paragraphs(
            f"The {part.library.name} is under the GNU Lesser General Public License, "
            f"version 2.1 or later (full text at the end). kavri contains it as Debian "
            f"builds it: its sources are Debian's source package {src}, version {ver}, "
            f"which 'apt-get source {src}={ver}' fetches on a Debian system, and which "
            f"is kept at https://snapshot.debian.org/package/{src}/{ver}/.",
            f"To link kavri with a changed {part.library.name}: kavri's sources are "
            f"public under the MIT licence. Building them at the tag of release {kavri} "
            f"(see README.md, \"Building from source\") gives kavri's object files and "
            f"its link step, which can be repeated with another build of the library."))
    texts, shown = [], {}
    for part in static:
        shown.setdefault(os.path.realpath(copyright_file(part)), []).append(part)
        texts += [t for t in part.library.texts if t not in texts]
    for real, group in shown.items():
        names = " and ".join(p.library.name for p in group)
        out.write("\n" + rule(f"{names}: {copyright_file(group[0])}"))
        with open(real, encoding="utf-8", errors="replace") as file:
            out.write(file.read().rstrip("\n") + "\n")
    for text in texts:
        path = f"/usr/share/common-licenses/{text}"
        out.write("\n" + rule(f"The full text of {text} ({path})"))
        with open(path, encoding="utf-8") as file:
            out.write(file.read().rstrip("\n") + "\n")
    return out.getvalue()


def licences(expression):
    if re.fullmatch(r"[A-Za-z0-9.+-]+", expression):
        return [{"license": {"id": expression}}]
    return [{"expression": expression}]


def slug(name):
    return re.sub(r"[^a-z0-9+]+", "-", name.lower())


def extract(artefact, member):
    """The bytes of MEMBER of a tar.gz, deb, rpm or zip artefact."""
    if artefact.endswith(".zip"):
        with zipfile.ZipFile(artefact) as archive:
            return archive.read(member)
    if artefact.endswith((".deb", ".rpm")):
        if artefact.endswith(".deb"):
            command = ["dpkg-deb", "--fsys-tarfile", artefact]
        else:
            command = ["sh", "-c", 'rpm2archive -n - <"$0"', artefact]
        data = subprocess.run(command, capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            return archive.extractfile("./" + member).read()
    with tarfile.open(artefact) as archive:
        return archive.extractfile(member).read()


def component_of(part, ref, dist):
    component = {
        "type": "library",
        "bom-ref": ref,
        "name": part.library.name,
        "version": part.package.version,
        "licenses": licences(part.library.licence),
        "purl": part.package.purl(dist),
        "properties": [
            {"name": "kavri:linking", "value": part.linking},
            {"name": "kavri:origin", "value": part.origin},
            {"name": "kavri:debian-source", "value":
             f"{part.package.source} {part.package.source_version}"},
        ],
    }
    if part.linking == "dynamic":
        component["scope"] = "required"
    return component


def bom(kavri, dist_dir, builds):
    dist = distro()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    when = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    components, dependencies, shared, programs = [], [], {}, []
    for artefact_pattern, member_pattern, build_name in PROGRAMS:
        artefact = artefact_pattern.format(version=kavri)
        path = os.path.join(dist_dir, artefact)
        if not os.path.exists(path):
            continue
        if build_name not in builds:
            raise Fault(f"{artefact} needs the build directory of '{build_name}'")
        member = member_pattern.format(version=kavri)
        data = extract(path, member)
        with tempfile.TemporaryDirectory() as work:
            program = os.path.join(work, os.path.basename(member))
            with open(program, "wb") as file:
                file.write(data)
            found, system = parts(builds[build_name], program)
        ref = f"{artefact}/{member}"
        inside, needs = [], []
        for part in found:
            if part.linking == "static":
                inside.append(component_of(part, f"{ref}#{slug(part.library.name)}", dist))
                needs.append(inside[-1]["bom-ref"])
            else:
                purl = part.package.purl(dist)
                shared.setdefault(purl, component_of(part, purl, dist))
                needs.append(purl)
        properties = [{"name": "kavri:artefact", "value": artefact},
                      {"name": "kavri:path", "value": member}]
        if system:
            properties.append({"name": "kavri:system-libraries", "value": " ".join(system)})
        components.append({
            "type": "application",
            "bom-ref": ref,
            "name": "kavri",
            "version": kavri,
            "description": f"the program of {artefact}",
            "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}],
            "licenses": licences("MIT"),
            "purl": f"pkg:generic/kavri@{kavri}",
            "properties": properties,
            "components": inside,
        })
        programs.append(ref)
        dependencies.append({"ref": ref, "dependsOn": needs})
    if not programs:
        raise Fault(f"{dist_dir} holds no artefact with a program")
    components += shared.values()
    dependencies.insert(0, {"ref": "kavri", "dependsOn": programs})
    dependencies += [{"ref": purl, "dependsOn": []} for purl in shared]
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "",
        "version": 1,
        "metadata": {
            "timestamp": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {
                "type": "application",
                "bom-ref": "kavri",
                "name": "kavri",
                "version": kavri,
                "description": "command-line client for Kavri Git hosting",
                "licenses": licences("MIT"),
                "purl": f"pkg:generic/kavri@{kavri}",
            },
        },
        "components": components,
        "dependencies": dependencies,
    }
    content = json.dumps(document, sort_keys=True)
    document["serialNumber"] = f"urn:uuid:{uuid.uuid5(SERIAL_NAMESPACE, content)}"
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def check(schema_dir, paths):
    import jsonschema

    name = "bom-1.6.SNAPSHOT.schema.json"
    store = {}
    names = os.listdir(schema_dir)
    for file_name in names:
        if file_name.endswith(".schema.json"):
            with open(os.path.join(schema_dir, file_name), encoding="utf-8") as file:
                schema = json.load(file)
            # Under its own $id and under the name that other schemas give it.
            store[schema.get("$id", file_name)] = schema
            store[urllib.parse.urljoin("http://cyclonedx.org/schema/", file_name)] = schema
    if name not in names:
        raise Fault(f"{schema_dir} has no {name}")
    schema = store[urllib.parse.urljoin("http://cyclonedx.org/schema/", name)]

    def offline(uri):
        raise Fault(f"the schema refers to {uri}, which is not in {schema_dir}")

    with warnings.catch_warnings():
        # Newer jsonschema prefers its referencing package; Debian 12's has
        # only the resolver.
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver.from_schema(
            schema, store=store, handlers={"http": offline, "https": offline})
    validator = jsonschema.Draft7Validator(schema, resolver=resolver)
    bad = 0
    for path in paths:
        try:
            with open(path, encoding="utf-8") as file:
                document = json.load(file)
        except (OSError, ValueError) as error:
            print(f"{path}: {error}", file=sys.stderr)
            bad += 1
            continue
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors[:10]:
            where = "/".join(str(step) for step in error.absolute_path) or "(top)"
            print(f"{path}: {where}: {error.message}", file=sys.stderr)
        bad += bool(errors)
    return bad == 0


def main(argv):
    try:
        if len(argv) == 5 and argv[0] == "notices":
            text = notices(argv[1], argv[2], argv[3])
            with open(argv[4], "w", encoding="utf-8") as file:
                file.write(text)
            return 0
        if len(argv) >= 4 and argv[0] == "bom":
            builds = dict(arg.split("=", 1) for arg in argv[4:])
            text = bom(argv[1], argv[2], builds)
            with open(argv[3], "w", encoding="utf-8") as file:
                file.write(text)
            return 0
        if len(argv) >= 3 and argv[0] == "check":
            return 0 if check(argv[1], argv[2:]) else 1
    except Fault as fault:
        print(f"sbom.py: {fault}", file=sys.stderr)
        return 1
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
