#!/usr/bin/env python3
"""A time-stamping authority (RFC 3161) on loopback, for the release checks.

Usage: tsa.py KEYS_DIR TIME READY

Answers each POST of a timestamp query (application/timestamp-query) with
the reply of `openssl ts -reply`, signed with KEYS_DIR/tsa.pem and tsa.key
(KEYS_DIR/tsa-ca.pem, the authority's CA, goes along). The authority's clock
stands still at TIME (seconds since 1970, through faketime), and each
token's serial number is drawn from the query: equal queries get equal
tokens, so two builds of the same files come out byte for byte the same.
Listens on 127.0.0.1 at a free port, which it writes to the file (or FIFO)
READY once it accepts connections, and serves until it is stopped.
"""

import hashlib
import http.server
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CONFIG = """\
[ tsa ]
default_tsa = authority

[ authority ]
serial = {dir}/serial
signer_cert = {keys}/tsa.pem
certs = {keys}/tsa-ca.pem
signer_key = {keys}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class Authority(http.server.BaseHTTPRequestHandler):
    keys, when, work = None, None, None

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        work = Path(self.work)
        (work / "query.tsq").write_bytes(query)
        (work / "serial").write_text(hashlib.sha256(query).hexdigest()[:16] + "\n")
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.when))
        result = subprocess.run(
            ["faketime", "-f", stamp, "openssl", "ts", "-reply", "-config", str(work / "tsa.cnf"),
             "-queryfile", str(work / "query.tsq"), "-out", str(work / "reply.tsr")],
            env={**os.environ, "TZ": "UTC"},
            capture_output=True,
        )
        if result.returncode != 0:
            sys.stderr.write(result.stderr.decode(errors="replace"))
            self.send_error(500, "openssl ts -reply failed")
            return
        reply = (work / "reply.tsr").read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: tsa.py KEYS_DIR TIME READY")
    keys, when, ready = Path(sys.argv[1]).resolve(), int(sys.argv[2]), sys.argv[3]
    with tempfile.TemporaryDirectory() as work:
        Path(work, "tsa.cnf").write_text(CONFIG.format(dir=work, keys=keys))
        Authority.keys, Authority.when, Authority.work = keys, when, work
        server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
        with open(ready, "w") as out:
            out.write(f"{server.server_address[1]}\n")
        server.serve_forever()


if __name__ == "__main__":
    main()
