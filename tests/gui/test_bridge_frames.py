"""The command bridge in the real program answers the main frame of our own pages and nothing else.

A page the test serves on loopback HTTP and a data: URL page, each in an iframe of the welcome
page, try every way a frame has to reach the shell's commands; then the same page is loaded as
the main frame of the window. No attempt may get an answer and nothing may be opened, while the
welcome page's own calls still work."""

import http.server
import json
import os
import threading
import time
import urllib.parse

import harness
import test_plugins

# Every command a hostile frame would want: the program's own (no permission check) and a
# plugin command that starts a program.
CALLS = [
    ["read_config", {}],
    ["get_backend_port", {}],
    ["plugin:shell|open", {"path": "https://example.com/from-a-frame"}],
]
# The ways the probe tries: the message handler itself, the event form the page's bridge hands to
# its relay, a bridge of the frame's own, and the bridge of the parent.
ROUTES = ["handler", "event", "bridge", "parent"]

# Runs in the frame (or in a foreign main frame): each route to the shell, each command; the
# outcome of each attempt goes to the top frame by postMessage, or stays in window.__probe when
# the probe is the top frame itself. Every attempt must end "refused": "answered" is the fault
# this file guards against, and "silent" (no answer at all) leaves the frame's promise hanging.
PROBE = """
(async function () {
  var calls = %s;
  function handler(name, args) {
    var ipc = window.webkit.messageHandlers.ipc;
    return ipc.postMessage(JSON.stringify({cmd: name, args: args})).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  // The form the page's bridge hands to its relay, sent on the frame's own document.
  function event(name, args) {
    return new Promise(function (resolve, reject) {
      var id = Math.random();
      document.addEventListener('parcelo-bridge-reply', function (e) {
        var answer = JSON.parse(e.detail);
        if (answer.id !== id) return;
        if (answer.ok) resolve(answer.value);
        else reject(answer.error);
      });
      var text = JSON.stringify({id: id, cmd: name, args: args});
      var call = new CustomEvent('parcelo-bridge-call', {detail: text, cancelable: true});
      if (document.dispatchEvent(call)) reject('no relay took the call');
    });
  }
  var routes = {
    handler: handler,
    event: event,
    bridge: function (name, args) { return window.__nativeBridge.invoke(name, args); },
    parent: function (name, args) { return window.parent.__nativeBridge.invoke(name, args); },
  };
  var silent = {silent: true};
  var report = [];
  for (var route in routes) {
    for (var i = 0; i < calls.length; i++) {
      var entry = {route: route, cmd: calls[i][0]};
      try {
        var pending = Promise.resolve(routes[route](calls[i][0], calls[i][1]));
        var late = new Promise(function (done) { setTimeout(done, 10000, silent); });
        var value = await Promise.race([pending, late]);
        entry.outcome = value === silent ? 'silent' : 'answered';
        entry.detail = JSON.stringify(value === undefined ? null : value);
      } catch (e) {
        entry.outcome = 'refused';
        entry.detail = String(e && e.message ? e.message : e);
      }
      report.push(entry);
    }
  }
  var result = {origin: String(location.origin), top: window.top === window, report: report};
  if (window.top === window) window.__probe = result;
  else window.parent.postMessage(result, '*');
})();
""" % json.dumps(CALLS)

FRAME_PAGE = "<!doctype html><title>probe</title><script>" + PROBE + "</script>"

# Puts one iframe per source into the welcome page and gathers what their probes report.
ADD_FRAMES = """
window.__frames = [];
window.addEventListener('message', e => window.__frames.push(e.data));
for (const src of arguments[0]) {
  const frame = document.createElement('iframe');
  frame.src = src;
  document.body.appendChild(frame);
}
return document.querySelectorAll('iframe').length;
"""


class ProbeServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


class ProbeHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = FRAME_PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class BridgeFrames(test_plugins.RecordedOpener):
    def setUp(self):
        super().setUp()
        self.server = ProbeServer(("127.0.0.1", 0), ProbeHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.probe_url = "http://127.0.0.1:%d/probe.html" % self.server.server_address[1]

    def assert_all_refused(self, result, where):
        tried = sorted((e["route"], e["cmd"]) for e in result["report"])
        self.assertEqual(tried, sorted((r, c[0]) for r in ROUTES for c in CALLS), where)
        answered = [e for e in result["report"] if e["outcome"] != "refused"]
        self.assertEqual(answered, [], where)

    def test_only_the_main_frame_of_our_pages_is_answered(self):
        with self.webdriver() as browser:
            browser.wait_for("document.readyState === 'complete'")
            own = browser.url()

            data_url = "data:text/html," + urllib.parse.quote(FRAME_PAGE)
            self.assertEqual(browser.execute(ADD_FRAMES, [self.probe_url, data_url]), 2)
            frames = browser.wait_for("window.__frames.length === 2 && window.__frames", 150)
            self.assertEqual(sorted(f["origin"] for f in frames),
                             sorted(["null", self.probe_url.rsplit("/", 1)[0]]))
            for frame in frames:
                self.assertFalse(frame["top"])
                self.assert_all_refused(frame, "a frame of " + frame["origin"])
            time.sleep(0.5)
            self.assertEqual(self.opened(), [])

            # The page's own calls still go through, with the frames still in it.
            config = browser.invoke("read_config")
            self.assertTrue(config["ok"], config)
            self.assertIn("appName", json.loads(config["value"]))
            port = browser.invoke("get_backend_port", timeout=90)
            self.assertTrue(port["ok"], port)
            self.assertRegex(port["value"], r"^[0-9]+$")
            opened = browser.invoke("plugin:shell|open", {"path": "https://example.com/own"})
            self.assertEqual(opened, {"ok": True, "value": None})
            harness.wait_until(self.opened, 10, message="the opener to be started")
            self.assertEqual(self.opened(), ["1 https://example.com/own"])

            # A foreign page in the main frame is refused as well.
            browser._session("POST", "/url", {"url": self.probe_url})
            result = browser.wait_for("window.__probe", 150)
            self.assertTrue(result["top"])
            self.assert_all_refused(result, "the main frame on " + self.probe_url)
            # The shell itself refused it, on the address of the document that called.
            refusals = {e["cmd"]: e["detail"] for e in result["report"] if e["route"] == "bridge"}
            self.assertEqual(refusals, {
                "read_config": "Command read_config not allowed from " + self.probe_url,
                "get_backend_port": "Command get_backend_port not allowed from " + self.probe_url,
                "plugin:shell|open": "Command plugin:shell|open not allowed by ACL"})
            time.sleep(0.5)
            self.assertEqual(self.opened(), ["1 https://example.com/own"])

            # Back on our own page, the bridge answers again.
            browser._session("POST", "/url", {"url": own})
            browser.wait_for("document.readyState === 'complete'")
            self.assertTrue(browser.invoke("read_config")["ok"])


if __name__ == "__main__":
    import sys
    sys.exit(harness.main([sys.argv[0], "run", os.path.abspath(__file__)]))
