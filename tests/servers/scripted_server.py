#!/usr/bin/env python3
"""Scripted HTTP(S) server and forward proxy for the network tests.

Listens on 127.0.0.1 on a free port and prints, one per line:
    PORT <n>
    CERT <path>      (with --https: the self-signed certificate to trust)
    READY
then serves until it is killed. Python standard library only.

Server routes (any method):
    /echo...                 the request as received: request line, headers, blank line, body
    /redirect/<n>            302 to /redirect/<n-1>; /redirect/0 answers "end of chain"
    /loop                    302 to itself
    /location...?to=U&status=N  status N (default 302) with "Location: U"
    /set-cookie?c=V&c=W&to=U one Set-Cookie header per c; 302 to U when given, else 200
    /empty                   200 with Content-Length 0
    /chunked                 chunked body without Content-Length
    /big5, /utf8             a Chinese page in Big5, in UTF-8
    /hang                    reads the request and never answers
    /drop                    reads the request and closes the connection without answer
    /big-headers             more than 2048 bytes of headers, with a Set-Cookie
    /hits?path=P             how many requests P has had
    /sized?bytes=N&chunked=1&c=V&tag=T
                             a body of N bytes "x", announced by Content-Length or,
                             with chunked, sent chunked without one; one Set-Cookie
                             per c; a tag counts the bodies sent to the end
    /finished?tag=T          how many /sized bodies with that tag were sent to the end
    anything else            404 with the request line as body
Every response carries "X-Connection: <number of the TCP connection>".

With --proxy: a forward proxy instead. Absolute-URI requests are forwarded,
CONNECT opens a tunnel; with --auth user:password each needs that Basic
Proxy-Authorization (else 407). GET /proxy-log lists what went through.
"""

import argparse
import base64
import http.client
import http.server
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
hits = {}
finished = {}
slow_now = 0
slow_most = 0
connection_count = 0
proxy_log = []

BIG5_TEXT = "繁體中文網頁：軟體與網路，歡迎光臨。"
UTF8_TEXT = "中文网页：软件与网络，欢迎光临。"


def next_connection():
    global connection_count
    with lock:
        connection_count += 1
        return connection_count


class Quiet:
    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this each
        # response on a kept-alive connection waits for a delayed ACK.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass


