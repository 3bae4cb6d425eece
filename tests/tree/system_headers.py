#!/usr/bin/env python3
"""Fails when a source outside the platform seams includes a system header.

Every call that differs between Windows and Linux goes through a seam: one header with a
linux.* and a windows.* implementation file (wkg.* for the GTK side of the window system). Any
other file of the engine, the shell, the framework or the shared rules that includes a POSIX or
Windows header has slipped past its seam; this names each one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
FOLDERS = ["backend/src", "shell/src", "framework/src", "framework/include", "common/include"]
SYSTEM = re.compile(
    r"^\s*#\s*include\s*<("
    r"unistd|fcntl|poll|dirent|signal|spawn|netdb|pwd|grp|termios|dlfcn|pthread|malloc|"
    r"sched|semaphore|glob|fnmatch|libgen|utime|syslog|strings|"
    r"sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_]+|"
    r"windows|winsock2|ws2tcpip|io|direct|shlobj|shellapi|processthreadsapi|gtk/gtk|gdk/[a-z_]+"
    r")\.h>")
SEAM = re.compile(r"^(linux|windows|wkg)\.")


def offenders():
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in {".cpp", ".hpp", ".h", ".inc"} or SEAM.match(path.name):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                if SYSTEM.match(line):
                    yield f"{path.relative_to(ROOT)}:{number}: {line.strip()}"


found = list(offenders())
for line in found:
    print(line)
if found:
    print(f"{len(found)} system header(s) included outside a platform seam", file=sys.stderr)
    sys.exit(1)
print("every system header is included behind a platform seam")
