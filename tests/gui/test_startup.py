"""Start-up of the real program: its page and window, the single instance, the logging plugin."""

import datetime
import os
import re
import signal
import subprocess
import time

import harness
from harness import PRODUCT, wait_until, window_size

LINE = re.compile(r"^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[([^\]]+)\]"
                  r"\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*$")


def child_pids(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def is_backend(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"backend" in f.read()
    except OSError:
        return False


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Startup(harness.GuiTestCase):
    def test_page_title_window_size_and_bridge(self):
        with self.webdriver() as browser:
            wait_until(lambda: browser.title() == "Vantrell Corvella", 20, message="page title")
            self.assertTrue(browser.url().startswith("parcelo://localhost/index.html"))
            rect = browser.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (1280, 800))
            windows = harness.find_windows(PRODUCT)
            self.assertEqual(len(windows), 1)
            self.assertEqual(window_size(windows[0]), (1280, 800))
            # The bridge answers from the shell; an unknown name is refused with its text.
            self.assertEqual(browser.invoke("no_such_command"),
                             {"ok": False, "error": "Command no_such_command not found"})
            # The pages' files come with their content type in the headers.
            paths = {
                "/index.html": "text/html",
                "/dashboard": "text/html",
                "/support_agent.png": "image/jpeg",
                "/app.ico": "image/vnd.microsoft.icon",
                "/filters/pst%20(2).png": "image/png",
                "/add-account/Microsoft_Outlook_logo_(2024%E2%80%932025).svg": "image/svg+xml",
                "/icons/no-such.svg": "image/svg+xml",
            }
            kinds = browser.execute_async(
                "const done = arguments[arguments.length - 1];"
                "const paths = arguments[0].concat("
                "  document.querySelector('script[type=module]').getAttribute('src'),"
                "  document.querySelector('link[rel=stylesheet]').getAttribute('href'));"
                "Promise.all(paths.map(p => fetch(p).then(r => r.status + ' ' +"
                "  r.headers.get('content-type'), e => 'failed: ' + e))).then(done);",
                list(paths))
            self.assertEqual(kinds, ["200 " + t for t in paths.values()]
                             + ["200 text/javascript", "200 text/css"])

    def test_local_storage_survives_a_restart(self):
        with self.webdriver() as browser:
            browser.wait_for("document.readyState === 'complete'")
            browser.execute("localStorage.setItem('startup-test', 'kept')")
            # Right after the write, the program's own exit (the exit window's "OK"); the session
            # may lose its browser before the answer comes back.
            try:
                browser.execute("setTimeout(() => window.__nativeBridge.invoke('force_exit'), 0)")
            except harness.WebDriverError:
                pass
            wait_until(lambda: not harness.find_windows(PRODUCT), 15, message="the program's end")
        with self.webdriver() as browser:
            browser.wait_for("document.readyState === 'complete'")
            self.assertEqual(browser.execute("return localStorage.getItem('startup-test')"), "kept")

    def test_second_start_hands_over_and_restores_the_window(self):
        first = self.start_app()
        window = first.wait_window(PRODUCT)
        self.assertEqual(window_size(window), (1280, 800))
        # Right after mapping, the window manager may not manage the window yet: ask again until
        # the window is iconified.
        def minimized():
            subprocess.run(["xdotool", "windowminimize", str(window)], timeout=10)
            time.sleep(0.2)
            return not first.windows(PRODUCT)
        wait_until(minimized, 10, message="minimized window")

        second = self.start_app(args=["--some", "argument"])
        self.assertEqual(second.wait(20), 0)
        self.assertTrue(first.alive())
        wait_until(lambda: first.windows(PRODUCT), 10, message="restored main window")
        # The second process ran no setup: it made no backend log of its own.
        app_data = os.path.join(self.data_dir, harness.IDENTIFIER)
        self.assertFalse(os.path.exists(os.path.join(app_data, "backend_%d.log" % second.pid)))
        self.assertNotIn("Backend", second.stdout() + second.stderr())

    def test_a_termination_signal_takes_the_programs_own_exit(self):
        # SIGTERM to the program alone (as a session's end sends it): its exit still stops the
        # backend it started, instead of leaving it running without its owner.
        app = self.start_app()
        app.wait_window(PRODUCT)
        children = wait_until(lambda: [c for c in child_pids(app.pid) if is_backend(c)], 20,
                              message="the backend's start")
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.wait(20), 0)
        wait_until(lambda: not any(os.path.exists("/proc/%d" % c) and not zombie(c)
                                   for c in children), 10, message="the backend's end")

    def test_without_a_display_start_up_ends_with_101(self):
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        app = self.start_app(env=env)
        self.assertEqual(app.wait(20), 101)
        self.assertIn("error while building the application: cannot open the display",
                      app.stderr())

    def test_log_lines_and_a_fresh_file_at_the_limit(self):
        # A file that one more line would take past 40000 bytes is deleted and started anew.
        log = self.log_file()
        os.makedirs(os.path.dirname(log))
        with open(log, "w") as f:
            f.write("x" * 39990 + "\n")
        app = self.start_app()
        app.wait_window(PRODUCT)
        wait_until(lambda: os.path.exists(log) and os.path.getsize(log) > 0
                   and not open(log).read().startswith("x"), 15, message="a fresh log file")

        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertTrue(lines)
        now = datetime.datetime.now(datetime.timezone.utc)
        for line in lines:
            m = LINE.match(line)
            self.assertIsNotNone(m, line)
            stamp = datetime.datetime.strptime(m.group(1) + " " + m.group(2), "%Y-%m-%d %H:%M:%S")
            stamp = stamp.replace(tzinfo=datetime.timezone.utc)
            self.assertLess(abs((now - stamp).total_seconds()), 120, line)  # UTC, not local time
        self.assertLessEqual(os.path.getsize(log), 40000)
        # Every record also reaches standard output.
        self.assertIn(lines[0], app.stdout().splitlines())


if __name__ == "__main__":
    import unittest
    unittest.main()
