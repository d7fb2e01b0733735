#!/usr/bin/env python3
"""What each released program of kavri is made of, as its build tells.

  sbom.py notices VERSION BUILD_DIR PROGRAM OUT
      the third-party notices of PROGRAM (linked in BUILD_DIR) as text
  sbom.py bom VERSION DIST_DIR OUT BUILD_DIR...
      the CycloneDX SBOM of the release in DIST_DIR: every file of it, and in
      those that the builds in BUILD_DIR... made (in that order) the program
      and what it contains and loads
  sbom.py check SCHEMA_DIR SBOM...
      validates each SBOM against the CycloneDX schema in SCHEMA_DIR, with
      the schemas it refers to read from the same folder (no network)

Each build directory holds the release manifest that CMake wrote
(cmake/ReleaseManifest.cmake): the artefacts its program goes into and the
program's path in each, the compiler and its flags, and the archives linked into the
program. Which library a program contains is found, not listed: a library
whose shared object the program loads (ELF NEEDED, PE imports) is a run-time
dependency; one whose archive the build linked (the manifest's archives, or
the compiler's own libraries as the compiler finds them) is contained in it.
Each file found is traced to the Debian package that installed it
(dpkg-query), which gives the version, the source package and the copyright
file. Only the licence of each library, as an SPDX expression, is data here.

Run from the repository's root; SOURCE_DATE_EPOCH gives the SBOM's time.
"""

import dataclasses
import datetime
import functools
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

@dataclasses.dataclass(frozen=True)
class Library:
    name: str
    # An SPDX licence expression; None for a shared library of the system
    # that only the libraries above load, whose Debian copyright file names
    # its licence.
    licence: str | None
    # Archives that the release manifest lists as linked (linked=True) or the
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
    # The parts of the runtime with licences of their own, as its copyright
    # file gives them: gdtoa (Lucent, David M. Gay), the printf family of
    # mingw_pformat (Keith Marshall), getopt (NetBSD's BSD-2-Clause and ISC).
    Library("MinGW-w64 runtime", "ZPL-2.1 AND LicenseRef-public-domain AND LicenseRef-Lucent "
            "AND LicenseRef-David-Gay AND LicenseRef-Keith-Marshall AND BSD-2-Clause AND ISC",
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


# The package that installed each path, as dpkg-query -S answered.
_OWNERS = {}


def _candidates(path):
    path = os.path.normpath(path)
    real = os.path.realpath(path)
    # With merged /usr, dpkg may know the file under /lib.
    merged = [re.sub(r"^/usr(/lib|/bin|/sbin)", r"\1", p) for p in (path, real)]
    return list(dict.fromkeys((path, real, *merged)))


def find_owners(paths):
    """Asks dpkg once which packages hold PATHS (each under every name it
    may know it by): one dpkg-query reads its whole file list each time."""
    asked = [c for path in paths for c in _candidates(path) if c not in _OWNERS]
    if not asked:
        return
    result = subprocess.run(["dpkg-query", "-S", *asked], capture_output=True, text=True)
    for candidate in asked:
        _OWNERS[candidate] = None
    for line in result.stdout.splitlines():
        owners, _, owned = line.partition(": ")
        if owned in _OWNERS:
            _OWNERS[owned] = owners.split(", ")[0]


def package_of(path):
    """The installed Debian package that holds PATH."""
    find_owners([path])
    for candidate in _candidates(path):
        if _OWNERS.get(candidate):
            return package(_OWNERS[candidate])
    raise Fault(f"{os.path.normpath(path)} belongs to no installed package")


@functools.cache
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


def manifest(build):
    """The release manifest that CMake wrote into BUILD."""
    path = os.path.join(build, "release-manifest.json")
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError) as error:
        raise Fault(f"{build} is not a configured build: {error}") from error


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


