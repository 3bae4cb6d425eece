#!/usr/bin/python3
"""Two folders for the benchmark's memory table, in a private Dovecot (scripts/dovecot):

    bench/attachment.py DIR [--user EMAIL] [--mib 40]

"Plain" holds one short message; "Attachment" holds the same message and one more that carries
a single attachment of --mib MiB (incompressible bytes, base64 on the wire), so the difference
between backups of the two folders is what that one attachment costs. Prints the attachment's
size in bytes and the big message's size on the wire.
"""
import argparse
import base64
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                                "dovecot"))
import load  # noqa: E402

HEAD = (b"From: Bench Sender <sender@example.test>\r\n"
        b"To: bulk@example.test\r\n"
        b"Date: Mon, 06 Jan 2020 12:00:00 +0000\r\n"
        b"Message-ID: <%s@bench.example.test>\r\n"
        b"Subject: %s\r\n"
        b"MIME-Version: 1.0\r\n")
TEXT = b"The figures are attached.\r\n"


def plain_message():
    return (HEAD % (b"plain", b"Figures") + b"Content-Type: text/plain; charset=us-ascii\r\n\r\n"
            + TEXT)


def attachment_message(size):
    # Fixed seed: every run saves the same bytes; random bytes stand for the zip or photo a big
    # attachment usually is, which no writer can shrink.
    data = random.Random(40).randbytes(size)
    encoded = base64.encodebytes(data).replace(b"\n", b"\r\n")
    return (HEAD % (b"attachment", b"Figures, with the archive")
            + b'Content-Type: multipart/mixed; boundary="bench-boundary"\r\n\r\n'
            + b"--bench-boundary\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + TEXT
            + b"--bench-boundary\r\nContent-Type: application/octet-stream\r\n"
            + b'Content-Disposition: attachment; filename="archive.bin"\r\n'
            + b"Content-Transfer-Encoding: base64\r\n\r\n" + encoded
            + b"--bench-boundary--\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--user", default="bulk@example.test")
    ap.add_argument("--mib", type=int, default=40)
    args = ap.parse_args()
    with open(f"{args.dir}/env.json") as f:
        env = json.load(f)
    password = {u["email"]: u["password"] for u in env["users"]}[args.user]
    size = args.mib * 1024 * 1024
    plain, big = plain_message(), attachment_message(size)
    date = load.imap_date(load.at(2020, 1, 6))
    c = load.Client(env["IMAP_PORT"])
    c.login(args.user, password)
    for folder, msgs in (("Plain", [plain]), ("Attachment", [plain, big])):
        c.wait([c.send(["CREATE", load.imap_quote(folder)])])
        for m in msgs:
            c.wait([c.send(["APPEND", load.imap_quote(folder), "(\\Seen)", date, m])])
    c.wait([c.send(["LOGOUT"])])
    print(size, len(big))


if __name__ == "__main__":
    main()