class ServerHandler(Quiet, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection_id = next_connection()

    def do_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        with lock:
            hits[path] = hits.get(path, 0) + 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""

        if path.startswith("/echo"):
            lines = [self.requestline] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
            text = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
            return self.reply(200, text, [("Content-Type", "text/plain")])
        if path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            if n <= 0:
                return self.reply(200, b"end of chain")
            return self.reply(302, b"moved", [("Location", "/redirect/%d" % (n - 1))])
        if path == "/loop":
            return self.reply(302, b"again", [("Location", "/loop")])
        if path.startswith("/location"):
            status = int(query.get("status", ["302"])[0])
            return self.reply(status, b"see location", [("Location", query.get("to", [""])[0])])
        if path == "/set-cookie":
            headers = [("Set-Cookie", c) for c in query.get("c", [])]
            if "to" in query:
                return self.reply(302, b"cookies and away", headers + [("Location", query["to"][0])])
            return self.reply(200, b"cookies", headers)
        if path == "/empty":
            return self.reply(200, b"")
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("X-Connection", str(self.connection_id))
            self.end_headers()
            for i in range(200):
                chunk = ("chunk %03d " % i).encode() * 20
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/big5":
            page = "<html><body>%s</body></html>" % BIG5_TEXT
            return self.reply(200, page.encode("big5"), [("Content-Type", "text/html; charset=big5")])
        if path == "/utf8":
            page = "<html><body>%s</body></html>" % UTF8_TEXT
            return self.reply(200, page.encode("utf-8"), [("Content-Type", "text/html; charset=utf-8")])
        if path == "/hang":
            while True:
                time.sleep(3600)
        if path == "/drop":
            self.close_connection = True
            return
        if path == "/big-headers":
            headers = [("X-Filler-%02d" % i, "x" * 60) for i in range(40)]
            headers.append(("Set-Cookie", "big=1; path=/"))
            return self.reply(200, b"big headers", headers)
        if path == "/sized":
            return self.sized_body(int(query.get("bytes", ["0"])[0]), "chunked" in query, query.get("c", []),
                                   query.get("tag", [""])[0])
        if path == "/finished":
            with lock:
                count = finished.get(query.get("tag", [""])[0], 0)
            return self.reply(200, str(count).encode())
        if path == "/slow":
            # Answers after ms milliseconds; counts how many wait at once.
            global slow_now, slow_most
            with lock:
                slow_now += 1
                slow_most = max(slow_most, slow_now)
            time.sleep(int(query.get("ms", ["200"])[0]) / 1000.0)
            with lock:
                slow_now -= 1
            return self.reply(200, ("slow %s" % query.get("id", [""])[0]).encode())
        if path == "/slow-most":
            with lock:
                most = slow_most
                if "reset" in query:
                    slow_most = 0
            return self.reply(200, str(most).encode())
        if path == "/hits":
            with lock:
                count = hits.get(query.get("path", [""])[0], 0)
            return self.reply(200, str(count).encode())
        return self.reply(404, self.requestline.encode("latin-1"))

    def sized_body(self, size, chunked, cookies, tag):
        self.send_response(200)
        for c in cookies:
            self.send_header("Set-Cookie", c)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.send_header("X-Connection", str(self.connection_id))
        self.end_headers()
        if self.command == "HEAD":
            return
        block = b"x" * 65536
        sent = 0
        try:
            while sent < size:
                piece = block[:min(len(block), size - sent)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            # The client gave up reading.
            self.close_connection = True
            return
        if tag:
            with lock:
                finished[tag] = finished.get(tag, 0) + 1

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("X-Connection", str(self.connection_id))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_any


class ProxyHandler(Quiet, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    credentials = None

    def authorized(self):
        if self.credentials is None:
            return True
        expected = "Basic " + base64.b64encode(self.credentials.encode()).decode()
        if self.headers.get("Proxy-Authorization") == expected:
            return True
        with lock:
            proxy_log.append("DENIED %s %s" % (self.command, self.path))
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="test"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_CONNECT(self):
        if not self.authorized():
            return
        with lock:
            proxy_log.append("CONNECT %s" % self.path)
        host, port = self.path.rsplit(":", 1)
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def do_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if not self.path.startswith("http://"):
            with lock:
                text = "\n".join(proxy_log).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
            return
        if not self.authorized():
            return
        with lock:
            proxy_log.append("%s %s" % (self.command, self.path))
        url = urllib.parse.urlsplit(self.path)
        headers = {k: v for k, v in self.headers.items() if not k.lower().startswith("proxy-")}
        target = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=10)
        target.request(self.command, url.path + ("?" + url.query if url.query else ""), body=body or None, headers=headers)
        response = target.getresponse()
        data = response.read()
        self.send_response(response.status, response.reason)
        for name, value in response.getheaders():
            if name.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        target.close()

    do_GET = do_POST = do_HEAD = do_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # rejects the certificate troubles nobody else.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--https", metavar="DIR", help="serve TLS with a certificate made in DIR")
    parser.add_argument("--proxy", action="store_true", help="be a forward proxy")
    parser.add_argument("--auth", metavar="USER:PASSWORD", help="proxy credentials to require")
    args = parser.parse_args()

    handler = ProxyHandler if args.proxy else ServerHandler
    if args.auth:
        ProxyHandler.credentials = args.auth
    server = Server(("127.0.0.1", 0), handler)
    print("PORT %d" % server.server_address[1])
    if args.https:
        cert, key = make_certificate(args.https)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.tls = context
        print("CERT %s" % cert)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