@functools.cache
def runtime_library(driver, name):
    """The shared object NAME as the target system loads it: from the
    multiarch folder of the compiler's target, whose package is the one a
    system of that architecture installs (a cross compiler's own copy belongs
    to its cross package), else as the compiler links it."""
    triplet = run(*driver, "-dumpmachine").strip()
    for folder in (f"/usr/lib/{triplet}", f"/lib/{triplet}"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    return found_by_compiler(driver, name)


@functools.cache
def found_by_compiler(driver, name):
    """The file NAME as the compiler (DRIVER: a tuple of it and its flags) links it, or
    None when it has none."""
    path = run(*driver, f"-print-file-name={name}").strip()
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


def loaded_closure(program, driver, direct):
    """Every shared object that PROGRAM's loading brings in: its own (DIRECT)
    and, for an ELF program, theirs in turn as the target system's files name
    them, in the order the loader meets them; each with its file (None for
    one the compiler cannot find, such as a DLL of Windows) and the shared
    object that needs it (None for the program's own)."""
    order, seen = [], set()
    queue = [(name, None) for name in direct]
    while queue:
        name, needed_by = queue.pop(0)
        if name in seen:
            continue
        seen.add(name)
        path = runtime_library(driver, name) if program_format(program) == "elf" else None
        order.append((name, path, needed_by))
        if path is not None:
            queue += [(child, name) for child in shared_objects(path, driver[0])]
    return order


def parts(build, program):
    """What PROGRAM, linked in BUILD, contains and loads: the libraries of
    LIBRARIES in their order, then the other shared objects it loads."""
    made = manifest(build)
    compiler = made["compiler"]
    driver = (compiler, *made["compiler_flags"])
    loaded = loaded_closure(program, driver, shared_objects(program, compiler))
    files = {name: path for name, path, _ in loaded}
    linked = made["linked"]
    find_owners([path for path in files.values() if path is not None] + linked +
                [path for library in LIBRARIES for archive in library.archives
                 if not library.linked and (path := found_by_compiler(driver, archive))])
    found = []
    for library in LIBRARIES:
        dynamic = [name for name in library.shared if name in files]
        if dynamic:
            path = files[dynamic[0]]
            if path is None:
                raise Fault(f"{program} loads {dynamic[0]}, which the build's compiler cannot find")
            found.append(Part(library, package_of(path), "dynamic", "the system's shared library"))
            continue
        for archive in library.archives:
            if library.linked:
                path = next((arg for arg in linked if os.path.basename(arg) == archive), None)
            else:
                path = found_by_compiler(driver, archive)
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
    known = {name for part in found for name in part.library.shared}
    packages = {part.package for part in found}
    system = []
    for name, path, needed_by in loaded:
        if name in known:
            continue
        if path is None:
            system.append(name)
            continue
        pkg = package_of(path)
        if pkg in packages:
            continue
        packages.add(pkg)
        library = Library(name.split(".so")[0], None, (), False, (name,))
        found.append(Part(library, pkg, "dynamic", f"the system's shared library, loaded for {needed_by}"))
    return found, system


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


def copyright_licences(path):
    """The licence of the files of a Debian copyright file at PATH in the
    machine-readable format ("Files: *"), as a CycloneDX licence name; none
    when the file has no such paragraph."""
    with open(path, encoding="utf-8", errors="replace") as file:
        text = file.read()
    for paragraph in re.split(r"\n\s*\n", text):
        if re.search(r"^Files:\s*\*\s*$", paragraph, re.M):
            match = re.search(r"^License:\s*(\S.*)$", paragraph, re.M)
            if match:
                return [{"license": {"name": match.group(1).strip()}}]
    return []


def slug(name):
    return re.sub(r"[^a-z0-9+]+", "-", name.lower())


def cpio_member(data, member):
    """The bytes of MEMBER of a cpio archive in the "newc" format (rpm's)."""
    offset = 0
    while data[offset:offset + 6] in (b"070701", b"070702"):
        fields = [int(data[offset + 6 + 8 * i:offset + 14 + 8 * i], 16) for i in range(13)]
        size, name_size = fields[6], fields[11]
        name_start = offset + 110
        name = data[name_start:name_start + name_size - 1].decode()
        start = (name_start + name_size + 3) & ~3
        if name.lstrip("./") == member:
            return data[start:start + size]
        if name == "TRAILER!!!":
            break
        offset = (start + size + 3) & ~3
    raise Fault(f"the archive holds no {member}")


def extract(artefact, member):
    """The bytes of MEMBER of a tar.gz, deb, zip, MSI or rpm artefact."""
    if artefact.endswith(".zip"):
        with zipfile.ZipFile(artefact) as archive:
            return archive.read(member)
    if artefact.endswith(".deb"):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", artefact], capture_output=True,
                              check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            return archive.extractfile("./" + member).read()
    if artefact.endswith(".msi"):
        # msiextract lays the files out as installed, under the folders of
        # the system's places (Program Files and the like).
        with tempfile.TemporaryDirectory() as work:
            run("msiextract", "-C", work, artefact)
            with open(os.path.join(work, member), "rb") as file:
                return file.read()
    if artefact.endswith(".rpm"):
        data = subprocess.run(["rpm2cpio", artefact], capture_output=True, check=True).stdout
        return cpio_member(data, member)
    with tarfile.open(artefact) as archive:
        return archive.extractfile(member).read()


def component_of(part, ref, dist):
    component = {
        "type": "library",
        "bom-ref": ref,
        "name": part.library.name,
        "version": part.package.version,
        "licenses": (licences(part.library.licence) if part.library.licence
                     else copyright_licences(copyright_file(part))),
        "purl": part.package.purl(dist),
        "properties": [
            {"name": "kavri:linking", "value": part.linking},
            {"name": "kavri:origin", "value": part.origin},
            {"name": "kavri:debian-source", "value":
             f"{part.package.source} {part.package.source_version}"},
        ],
    }
    if not component["licenses"]:
        del component["licenses"]
    if part.linking == "dynamic":
        component["scope"] = "required"
    return component


def artefacts(builds):
    """(build, artefact, program path in it) of every artefact the builds make."""
    for build in builds:
        for entry in manifest(build)["artefacts"]:
            yield build, entry["name"], entry["program"]


def release_files(dist_dir, out):
    """Every file of the release in DIST_DIR but the SBOM OUT, as paths
    relative to DIST_DIR, in a fixed order."""
    found = []
    for folder, _, names in os.walk(dist_dir):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.abspath(path) != os.path.abspath(out):
                found.append(os.path.relpath(path, dist_dir))
    return sorted(found)


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def bom(kavri, dist_dir, builds, out):
    """The SBOM: a component for each file of the release (DIST_DIR, but
    OUT), holding the program that the builds' manifests say it carries;
    the system libraries those programs load; and what needs what."""
    dist = distro()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    when = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    dependencies, shared, programs, carried = [], {}, [], {}
    for build, artefact, member in artefacts(builds):
        path = os.path.join(dist_dir, artefact)
        if not os.path.exists(path):
            continue
        data = extract(path, member)
        with tempfile.TemporaryDirectory() as work:
            program = os.path.join(work, os.path.basename(member))
            with open(program, "wb") as file:
                file.write(data)
            found, system = parts(build, program)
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
        carried.setdefault(artefact, []).append({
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
    components = []
    for name in release_files(dist_dir, out):
        component = {
            "type": "file",
            "bom-ref": f"file:{name}",
            "name": name,
            "hashes": [{"alg": "SHA-256", "content": sha256_of(os.path.join(dist_dir, name))}],
        }
        if name in carried:
            component["components"] = carried.pop(name)
        components.append(component)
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
            text = bom(argv[1], argv[2], argv[4:], argv[3])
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
