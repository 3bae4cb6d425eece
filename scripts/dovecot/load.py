#!/usr/bin/python3
"""Fills the private Dovecot's users with real-world messages from Debian packages.

    load.py DIR --set fixed|bulk [--user EMAIL] [--copies N]

Messages go in over IMAP (MULTI)APPEND with an explicit INTERNALDATE, with LITERAL+. Every
file is used as the package ships it, except that an mbox "From " line in front is dropped,
files holding several mbox messages are split, and line ends become CRLF. DIR/manifest.json
records, per user and folder, each message's source file, INTERNALDATE and size.

The fixed set (tens of messages, known dates) goes to alice, bob and carol; the bulk set (the
jwz corpus, about 2,400 messages, --copies times over) goes to bulk@example.test.
"""
import argparse
import datetime as dt
import email.utils
import glob
import json
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import users  # noqa: E402

ENMIME = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata"
PYEMAIL = "/usr/lib/python3.11/test/test_email/data"
EXPLODE = "/usr/share/doc/libmime-explode-perl/examples/testmsgs"
FLUFL = "/usr/lib/python3/dist-packages/flufl/bounce/tests/data"
MAILMAN = "/usr/lib/python3/dist-packages/mailman"
JWZ = "/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham"
UTC = dt.timezone.utc


def at(y, m, d, hh=12, mm=0, ss=0):
    return dt.datetime(y, m, d, hh, mm, ss, tzinfo=UTC)


# (folder, [(file, INTERNALDATE or None)]). None: the next date of a steady sequence (every
# second day from 2020-01-06, 12:00 UTC). Work/Projects holds messages at the edges of days
# for date-range tests.
FIXED = [
    ("INBOX", [(f"{ENMIME}/mail/{n}.raw", None) for n in (
        "attachment", "attachment-application", "attachment-octet", "html-mime-inline",
        "mime-mixed", "mime-alternative", "mime-signed", "quoted-printable", "qp-utf8-header",
        "non-mime", "other-parts", "inlinemultipart")]),
    ("Sent", [(f"{PYEMAIL}/msg_0{i}.txt", None) for i in range(1, 6)]),
    ("Drafts", []),
    ("Work", [(f"{EXPLODE}/{n}.msg", None) for n in (
        "simple", "multi-simple", "multi-nested", "german", "uu-zeegee", "multi-2gifs")]),
    ("Work/Projects", [
        (f"{FLUFL}/dsn_01.txt", at(2021, 5, 31, 23, 59, 59)),
        (f"{FLUFL}/dsn_02.txt", at(2021, 6, 1, 0, 0, 1)),
        (f"{FLUFL}/dsn_03.txt", at(2021, 6, 1, 23, 59, 59)),
        (f"{FLUFL}/dsn_04.txt", at(2021, 6, 2, 0, 0, 0)),
    ]),
    ("Work/Projects/2023", [(f"{MAILMAN}/handlers/tests/data/{n}.eml", None) for n in (
        "msg_rfc822", "html_non_ascii", "c_a_non_ascii")]),
    ("\u00c9v\u00e9nements \u00e9t\u00e9", [(f"{PYEMAIL}/msg_{i}.txt", None) for i in (13, 20, 35)]),
    ("\u65e5\u672c\u8a9e/\u53d7\u4fe1", [(f"{MAILMAN}/runners/tests/data/ascii_in_utf7.eml", None),
                                          (f"{EXPLODE}/russian.msg", None)]),
    ("Dots.In.Name", [(f"{PYEMAIL}/msg_{i}.txt", None) for i in (10, 11)]),
    ("[Gmail]/All Mail", [(f"{ENMIME}/mail/{n}.raw", None) for n in (
        "attachment", "mime-mixed", "html-only-inline", "ctype-bug")]
        + [(f"{PYEMAIL}/msg_0{i}.txt", None) for i in (1, 2)]),
    ("[Gmail]/Sent Mail", [(f"{PYEMAIL}/msg_0{i}.txt", None) for i in (1, 2)]),
    ("Broken", [(f, None) for f in sorted(glob.glob(f"{ENMIME}/low-quality/*.raw"))]
        + [(f"{ENMIME}/mail/header-only.raw", None)]),
]


def modified_utf7(name):
    """RFC 3501 5.1.3 mailbox name encoding."""
    out, run = [], []

    def flush():
        if run:
            b = "".join(run).encode("utf-16-be")
            import base64
            out.append("&" + base64.b64encode(b).decode().rstrip("=").replace("/", ",") + "-")
            run.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7e:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            run.append(ch)
    flush()
    return "".join(out)


