#!/usr/bin/env python3
"""An RFC 3161 timestamp server on loopback for the signing tests: answers each POSTed
TimeStampReq with `openssl ts -reply`, signed by the TSA certificate in KEY_DIR (tsa.pem,
tsa.key, chain ca.pem, configuration tsa.cnf). Prints its port, then serves until killed.
Usage: timestamp_server.py KEY_DIR"""
import http.server
import os
import subprocess
import sys
import tempfile

keys = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "query"), "wb") as f:
                f.write(query)
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", os.path.join(work, "query"),
                 "-signer", "tsa.pem", "-inkey", "tsa.key", "-chain", "ca.pem", "-out", os.path.join(work, "reply")],
                cwd=keys, capture_output=True)
            if made.returncode != 0:
                self.send_error(500, made.stderr.decode(errors="replace")[:200])
                return
            with open(os.path.join(work, "reply"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
