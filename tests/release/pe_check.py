#!/usr/bin/env python3
"""Checks what a released kavri.exe must carry, read from the PE file itself.

Usage: pe_check.py PROGRAM VERSION

The program must be an x86-64 console program for Windows 6.0 or later, be
stripped, carry no link time, and hold in its resources the version
information (with VERSION as file and product version) and the application
manifest, the icon (one icon group whose images are all there) and, as
LegalCopyright, the copyright line of the tree's LICENSE. Prints each fault
and exits 1 when there is any.
"""

import os
import struct
import sys
import xml.etree.ElementTree as ET

import report

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
SUBSYSTEM_CONSOLE = 3
IMAGE_DIRECTORY_ENTRY_RESOURCE = 2
IMAGE_DIRECTORY_ENTRY_DEBUG = 6
WIN10_GUID = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe : pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (
            self.machine,
            sections,
            self.timestamp,
            self.symbol_table,
            self.symbol_count,
            optional_size,
            _,
        ) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != 0x20B:
            raise ValueError("not a PE32+ program")
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        count = struct.unpack_from("<I", data, opt + 108)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(count)]
        self.sections = []
        at = opt + optional_size
        for i in range(sections):
            name, vsize, vaddr, raw_size, raw_at = struct.unpack_from("<8sIIII", data, at + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), vaddr, max(vsize, raw_size), raw_at))

    def offset(self, rva):
        for _, vaddr, size, raw_at in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw_at + rva - vaddr
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resources(self):
        """Yields (type, name, language, bytes) for every resource, and the
        time stamps of the resource directories."""
        rva, size = self.directories[IMAGE_DIRECTORY_ENTRY_RESOURCE]
        if not size:
            return [], []
        base = self.offset(rva)
        found, stamps = [], []

        def walk(at, path):
            stamps.append(struct.unpack_from("<I", self.data, at + 4)[0])
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                key = key if not key & 0x80000000 else -1
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), path + [key])
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found.append((*path, key, self.data[start : start + data_size]))

        walk(base, [])
        return found, stamps


