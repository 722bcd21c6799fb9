#!/usr/bin/env python3
"""A plain HTTP proxy on 127.0.0.1 for the proxy tests: it serves GET requests
in absolute form (http://host:port/path), sends them on to 127.0.0.1 at the
same port whatever the host (so a made-up host name reaches a local server),
and logs each request's address. It can ask for proxy credentials.

Prints "PORT <n>" and "READY", then serves until killed. GET /__log on the
proxy itself gives the logged addresses, one per line.
"""

import argparse
import base64
import http.client
import http.server
import socketserver
import sys
import threading
import urllib.parse

lock = threading.Lock()
log = []
options = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/__log":
            with lock:
                body = "".join(line + "\n" for line in log).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if options.user:
            expected = "Basic " + base64.b64encode(("%s:%s" % (options.user, options.password)).encode()).decode()
            if self.headers.get("Proxy-Authorization") != expected:
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="test"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        parts = urllib.parse.urlsplit(self.path)
        if parts.scheme != "http" or not parts.port:
            self.send_response(400)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with lock:
            log.append(self.path)
        target = parts.path + ("?" + parts.query if parts.query else "")
        try:
            connection = http.client.HTTPConnection("127.0.0.1", parts.port, timeout=30)
            connection.request("GET", target, headers={"Host": parts.netloc})
            reply = connection.getresponse()
            body = reply.read()
        except OSError:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(reply.status)
        for name, value in reply.getheaders():
            if name.lower() not in ("content-length", "connection", "transfer-encoding"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1])
    print("READY")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
