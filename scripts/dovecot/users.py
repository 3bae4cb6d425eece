"""Test users of the private Dovecot, and the env files that tell tests how to reach it.

    users.py passwd DIR               writes DIR/passwd (SHA512-CRYPT hashes)
    users.py env DIR IMAP_PORT IMAPS_PORT   writes DIR/env and DIR/env.json
"""
import json
import shlex
import subprocess
import sys

# name, address, password. bob's password holds blanks, quotes and a backslash; carol's is not
# ASCII, so LOGIN needs a literal (or AUTHENTICATE PLAIN).
USERS = [
    ("alice", "alice@example.test", "alice-Secret-1"),
    ("bob", "bob@example.test", "p a\"s\\s w'd"),
    ("carol", "carol@example.test", "p\u00e4ssw\u00f6rd \u2603"),
    ("bulk", "bulk@example.test", "bulk-pass-9"),
    ("empty", "empty@example.test", "empty-pass-7"),
]


def write_passwd(dir_):
    lines = []
    for _, email, password in USERS:
        # These are published test passwords; -p on the command line is fine for them.
        hashed = subprocess.run(
            ["doveadm", "-c", "/dev/null", "pw", "-s", "SHA512-CRYPT", "-p", password],
            check=True, capture_output=True, text=True).stdout.strip()
        lines.append(f"{email}:{hashed}::::::\n")
    with open(f"{dir_}/passwd", "w") as f:
        f.writelines(lines)


def write_env(dir_, imap_port, imaps_port):
    env = {
        "IMAP_HOST": "127.0.0.1",
        "IMAP_HOSTNAME": "localhost",
        # Listens there too, but the certificate does not name it: for host-name checks.
        "IMAP_MISMATCH_HOST": "127.0.0.2",
        "IMAP_PORT": str(imap_port),
        "IMAPS_PORT": str(imaps_port),
        "SSL_CERT_FILE": f"{dir_}/ca.pem",
        "DOVECOT_DIR": dir_,
        "DOVECOT_CONF": f"{dir_}/dovecot.conf",
        "USERS": " ".join(u[1] for u in USERS),
    }
    for name, email, password in USERS:
        env[f"USER_{name.upper()}"] = email
        env[f"PASS_{name.upper()}"] = password
    with open(f"{dir_}/env", "w") as f:
        for key, value in env.items():
            f.write(f"export {key}={shlex.quote(value)}\n")
    doc = {k: v for k, v in env.items() if not k.startswith(("USER_", "PASS_"))}
    doc["IMAP_PORT"] = imap_port
    doc["IMAPS_PORT"] = imaps_port
    doc["users"] = [{"name": n, "email": e, "password": p} for n, e, p in USERS]
    with open(f"{dir_}/env.json", "w") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "passwd":
        write_passwd(sys.argv[2])
    elif sys.argv[1] == "env":
        write_env(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(f"users.py: unknown command {sys.argv[1]}")
