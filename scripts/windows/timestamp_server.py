#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on 127.0.0.1 for testing signed programs: answers each POSTed
time-stamp query with `openssl ts -reply`, signed with DIR/tsa.crt and DIR/tsa.key (made by
test-certificates). Stops by itself after MAX_SECONDS.

Usage: timestamp_server.py DIR PORT MAX_SECONDS
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

MAX_QUERY = 64 * 1024

CONFIG = """
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {dir}/tsa.serial
signer_cert = {dir}/tsa.crt
certs = {dir}/ca.crt
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def main():
    folder, port, max_seconds = os.path.abspath(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    config = os.path.join(folder, "tsa.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.format(dir=folder))
    serial = os.path.join(folder, "tsa.serial")
    if not os.path.exists(serial):
        with open(serial, "w") as f:
            f.write("01\n")
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length <= 0 or length > MAX_QUERY:
                self.send_error(400, "bad query length")
                return
            query = self.rfile.read(length)
            with lock, tempfile.TemporaryDirectory() as tmp:
                q, r = os.path.join(tmp, "q.tsq"), os.path.join(tmp, "r.tsr")
                with open(q, "wb") as f:
                    f.write(query)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", config,
                                       "-queryfile", q, "-out", r],
                                      capture_output=True, timeout=30)
                if done.returncode != 0:
                    sys.stderr.write(done.stderr.decode(errors="replace"))
                    self.send_error(500, "cannot stamp")
                    return
                with open(r, "rb") as f:
                    reply = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Timer(max_seconds, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
