"""Opens saved pages in headless Chromium and reports what they fetched and what they show, as
JSON, for formats_doc_pages_test.cpp.

  formats_page_browser.py FILE...  -> [{"file": ..., "requests": [url, ...],
                                        "images": [[alt, src, naturalWidth], ...], "text": ...}]

Chromium sends every http(s) request, whatever the host, to a proxy of this script's own on
loopback, so "requests" lists each fetch the page made (or would have made) of a host under
.example, the reserved name every fixture uses (the browser's own background calls go
elsewhere and are not the page's). Each page is also opened without its
Content-Security-Policy, as a reader that ignores the policy sees it ("file" is then FILE +
"#no-policy"). An .mht file is opened as the web archive Chromium reads, and its root HTML part
alone as a plain page, the way programs that do not read archives show it (FILE + "#root").

Chromium is driven over its DevTools pipe (file descriptors 3 and 4), so nothing but Debian's
chromium and Python's standard library is needed.
"""
import email
import email.policy
import http.server
import json
import os
import pathlib
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading

REQUESTS = []
LOCK = threading.Lock()


class Proxy(http.server.BaseHTTPRequestHandler):
    """Records the request and answers with nothing useful: a 1x1 GIF for anything."""

    GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                        "010001000002024401003b")

    def record(self):
        host = self.headers.get("Host", "") if self.command != "CONNECT" else self.path
        if host.split(":")[0].endswith(".example"):
            with LOCK:
                REQUESTS.append(self.path)

    def do_GET(self):
        self.record()
        self.send_response(200)
        self.send_header("Content-Type", "image/gif")
        self.send_header("Content-Length", str(len(self.GIF)))
        self.end_headers()
        self.wfile.write(self.GIF)

    def do_CONNECT(self):
        self.record()
        self.send_error(502)

    do_POST = do_HEAD = do_GET

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class Chromium:
    def __init__(self, proxy_port, profile):
        to_browser = os.pipe()
        from_browser = os.pipe()

        def wire():
            os.dup2(to_browser[0], 3)
            os.dup2(from_browser[1], 4)

        self.proc = subprocess.Popen(
            ["/usr/bin/chromium", "--headless", "--no-sandbox", "--remote-debugging-pipe",
             "--user-data-dir=" + profile, "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-quic",
             "--proxy-server=http://127.0.0.1:%d" % proxy_port, "--proxy-bypass-list=<-loopback>",
             "--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessSendPreflights,"
             "BlockInsecurePrivateNetworkRequests,HttpsUpgrades", "about:blank"],
            preexec_fn=wire, pass_fds=(3, 4), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out = os.fdopen(to_browser[1], "wb", 0)
        self.inp = os.fdopen(from_browser[0], "rb", 0)
        self.buf = b""
        self.next_id = 0
        self.events = []

    def read(self):
        while b"\0" not in self.buf:
            chunk = self.inp.read(65536)
            if not chunk:
                raise RuntimeError("chromium went away")
            self.buf += chunk
        message, self.buf = self.buf.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.out.write(json.dumps(message).encode() + b"\0")
        while True:
            m = self.read()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m["result"]
            self.events.append(m)

    def wait_event(self, method, session):
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and e.get("sessionId") == session:
                    del self.events[i]
                    return e
            self.events.append(self.read())

    def evaluate(self, session, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                           "returnByValue": True}, session)
        return r["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        self.proc.wait(timeout=30)


# After the load event: styles applied and laid out (which asks for backgrounds and fonts),
# then the fonts settled. Archives run no timers or animation frames, so nothing waits for one.
LAYOUT = "document.documentElement.getBoundingClientRect().height"
FONTS = "document.fonts.ready.then(() => true)"
REPORT = ("JSON.stringify({images: [...document.images].map(i => [i.alt, i.getAttribute('src') "
          "|| '', i.naturalWidth]), text: document.body ? document.body.innerText : ''})")
POLICY = re.compile(r'<meta http-equiv="Content-Security-Policy"[^>]*>')


def look(browser, url):
    target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.call("Target.attachToTarget",
                           {"targetId": target, "flatten": True})["sessionId"]
    browser.call("Page.enable", session=session)
    with LOCK:
        REQUESTS.clear()
    browser.call("Page.navigate", {"url": url}, session)
    browser.wait_event("Page.loadEventFired", session)
    try:
        browser.evaluate(session, LAYOUT)
        browser.evaluate(session, FONTS)
        seen = json.loads(browser.evaluate(session, REPORT))
    except RuntimeError as e:  # the page went elsewhere meanwhile (a refresh, say)
        seen = {"images": [], "text": "", "error": str(e)}
    browser.call("Target.closeTarget", {"targetId": target})
    with LOCK:
        seen["requests"] = list(REQUESTS)
    return seen


def root_html(mht):
    with open(mht, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    root = next(msg.iter_parts()) if msg.is_multipart() else msg
    return root.get_content()


def pages_of(f, scratch):
    """(name, path) of each page to open for FILE."""
    path = pathlib.Path(f)
    pages = [(f, path)]
    if f.endswith(".mht"):
        root = scratch / (path.stem + ".root.html")
        root.write_text(root_html(f), encoding="utf-8")
        pages.append((f + "#root", root))
    name, last = pages[-1]
    # Beside the page, so that its "_files" links still lead somewhere.
    bare = last.with_name(last.stem + ".no-policy.html")
    bare.write_text(POLICY.sub("", last.read_text(encoding="utf-8")), encoding="utf-8")
    return pages + [(name + "#no-policy", bare)]


def main(files):
    server = Server(("127.0.0.1", 0), Proxy)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="parcelo-pages-"))
    browser = Chromium(server.server_address[1], str(scratch / "profile"))
    results = []
    try:
        for f in files:
            for name, path in pages_of(f, scratch):
                seen = look(browser, path.resolve().as_uri())
                seen["file"] = name
                results.append(seen)
    finally:
        browser.close()
        # Anything asked for while the browser shut down counts against the last page.
        if results:
            with LOCK:
                results[-1]["requests"] = list(REQUESTS)
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)
    json.dump(results, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1:])