def version_strings(block):
    """Returns (fixed file info fields, {key: value}) from a VS_VERSIONINFO."""
    strings = {}
    fixed = None

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        if length == 0:
            raise ValueError(f"version node of length 0 at {at}")
        key_end = at + 6
        while block[key_end : key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6 : key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = block[value_at : value_at + value_bytes]
        return at + length, key, value, kind, (value_at + value_bytes + 3) & ~3

    def children(start, end, depth):
        nonlocal fixed
        at = start
        while at < end:
            nxt, key, value, kind, child = node(at)
            if depth == 0 and key == "VS_VERSION_INFO":
                fixed = struct.unpack_from("<13I", value) if value else None
            if depth == 3 and kind == 1:
                strings[key] = value.decode("utf-16-le").rstrip("\0")
            children(child, nxt, depth + 1)
            at = (nxt + 3) & ~3

    children(0, len(block), 0)
    return fixed, strings


def check(path, version):
    faults = []
    with open(path, "rb") as f:
        pe = PE(f.read())
    if pe.machine != 0x8664:
        faults.append(f"machine is {pe.machine:#x}, not x86-64")
    if pe.subsystem != SUBSYSTEM_CONSOLE:
        faults.append(f"subsystem is {pe.subsystem}, not the console")
    if pe.subsystem_version != (6, 0):
        faults.append(f"subsystem version is {pe.subsystem_version[0]}.{pe.subsystem_version[1]}, not 6.0")
    if pe.timestamp:
        faults.append(f"the header carries the link time {pe.timestamp}")
    if pe.symbol_table or pe.symbol_count:
        faults.append("the program is not stripped (it has a symbol table)")
    debug = [name for name, *_ in pe.sections if name.startswith(".debug") or name.startswith("/")]
    if debug:
        faults.append(f"the program has debugging sections: {', '.join(debug)}")
    if len(pe.directories) > IMAGE_DIRECTORY_ENTRY_DEBUG and pe.directories[IMAGE_DIRECTORY_ENTRY_DEBUG][1]:
        faults.append("the program has a debug directory")

    resources, stamps = pe.resources()
    if any(stamps):
        faults.append("a resource directory carries a time")
    by_type = {}
    for kind, name, _, data in resources:
        by_type.setdefault(kind, []).append((name, data))

    versions = by_type.get(RT_VERSION, [])
    if len(versions) != 1:
        faults.append(f"{len(versions)} version resources, not one")
    else:
        fixed, strings = version_strings(versions[0][1])
        quad = [int(part) for part in version.split(".")] + [0]
        if not fixed or fixed[0] != 0xFEEF04BD:
            faults.append("the version resource has no fixed file information")
        else:
            file_version = [fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF]
            product_version = [fixed[4] >> 16, fixed[4] & 0xFFFF, fixed[5] >> 16, fixed[5] & 0xFFFF]
            for what, got in (("file", file_version), ("product", product_version)):
                if got != quad[:4]:
                    faults.append(f"the fixed {what} version is {got}, not {quad[:4]}")
        want = {
            "ProductName": "kavri",
            "FileVersion": version,
            "ProductVersion": version,
            "OriginalFilename": "kavri.exe",
        }
        for key, value in want.items():
            if strings.get(key) != value:
                faults.append(f"version string {key} is {strings.get(key)!r}, not {value!r}")
        if not strings.get("FileDescription"):
            faults.append("the version information has no FileDescription")
        if strings.get("LegalCopyright") != copyright_line():
            faults.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}, not {copyright_line()!r}")

    groups = by_type.get(RT_GROUP_ICON, [])
    if len(groups) != 1:
        faults.append(f"{len(groups)} icon groups, not one")
    else:
        faults += icon_faults(groups[0][1], {name: data for name, data in by_type.get(RT_ICON, [])})

    manifests = by_type.get(RT_MANIFEST, [])
    if [name for name, _ in manifests] != [1]:
        faults.append("there is not exactly one manifest, with the ID 1 that process creation reads")
    else:
        faults += manifest_faults(manifests[0][1])
    return faults


def copyright_line():
    license_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")
    with open(license_path, encoding="utf-8") as f:
        return next((line.strip() for line in f if line.startswith("Copyright ")), None)


def icon_faults(group, icons):
    """The icon group must list 16, 32 and 48 pixel images, each of them an
    icon resource of the size the group gives it."""
    _, kind, count = struct.unpack_from("<HHH", group)
    if kind != 1:
        return [f"the icon group is of type {kind}, not an icon"]
    faults, sizes = [], []
    for i in range(count):
        width, _, _, _, _, bits, size, name = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        sizes.append(width or 256)
        if name not in icons or len(icons[name]) != size:
            faults.append(f"the icon group's image {name} ({width} pixels, {bits} bits) is missing")
    if sorted(sizes) != [16, 32, 48]:
        faults.append(f"the icon has the sizes {sorted(sizes)}, not 16, 32 and 48")
    return faults


def manifest_faults(text):
    faults = []
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        return [f"the manifest is not XML: {e}"]

    def find(local):
        return [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == local]

    levels = [e.get("level") for e in find("requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        faults.append(f"requested execution levels are {levels}, not asInvoker")
    pages = [(e.text or "").strip() for e in find("activeCodePage")]
    if pages != ["UTF-8"]:
        faults.append(f"active code pages are {pages}, not UTF-8")
    long_paths = [(e.text or "").strip().lower() for e in find("longPathAware")]
    if long_paths != ["true"]:
        faults.append(f"longPathAware is {long_paths}, not true")
    systems = [e.get("Id", "").lower() for e in find("supportedOS")]
    if WIN10_GUID not in systems:
        faults.append("the manifest does not name Windows 10/11 as supported")
    return faults


if __name__ == "__main__":
    sys.exit(report.main(__doc__, check, sys.argv))
