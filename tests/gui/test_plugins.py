"""The dialog, shell and opener plugins in the real program: link clicks, alert and confirm, and
the native question. The pages hold no outside links yet, so the tests add their own."""

import os
import subprocess
import time

import harness

# The recorder stands in for the system's opener: one line per start, the number of arguments
# and the first.
RECORDER = """#!/bin/sh
printf '%s %s\\n' "$#" "$1" >> '{record}'
"""

# Links added by the test, and a record of every click as the listeners after the plugins'
# scripts see it (the plugins' listeners were registered at document start, so they run first).
ADD_LINKS = """
document.body.insertAdjacentHTML('beforeend',
  '<a id="t-blank" href="https://example.com/blank" target="_blank">blank</a> ' +
  '<a id="t-plain" href="https://example.com/plain">plain</a>');
window.__clicks = [];
window.addEventListener('click', e => window.__clicks.push(
    {id: e.target.id, prevented: e.defaultPrevented, ctrl: e.ctrlKey}));
return location.href;
"""

CTRL = "\uE009"


def key(window, name):
    """Activates an X window and types one key into it."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=True,
                   capture_output=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True, capture_output=True)


class RecordedOpener(harness.GuiTestCase):
    """A case whose program starts the recorder in place of the system's opener."""

    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.root, "opened.txt")
        recorder = os.path.join(self.root, "recorder.sh")
        with open(recorder, "w") as f:
            f.write(RECORDER.format(record=self.record))
        os.chmod(recorder, 0o700)
        self.env["PARCELO_OPENER"] = recorder

    def opened(self):
        """The recorded starts, one "<argument count> <first argument>" line each."""
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()


class Plugins(RecordedOpener):
    def ctrl_click(self, browser, element):
        origin = {harness.ELEMENT: element}
        browser._session("POST", "/actions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": CTRL}, {"type": "pause", "duration": 0},
                {"type": "pause", "duration": 0}, {"type": "pause", "duration": 0},
                {"type": "keyUp", "value": CTRL}]},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": [
                 {"type": "pause", "duration": 0},
                 {"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                 {"type": "pause", "duration": 0}]}]})
        browser._session("DELETE", "/actions")

    def test_link_clicks(self):
        with self.webdriver() as browser:
            browser.wait_for("document.readyState === 'complete'")
            page = browser.execute(ADD_LINKS)
            windows = len(harness.find_windows())

            # A "_blank" web link goes to the system's opener through the shell plugin; the
            # page stays, and no window opens.
            browser.click(browser.find("#t-blank"))
            harness.wait_until(self.opened, 10, message="the opener to be started")
            self.assertEqual(self.opened(), ["1 https://example.com/blank"])
            clicks = browser.wait_for("window.__clicks.length === 1 && window.__clicks")
            self.assertEqual(clicks, [{"id": "t-blank", "prevented": True, "ctrl": False}])
            self.assertEqual(browser.url(), page)

            # A Ctrl-click on a plain link: the opener plugin's script cancels it and asks for
            # open_url, which no window may call, so nothing opens and the page stays.
            self.ctrl_click(browser, browser.find("#t-plain"))
            clicks = browser.wait_for("window.__clicks.length === 2 && window.__clicks")
            self.assertEqual(clicks[1], {"id": "t-plain", "prevented": True, "ctrl": True})
            time.sleep(0.5)
            self.assertEqual(self.opened(), ["1 https://example.com/blank"])
            self.assertEqual(browser.url(), page)
            self.assertEqual(len(harness.find_windows()), windows)
            refused = browser.invoke("plugin:opener|open_url", {"url": "https://example.com"})
            self.assertEqual(refused, {"ok": False,
                                       "error": "Command plugin:opener|open_url not allowed by ACL"})

    def test_alert_and_confirm_are_native(self):
        with self.webdriver() as browser:
            browser.wait_for("document.readyState === 'complete'")
            title = harness.window_title(harness.find_windows(harness.PRODUCT)[0])
            before = set(harness.find_windows(title))

            # alert does not wait: the script goes on while the message box is open.
            self.assertEqual(browser.execute("alert('The backup failed'); return 'went on'"),
                             "went on")
            box = harness.wait_until(lambda: set(harness.find_windows(title)) - before, 10,
                                     message="the message box")
            key(box.pop(), "Return")
            harness.wait_until(lambda: set(harness.find_windows(title)) == before, 10,
                               message="the message box to close")

            # confirm answers through a promise; Escape answers false.
            browser.execute("window.__confirmed = 'pending';"
                            "window.confirm('Really?').then(v => window.__confirmed = v);")
            box = harness.wait_until(lambda: set(harness.find_windows(title)) - before, 10,
                                     message="the confirmation")
            key(box.pop(), "Escape")
            self.assertIs(browser.wait_for("window.__confirmed !== 'pending' && "
                                           "{v: window.__confirmed}")["v"], False)

    def test_ask_answers_true_and_false(self):
        with self.webdriver() as browser:
            browser.wait_for("document.readyState === 'complete'")
            for keystroke, expected in (("Return", True), ("Escape", False)):
                browser.execute(
                    "window.__answer = undefined;"
                    "window.__nativeBridge.invoke('plugin:dialog|ask', {message: 'Go on?',"
                    "  title: 'Plugin question', kind: 'warning'})"
                    ".then(v => window.__answer = {v}, e => window.__answer = {e: String(e)});")
                box = harness.wait_until(lambda: harness.find_windows("Plugin question"), 10,
                                         message="the question")
                key(box[0], keystroke)
                answer = browser.wait_for("window.__answer")
                self.assertEqual(answer, {"v": expected}, keystroke)
                harness.wait_until(lambda: not harness.find_windows("Plugin question"), 10,
                                   message="the question to close")


if __name__ == "__main__":
    import sys
    sys.exit(harness.main([sys.argv[0], "run", os.path.abspath(__file__)]))
