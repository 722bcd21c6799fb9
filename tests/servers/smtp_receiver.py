#!/usr/bin/python3
"""A mail server on 127.0.0.1 for the e-mail notification tests (aiosmtpd).

Listens on a free port, prints "PORT <n>", with --tls "CERT <path>", then
"READY", and serves until it is killed. Each message it takes is saved in
FOLDER as <n>.eml: "X-Envelope-From:" and one "X-Envelope-To:" per
recipient, then the message as received. Every login it is given (whether it
accepts it or not) is added to FOLDER/logins as "user:password" lines.

    --tls         offer STARTTLS with a certificate for 127.0.0.1 made in FOLDER;
                  logins only after it
    --plain-auth  offer AUTH without TLS (a client must not use it)
    --user U:P    the login that is accepted (any other is refused)
"""

import argparse
import asyncio
import os
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Saver:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        lines = ["X-Envelope-From: " + envelope.mail_from]
        lines += ["X-Envelope-To: " + r for r in envelope.rcpt_tos]
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode()
        path = os.path.join(self.folder, "%d.eml" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode() + data)
        os.rename(path + ".part", path)
        return "250 OK"


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--plain-auth", action="store_true")
    parser.add_argument("--user", default="")
    args = parser.parse_args()

    def authenticate(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode(errors="replace") if auth_data.login else ""
        password = auth_data.password.decode(errors="replace") if auth_data.password else ""
        with open(os.path.join(args.folder, "logins"), "a") as f:
            f.write(login + ":" + password + "\n")
        if (login + ":" + password) == args.user:
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    context = None
    cert = None
    if args.tls:
        cert, key = make_certificate(args.folder)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)

    handler = Saver(args.folder)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def protocol():
        return SMTP(handler, hostname="receiver.test", tls_context=context, require_starttls=False,
                    authenticator=authenticate, auth_require_tls=not args.plain_auth,
                    auth_required=bool(args.user), loop=loop)

    server = loop.run_until_complete(loop.create_server(protocol, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1])
    if cert:
        print("CERT " + cert)
    print("READY", flush=True)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