def split_messages(data):
    """A file's messages: an mbox "From " line in front is dropped; mbox files are split."""
    data = data.replace(b"\r\n", b"\n")
    if not data.startswith(b"From "):
        return [data]
    parts, cur = [], []
    for line in data.split(b"\n"):
        if line.startswith(b"From ") and (not cur or cur[-1] == b""):
            if cur:
                parts.append(b"\n".join(cur))
            cur = []
            continue
        cur.append(line)
    if cur:
        parts.append(b"\n".join(cur))
    return [p for p in parts if p.strip()]


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def imap_quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def imap_date(d):
    return d.strftime('"%d-%b-%Y %H:%M:%S +0000"')


class Client:
    """Just enough IMAP to log in, create folders and pipeline APPENDs (plain port, loopback)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.buf = b""
        self.tag = 0
        self.readline()

    def readline(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("server closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def send(self, parts):
        """Sends one command (parts joined; bytes parts are sent as LITERAL+); returns its tag."""
        self.tag += 1
        tag = f"L{self.tag}"
        out = [tag.encode()]
        for p in parts:
            if isinstance(p, bytes):
                out.append(b" {%d+}\r\n" % len(p) + p)
            else:
                out.append(b" " + p.encode())
        self.sock.sendall(b"".join(out) + b"\r\n")
        return tag

    def wait(self, tags):
        pending = set(tags)
        while pending:
            line = self.readline()
            tag, _, rest = line.partition(b" ")
            if tag.decode() in pending:
                if not rest.startswith(b"OK"):
                    raise RuntimeError(f"{line.decode(errors='replace')}")
                pending.discard(tag.decode())

    def login(self, user, password):
        self.wait([self.send(["LOGIN", imap_quote(user), password.encode()])])


def fixed_folders():
    n = 0
    result = []
    for folder, items in FIXED:
        msgs = []
        for path, date in items:
            with open(path, "rb") as f:
                for msg in split_messages(f.read()):
                    if date is None:
                        d = at(2020, 1, 6) + dt.timedelta(days=2 * n)
                        n += 1
                    else:
                        d = date
                    msgs.append((path, d, crlf(msg)))
        result.append((folder, msgs))
    return result


def bulk_folders(copies):
    msgs = []
    fallback = at(2002, 1, 1)
    for path in sorted(glob.glob(f"{JWZ}/*.eml")):
        with open(path, "rb") as f:
            data = f.read()
        for msg in split_messages(data):
            d = fallback
            head = msg.split(b"\n\n", 1)[0].decode("latin-1")
            for line in head.split("\n"):
                if line.lower().startswith("date:"):
                    try:
                        d = email.utils.parsedate_to_datetime(line[5:].strip()).astimezone(UTC)
                    except (TypeError, ValueError, IndexError):
                        pass
                    break
            msgs.append((path, d, crlf(msg)))
    return [("INBOX", msgs * copies)]


def load(port, email_, password, folders):
    c = Client(port)
    c.login(email_, password)
    manifest = {}
    for folder, msgs in folders:
        wire = imap_quote(modified_utf7(folder))
        if folder != "INBOX":
            c.wait([c.send(["CREATE", wire])])
        # MULTIAPPEND: one transaction per batch, much faster than one per message.
        for at in range(0, len(msgs), 500):
            parts = ["APPEND", wire]
            for _, d, data in msgs[at:at + 500]:
                parts += ["(\\Seen)", imap_date(d), data]
            c.wait([c.send(parts)])
        manifest[folder] = [{"source": p, "internaldate": d.isoformat(), "size": len(data)}
                            for p, d, data in msgs]
    c.wait([c.send(["LOGOUT"])])
    return manifest


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--set", default="fixed")
    ap.add_argument("--user", action="append")
    ap.add_argument("--copies", type=int, default=1)
    args = ap.parse_args()
    with open(f"{args.dir}/env.json") as f:
        env = json.load(f)
    passwords = {u["email"]: u["password"] for u in env["users"]}
    mpath = f"{args.dir}/manifest.json"
    manifest = json.load(open(mpath)) if os.path.exists(mpath) else {}
    for which in args.set.split(","):
        if which == "fixed":
            folders = fixed_folders()
            targets = args.user or [u[1] for u in users.USERS if u[0] in ("alice", "bob", "carol")]
        elif which == "bulk":
            folders = bulk_folders(args.copies)
            targets = args.user or ["bulk@example.test"]
        else:
            sys.exit(f"load.py: unknown set {which}")
        for user in targets:
            manifest[user] = load(env["IMAP_PORT"], user, passwords[user], folders)
    with open(mpath + ".tmp", "w") as f:
        json.dump(manifest, f, indent=1, ensure_ascii=False)
    os.replace(mpath + ".tmp", mpath)


if __name__ == "__main__":
    main()
