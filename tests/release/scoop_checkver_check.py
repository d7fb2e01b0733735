#!/usr/bin/env python3
"""Runs the scoop manifest's checkver and autoupdate on a copy of the published layout.

Usage: scoop_checkver_check.py DIST VERSION

DIST is a release folder made by scripts/release. The download site is laid
out as its manifests say: one folder per version under the page that
kavri.json's checkver reads. A copy of that layout, with DIST as the folder
of VERSION, is served by nginx on loopback with its folder listing, as a
download host shows it. Then, as scoop does:

  - checkver runs its script in PowerShell (pwsh) and reads the version
    from what it prints with its regex: VERSION while it is the only
    release, and the highest of two newer ones once they are published,
    where a listing in the order of names puts the lower one last;
  - autoupdate renders the address of that version's zip, fetches it and
    finds its checksum in that release's SHA256SUMS with its regex.

Addresses of the manifest are mapped onto the loopback server by their
path. Prints what each step found, and exits 1 at the first fault.
"""

import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request
from pathlib import Path

NGINX = """\
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {site};
        autoindex on;
    }}
}}
"""


def fail(text):
    print(f"FAIL: {text}", file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Site:
    """A copy of the download layout, served by nginx on loopback."""

    def __init__(self, work, listing):
        self.work, self.site = work, work / "site"
        self.listing_path = urllib.parse.urlsplit(listing).path
        self.port = free_port()
        self.local = f"http://127.0.0.1:{self.port}"
        (work / "nginx.conf").write_text(NGINX.format(work=work, site=self.site, port=self.port))

    def folder(self, version):
        folder = self.site / self.listing_path.strip("/") / version
        folder.mkdir(parents=True, exist_ok=True)
        return folder

    def start(self):
        # nginx listens before it puts itself in the background: once the
        # command returns, the server answers.
        subprocess.run(["nginx", "-c", str(self.work / "nginx.conf")], check=True,
                       stderr=subprocess.DEVNULL)

    def stop(self):
        pid = self.work / "nginx.pid"
        if pid.exists():
            subprocess.run(["kill", pid.read_text().strip()], check=False)

    def here(self, url):
        """The loopback address of a published address."""
        parts = urllib.parse.urlsplit(url)
        return self.local + parts.path


def checkver(manifest, site):
    check = manifest["checkver"]
    script = "\n".join(check["script"])
    listing = re.search(r"-Uri '([^']+)'", script).group(1)
    script = script.replace(listing, site.here(listing))
    out = subprocess.run(["pwsh", "-NoLogo", "-NoProfile", "-NonInteractive", "-Command", script],
                         capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"checkver's script failed: {out.stderr.strip()}")
    found = re.search(check["regex"], out.stdout)
    return found.group(1) if found else None


def autoupdate(manifest, version, site):
    update = manifest["autoupdate"]["architecture"]["64bit"]
    url = update["url"].replace("$version", version)
    with urllib.request.urlopen(site.here(url)) as response:
        digest = hashlib.sha256(response.read()).hexdigest()
    base, basename = url.rsplit("/", 1)
    sums_url = update["hash"]["url"].replace("$baseurl", base)
    with urllib.request.urlopen(site.here(sums_url)) as response:
        sums = response.read().decode()
    pattern = update["hash"]["regex"].replace("$sha256", "([a-fA-F0-9]{64})").replace("$basename", re.escape(basename))
    found = re.findall(pattern, sums, re.MULTILINE)
    if found != [digest]:
        fail(f"autoupdate finds {found} for {basename} in {sums_url}, the zip's checksum is {digest}")
    print(f"autoupdate {version}: {url} with its checksum from {sums_url}")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: scoop_checkver_check.py DIST VERSION")
    dist, version = Path(sys.argv[1]), sys.argv[2]
    manifest = json.loads((dist / "kavri.json").read_text(encoding="utf-8"))
    url = manifest["architecture"]["64bit"]["url"]
    listing = url.rsplit("/", 2)[0] + "/"
    work = Path(tempfile.mkdtemp())
    # nginx's workers may run as another user.
    os.chmod(work, 0o755)
    site = Site(work, listing)
    try:
        for name in os.listdir(dist):
            if (dist / name).is_file():
                shutil.copy(dist / name, site.folder(version) / name)
        site.start()
        got = checkver(manifest, site)
        if got != version:
            fail(f"checkver finds {got!r} with {version} published alone")
        print(f"checkver: {got} on {listing} with {version} alone")

        # Two newer releases, the higher first in the order of names.
        major = int(version.split(".")[0])
        lower, higher = f"{major + 1}.9.0", f"{major + 1}.10.0"
        zip_of = url.rsplit("/", 1)[1]
        for newer in (lower, higher):
            folder = site.folder(newer)
            name = zip_of.replace(version, newer)
            shutil.copy(dist / zip_of, folder / name)
            (folder / "SHA256SUMS").write_text(f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}\n")
        got = checkver(manifest, site)
        if got != higher:
            fail(f"checkver finds {got!r} with {lower} and {higher} published")
        print(f"checkver: {got} on {listing} with {version}, {lower} and {higher}")
        autoupdate(manifest, higher, site)
        autoupdate(manifest, version, site)
    finally:
        site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
