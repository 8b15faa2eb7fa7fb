#!/usr/bin/env python3
"""A stand-in for grammalecte-server, named as the ServerProgram by the tests
that count the requests a front end keeps in flight to its private server.

Takes the server's arguments (-ht HOST -p PORT, and -mp N, which it leaves),
passes every request on to the real server at $QUILL_UPSTREAM, and writes to
the file $QUILL_MOST the most checking requests it held at once.
"""
import http.server
import os
import sys
import threading
import urllib.error
import urllib.request

arguments = sys.argv[1:]
host = arguments[arguments.index("-ht") + 1]
port = int(arguments[arguments.index("-p") + 1])
upstream = os.environ["QUILL_UPSTREAM"]
most_file = os.environ["QUILL_MOST"]

lock = threading.Lock()
held = {"now": 0, "most": 0}


def count(step):
    with lock:
        held["now"] += step
        if held["now"] > held["most"]:
            held["most"] = held["now"]
            with open(most_file, "w") as out:
                out.write(str(held["most"]))


class Forwarder(http.server.BaseHTTPRequestHandler):
    def forward(self, body):
        checking = self.path.startswith("/gc_text/")
        if checking:
            count(1)
        try:
            request = urllib.request.Request(upstream + self.path, data=body, method=self.command)
            if "Content-Type" in self.headers:
                request.add_header("Content-Type", self.headers["Content-Type"])
            try:
                with urllib.request.urlopen(request, timeout=120) as answer:
                    status, data = answer.status, answer.read()
                    kind = answer.headers.get("Content-Type", "application/json")
            except urllib.error.HTTPError as error:
                status, data, kind = error.code, error.read(), "text/plain"
        finally:
            if checking:
                count(-1)
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.forward(None)

    def do_POST(self):
        self.forward(self.rfile.read(int(self.headers.get("Content-Length", 0))))

    def log_message(self, *arguments):
        pass


server = http.server.ThreadingHTTPServer((host, port), Forwarder)
server.daemon_threads = True
server.serve_forever()
