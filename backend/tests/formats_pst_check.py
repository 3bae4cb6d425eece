#!/usr/bin/python3
"""Reads PST files with readers nobody here wrote (libpff's pffinfo, pffexport and pypff;
readpst and lspst) and compares what they find with the source messages, parsed with
Python's own email package.

  formats_pst_check.py verify PST MANIFEST   MANIFEST: {"messages": [{"folder", "source"}],
                                              "empty_folders": [...]}
  formats_pst_check.py list PST              one line per message: folder TAB subject
                                              (and one per empty folder: folder TAB)
  formats_pst_check.py list-open PST         the same for a file still being written
Every command also checks the folder tree: no folder twice among its siblings, the same
folders and message counts for pypff (which follows the hierarchy tables), pffexport and
readpst (which follows the nodes' parents), and hierarchy tables whose rows match the folders
they list.
Exit status 0 when everything matches; the differences are printed otherwise."""
import email
import email.policy
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

import pypff

problems = []


def problem(text):
    problems.append(text)


def run(args):
    p = subprocess.run(args, capture_output=True)
    out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        problem(f"{args[0]} failed ({p.returncode}): {out[-2000:]}")
    return out


def norm(text):
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    lines = [line.rstrip() for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n")]
    return "\n".join(lines).strip()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def btree(d, ib, pages):
    """The leaf entries of the B-tree whose root page is at `ib`; `pages` gets every page's
    offset."""
    page = d[ib:ib + 512]
    pages.append(ib)
    count, size, level = page[488], page[490], page[491]
    out = []
    for i in range(count):
        e = page[i * size:(i + 1) * size]
        if level:
            out += btree(d, struct.unpack_from("<Q", e, 16)[0], pages)
        else:
            out.append(e)
    return out


def roots(d):
    """The node and block B-trees' root pages, from the header."""
    return struct.unpack_from("<Q", d, 224)[0], struct.unpack_from("<Q", d, 240)[0]


def check_maps(path, finished):
    """The allocation maps against what the B-trees use: no two blocks or pages overlap, none
    lies in space the maps call free, and a finished file has no allocated space left unused.
    No reader checks this; the program people open PST files with relies on it."""
    d = open(path, "rb").read()
    eof, = struct.unpack_from("<Q", d, 184)
    free, = struct.unpack_from("<Q", d, 200)
    nbt, bbt = roots(d)
    region = 496 * 8 * 64
    if len(d) != eof or (eof - 0x4400) % region:
        problem(f"file size {len(d)}, header says {eof}")
        return
    used = set()

    def mark(ib, size, what):
        for u in range(ib, ib + size, 64):
            if u in used:
                problem(f"{what} at {ib:#x} overlaps")
                return
            used.add(u)

    regions = (eof - 0x4400) // region
    for r in range(regions):
        mark(0x4400 + r * region, 1024 if r % 8 == 0 else 512, "map page")

    pages = []
    btree(d, nbt, pages)
    blocks = [struct.unpack_from("<QQH", e, 0) for e in btree(d, bbt, pages)]
    for ib in pages:
        mark(ib, 512, "B-tree page")
    for bid, ib, size in blocks:
        mark(ib, (size + 16 + 63) // 64 * 64, f"block {bid:#x}")
    allocated = set()
    for r in range(regions):
        base = 0x4400 + r * region
        bits = d[base:base + 496]
        for i in range(496 * 8):
            if bits[i // 8] & (0x80 >> (i % 8)):
                allocated.add(base + i * 64)
    if used - allocated:
        problem(f"{len(used - allocated)} units in use are free in the maps")
    if finished and allocated - used:
        problem(f"{len(allocated - used)} units allocated and unused")
    if free != regions * region - len(allocated) * 64:
        problem("the header's free space does not match the maps")


class Nodes:
    """The nodes of an unencrypted Unicode PST, read from its B-trees: enough to read the
    tables that no reader here shows."""

    def __init__(self, path):
        self.d = open(path, "rb").read()
        nbt, bbt = roots(self.d)
        self.nodes = {}  # nid -> (data bid, subnode bid, parent nid)
        for e in btree(self.d, nbt, []):
            nid, data, sub, parent = struct.unpack_from("<QQQI", e, 0)
            self.nodes[nid & 0xFFFFFFFF] = (data, sub, parent)
        self.blocks = {}  # bid -> (offset, size)
        for e in btree(self.d, bbt, []):
            bid, ib, cb = struct.unpack_from("<QQH", e, 0)
            self.blocks[bid & ~1] = (ib, cb)

    def block(self, bid):
        ib, cb = self.blocks[bid & ~1]
        return self.d[ib:ib + cb]

    def data(self, bid):
        """A data tree's blocks, in order."""
        b = self.block(bid)
        if not bid & 2:
            return [b]
        count, = struct.unpack_from("<H", b, 2)
        children = struct.unpack_from(f"<{count}Q", b, 8)
        return [x for child in children for x in self.data(child)]

    def subnodes(self, bid):
        """subnode nid -> data bid"""
        if not bid:
            return {}
        b = self.block(bid)
        count, = struct.unpack_from("<H", b, 2)
        out = {}
        for i in range(count):
            if b[1] == 0:
                nid, data = struct.unpack_from("<QQ", b, 8 + 24 * i)
                out[nid & 0xFFFFFFFF] = data
            else:
                out.update(self.subnodes(struct.unpack_from("<Q", b, 16 + 16 * i)[0]))
        return out

    def table_rows(self, nid):
        """A table context's rows: [{tag: stored bytes}], with the cells that exist."""
        if nid not in self.nodes:
            problem(f"no table node {nid:#x}")
            return []
        data, sub, _ = self.nodes[nid]
        heap, subs = self.data(data), self.subnodes(sub)

        def item(hnid):
            if hnid & 0x1F:
                return b"".join(self.data(subs[hnid]))
            if not hnid:
                return b""
            b = heap[hnid >> 16]
            at, = struct.unpack_from("<H", b, 0)
            count, = struct.unpack_from("<H", b, at)
            offsets = struct.unpack_from(f"<{count + 1}H", b, at + 4)
            k = (hnid >> 5) & 0x7FF
            return b[offsets[k - 1]:offsets[k]]

        if heap[0][2:4] != b"\xec\x7c":
            problem(f"node {nid:#x} is no table")
            return []
        info = item(struct.unpack_from("<I", heap[0], 4)[0])
        ends = struct.unpack_from("<4H", info, 2)
        matrix, = struct.unpack_from("<I", info, 14)
        cols = [struct.unpack_from("<IHBB", info, 22 + 8 * i) for i in range(info[1])]
        chunks = [] if not matrix else self.data(subs[matrix]) if matrix & 0x1F else [item(matrix)]
        rows = []
        for c in chunks:  # a block of the matrix holds whole rows
            for at in range(0, len(c) - ends[3] + 1, ends[3]):
                r = c[at:at + ends[3]]
                cells = {}
                for tag, ib, cb, bit in cols:
                    if not r[ends[2] + bit // 8] & (0x80 >> (bit % 8)):
                        continue
                    raw = r[ib:ib + cb]
                    variable = tag & 0xFFFF in (0x1F, 0x102)
                    cells[tag] = item(struct.unpack_from("<I", raw)[0]) if variable else raw
                rows.append(cells)
        return rows


def value(tag, raw):
    kind = tag & 0xFFFF
    if kind == 0x1F:
        return raw.decode("utf-16-le", "replace")
    if kind == 0x03:
        return struct.unpack_from("<I", raw)[0]
    if kind == 0x0B:
        return raw[0] != 0
    return raw


def check_hierarchy(nodes, folder, where):
    """The folder's hierarchy table, which the program people open PST files with shows as
    the folder tree: a row for each folder whose node has this folder as parent, and in each
    row the values of that folder's own properties, its message count and whether it has
    subfolders."""
    nid = folder.identifier
    rows = nodes.table_rows((nid & ~0x1F) | 0x0D)
    ids = sorted(struct.unpack_from("<I", r[0x67F20003])[0] for r in rows)
    children = sorted(n for n, (_, _, parent) in nodes.nodes.items()
                      if parent == nid and n != nid and n & 0x1F == 0x02)
    if ids != children:
        problem(f"{where}: hierarchy table rows {ids}, subfolder nodes {children}")
    by_id = {struct.unpack_from("<I", r[0x67F20003])[0]: r for r in rows}
    for sub in folder.sub_folders:
        row = by_id.get(sub.identifier, {})
        own = {(e.entry_type << 16) | e.value_type: e.data for e in sub.record_sets[0].entries}
        actual = {0x3602: sub.number_of_sub_messages, 0x360A: sub.number_of_sub_folders > 0}
        for tag, raw in row.items():
            if tag >> 16 in (0x67F2, 0x67F3):  # the row's id and version
                continue
            got = value(tag, raw)
            if tag not in own or value(tag, own[tag]) != got:
                problem(f"{where}/{sub.name}: hierarchy row {tag:#010x} is {got!r},"
                        f" the folder's own {value(tag, own[tag]) if tag in own else None!r}")
            elif tag >> 16 in actual and actual[tag >> 16] != got:
                problem(f"{where}/{sub.name}: hierarchy row {tag:#010x} is {got!r},"
                        f" the folder holds {actual[tag >> 16]!r}")


def pypff_folders(path):
    """folder path -> [message dict], from the folders under "Top of Personal Folders"."""
    f = pypff.file()
    f.open(path)
    nodes = Nodes(path)
    found = {}

    def walk(folder, prefix):
        check_hierarchy(nodes, folder, "/".join(prefix) or "(top)")
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            name = sub.name or ""
            p = prefix + [name]
            key = "/".join(p)
            if key in found:
                problem(f"folder {key} appears twice")
            found.setdefault(key, [])
            for k in range(sub.number_of_sub_messages):
                m = sub.get_sub_message(k)
                atts = []
                for a in range(m.number_of_attachments):
                    att = m.get_attachment(a)
                    atts.append(sha(att.read_buffer(att.size) if att.size else b""))
                found[key].append({
                    "subject": m.subject or "",
                    "sender": m.sender_name or "",
                    "text": norm(m.plain_text_body or b""),
                    "html": (m.html_body or b"").decode("utf-8", "replace"),
                    "headers": m.transport_headers or "",
                    "attachments": atts,
                })
            walk(sub, p)

    root = f.root_folder
    check_hierarchy(nodes, root, "(root)")
    for i in range(root.number_of_sub_folders):
        top = root.get_sub_folder(i)
        if top.name == "Top of Personal Folders":
            walk(top, [])
    f.close()
    return found


def readpst_folders(path, tmp):
    out = os.path.join(tmp, "readpst")
    os.mkdir(out)
    # -j 0: readpst's parallel jobs share one file offset and misread items of large files.
    run(["readpst", "-j", "0", "-r", "-e", "-8", "-o", out, path])
    found = {}
    stores = os.listdir(out)
    if len(stores) != 1:
        problem(f"readpst made {stores}")
        return found
    base = os.path.join(out, stores[0])
    for dirpath, _, files in os.walk(base):
        key = os.path.relpath(dirpath, base)
        for name in files:
            if not name.endswith(".eml"):
                continue
            with open(os.path.join(dirpath, name), "rb") as fh:
                msg = email.message_from_binary_file(fh, policy=email.policy.default)
            found.setdefault(key, []).append(msg)
    return found


def pffexport_folders(base):
    """folder path -> number of messages, from pffexport's folders under "Top of Personal
    Folders" (a second folder of one name becomes "FolderNNNNN")."""
    found = {}

    def walk(path, prefix):
        for name in sorted(os.listdir(path)):
            sub = os.path.join(path, name)
            if not os.path.isdir(sub):
                continue
            if re.fullmatch(r"Message\d{5}", name) and "OutlookHeaders.txt" in os.listdir(sub):
                found["/".join(prefix)] += 1
                continue
            found["/".join(prefix + [name])] = 0
            walk(sub, prefix + [name])

    walk(os.path.join(base, "Top of Personal Folders"), [])
    return found


def read_with_all(pst, tmp):
    """pypff's folders, readpst's folders and where pffexport exported to; a problem where
    their trees or message counts differ."""
    out = run(["pffexport", "-m", "all", "-f", "all", "-t", os.path.join(tmp, "x"), pst])
    if "Unable" in out or "unable" in out:
        problem("pffexport complained: " + out[-2000:])
    export = os.path.join(tmp, "x.export")
    by_pypff = pypff_folders(pst)
    by_readpst = readpst_folders(pst, tmp)
    counts = {k: len(v) for k, v in by_pypff.items()}
    by_pffexport = pffexport_folders(export)
    if by_pffexport != counts:
        problem(f"pffexport finds {by_pffexport}, pypff {counts}")
    # readpst makes folders only for those that hold messages.
    held = {k: n for k, n in counts.items() if n}
    by_readpst_counts = {k: len(v) for k, v in by_readpst.items()}
    if by_readpst_counts != held:
        problem(f"readpst finds {by_readpst_counts}, pypff {held}")
    return by_pypff, by_readpst, export


def pffexport_recipients(base):
    """subject -> sorted recipient addresses, from pffexport's per-message files."""
    found = {}
    for dirpath, _, files in os.walk(base):
        if "OutlookHeaders.txt" not in files:
            continue
        with open(os.path.join(dirpath, "OutlookHeaders.txt"), encoding="utf-8", errors="replace") as fh:
            subject = [l.split(":", 1)[1].strip() for l in fh if l.startswith("Subject:")]
        recipients = []
        if "Recipients.txt" in files:
            with open(os.path.join(dirpath, "Recipients.txt"), encoding="utf-8", errors="replace") as fh:
                recipients = [l.split(":", 1)[1].strip().lower() for l in fh
                              if l.startswith("Email address:")]
        if subject:
            found[subject[0]] = sorted(recipients)
    return found


def addresses(msg, field):
    value = msg[field]
    if value is None:
        return []
    try:
        return sorted(a.addr_spec.lower() for a in value.addresses)
    except Exception:
        return []


def attachments_of(msg):
    out = []
    for part in msg.walk():
        if part.is_multipart() or part.get_content_disposition() not in ("attachment", "inline"):
            continue
        if part.get_content_type() == "message/rfc822":
            continue
        data = part.get_payload(decode=True)
        if data is not None and part.get_filename():
            out.append(sha(data))
    return out


def expected(source):
    with open(source, "rb") as fh:
        msg = email.message_from_binary_file(fh, policy=email.policy.default)
    body = msg.get_body(preferencelist=("plain",))
    text = ""
    if body is not None:
        try:
            text = body.get_content()
        except Exception:
            text = ""
    return {
        "has_html": msg.get_body(preferencelist=("html",)) is not None,
        "subject": str(msg["subject"] or "").strip(),
        "from": addresses(msg, "from"),
        "to": addresses(msg, "to"),
        "cc": addresses(msg, "cc"),
        "text": norm(text),
        "attachments": attachments_of(msg),
        "from_name": msg["from"].addresses[0].display_name if msg["from"] and msg["from"].addresses else "",
    }


def contained(small, big):
    pool = list(big)
    for x in small:
        if x not in pool:
            return False
        pool.remove(x)
    return True


def verify(pst, manifest_path):
    with open(manifest_path) as fh:
        manifest = json.load(fh)
    run(["pffinfo", pst])
    check_maps(pst, finished=True)
    with tempfile.TemporaryDirectory() as tmp:
        by_pypff, by_readpst, export = read_with_all(pst, tmp)
        by_pffexport = pffexport_recipients(export)
        listing = run(["lspst", pst])
    for folder in manifest.get("empty_folders", []):
        if folder not in by_pypff:
            problem(f"empty folder {folder} missing: {sorted(by_pypff)}")
        elif by_pypff[folder]:
            problem(f"folder {folder} not empty")
    for item in manifest["messages"]:
        want = expected(item["source"])
        folder = item["folder"]
        where = f"{item['source']} in {folder}"
        got = [m for m in by_pypff.get(folder, []) if m["subject"] == want["subject"]]
        if len(got) != 1:
            problem(f"{where}: pypff finds {len(got)} messages with subject {want['subject']!r}"
                    f" among {[m['subject'] for m in by_pypff.get(folder, [])]}")
            continue
        m = got[0]
        if want["from_name"] and want["from_name"] != m["sender"]:
            problem(f"{where}: sender {m['sender']!r}, want {want['from_name']!r}")
        if want["text"] and want["text"] not in m["text"]:
            problem(f"{where}: text body differs:\n{m['text'][:300]!r}\nwant\n{want['text'][:300]!r}")
        if want["has_html"] and "<" not in m["html"]:
            problem(f"{where}: HTML body missing")
        if not contained(want["attachments"], m["attachments"]):
            problem(f"{where}: pypff attachments differ")
        if "Subject:" not in m["headers"] and "subject:" not in m["headers"].lower():
            problem(f"{where}: transport headers missing")
        # The recipient table, as pffexport reads it (readpst prefers the stored headers).
        if by_pffexport.get(want["subject"]) != sorted(want["to"] + want["cc"]):
            problem(f"{where}: pffexport recipients {by_pffexport.get(want['subject'])},"
                    f" want {sorted(want['to'] + want['cc'])}")
        if want["subject"] not in listing:
            problem(f"{where}: lspst does not list it")
        key = folder if folder else "."
        eml = [e for e in by_readpst.get(key, []) if str(e["subject"] or "").strip() == want["subject"]]
        if len(eml) != 1:
            problem(f"{where}: readpst finds {len(eml)} messages")
            continue
        e = eml[0]
        for field in ("from", "to", "cc"):
            if addresses(e, field) != want[field]:
                problem(f"{where}: readpst {field} {addresses(e, field)}, want {want[field]}")
        if not contained(want["attachments"], attachments_of(e)):
            problem(f"{where}: readpst attachments differ")


def list_messages(pst, finished):
    run(["pffinfo", pst])
    check_maps(pst, finished)
    with tempfile.TemporaryDirectory() as tmp:
        by_pypff, _, _ = read_with_all(pst, tmp)
    for folder, messages in sorted(by_pypff.items()):
        if folder == "Deleted Items":  # every store has one
            continue
        if not messages:
            print(f"{folder}\t")
        for m in messages:
            print(f"{folder}\t{m['subject']}")


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify(sys.argv[2], sys.argv[3])
    else:
        list_messages(sys.argv[2], sys.argv[1] == "list")
    for p in problems:
        print("PROBLEM: " + p, file=sys.stderr)
    sys.exit(1 if problems else 0)
