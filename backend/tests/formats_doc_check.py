"""Reads the files of the document writers back with Python's own modules and prints what they
hold as JSON, for formats_doc_writers_test.cpp.

  formats_doc_check.py csv FILE   -> {"bom": bool, "rows": [[cell, ...], ...]}
  formats_doc_check.py mht FILE   -> {"type": ..., "root": ..., "html": ..., "parts": [...]}
  formats_doc_check.py html FILE  -> {"tags": [...], "attrs": [...], "text": ..., "charset": ...}
  formats_doc_check.py pdfwords FILE -> [{"page": n, "text": word, "x0", "y0", "x1", "y1"}, ...]
    (every word that pdftotext -bbox finds, with its box in points, pages from 1)
"""
import csv
import email
import email.policy
import email.utils
import html.parser
import io
import json
import subprocess
import sys


def read_csv(path):
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8-sig")
    rows = list(csv.reader(io.StringIO(text, newline="")))
    return {"bom": raw.startswith(b"\xef\xbb\xbf"), "rows": rows}


def addresses(msg, name):
    """The addresses of a header, read without the header classes of policy.default (which
    take seconds for thousands of addresses)."""
    raw = [v for k, v in msg.raw_items() if k.lower() == name]
    return [addr for _, addr in email.utils.getaddresses(raw)]


def read_mht(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    parts = list(msg.iter_parts()) if msg.is_multipart() else []
    out = {"type": msg.get_content_type(), "param_type": msg.get_param("type"),
           "subject": str(msg["subject"] or ""), "defects": len(msg.defects), "parts": [],
           "to": addresses(msg, "to")}
    for i, p in enumerate(parts):
        entry = {"type": p.get_content_type(), "cid": str(p["content-id"] or ""),
                 "location": str(p["content-location"] or ""),
                 "filename": p.get_filename() or "", "defects": len(p.defects)}
        payload = p.get_payload(decode=True) or b""
        entry["size"] = len(payload)
        if i == 0:
            out["html"] = p.get_content()
        out["parts"].append(entry)
    return out


class Collect(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs, self.text, self.charset = set(), [], [], None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        for k, v in attrs:
            self.attrs.append([tag, k, v or ""])
            if tag == "meta" and k == "charset":
                self.charset = v

    def handle_data(self, data):
        self.text.append(data)


def read_html(path):
    with open(path, "rb") as f:
        raw = f.read()
    c = Collect()
    c.feed(raw.decode("utf-8"))
    return {"tags": sorted(c.tags), "attrs": c.attrs, "text": "".join(c.text),
            "charset": c.charset}


class Words(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.words, self.page, self.box = [], 0, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "page":
            self.page += 1
        elif tag == "word":
            self.box = {"page": self.page, "text": "",
                        **{k: float(a[v]) for k, v in
                           (("x0", "xmin"), ("y0", "ymin"), ("x1", "xmax"), ("y1", "ymax"))}}

    def handle_data(self, data):
        if self.box is not None:
            self.box["text"] += data

    def handle_endtag(self, tag):
        if tag == "word" and self.box is not None:
            self.words.append(self.box)
            self.box = None


def read_pdfwords(path):
    out = subprocess.run(["pdftotext", "-bbox", path, "-"], check=True, capture_output=True)
    w = Words()
    w.feed(out.stdout.decode("utf-8"))
    return w.words


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    result = {"csv": read_csv, "mht": read_mht, "html": read_html,
              "pdfwords": read_pdfwords}[kind](path)
    json.dump(result, sys.stdout, ensure_ascii=False)
