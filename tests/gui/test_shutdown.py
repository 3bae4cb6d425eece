"""The exit window and shutdown of the real program, with the stand-in backend.

Each test lays out an install of its own: a copy of the program (its resource folder is the
executable's folder) with resources/jdk/bin/java linking to tests/fake_backend/java. WebDriver
starts the program through a small wrapper that keeps its standard output and exit code.
"""

import glob
import json
import os
import shutil
import subprocess
import time

import harness
from harness import PRODUCT, wait_until

FAKE_JAVA = os.path.join(harness.ROOT, "tests", "fake_backend", "java")
EXIT_TITLE = "Confirm Exit"

WRAPPER = """#!/bin/sh
"{app}" "$@" >"{out}/program.stdout" 2>"{out}/program.stderr"
echo $? >"{out}/program.code.tmp"
mv "{out}/program.code.tmp" "{out}/program.code"
"""


def process_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie still answers; it is gone once its state says so.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return True


def close_request(window):
    """A close request through the window manager (openbox closes the active window on Alt+F4)."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True, timeout=10)


def window_properties(window):
    """The X properties of a window as xprop prints them, one text."""
    return subprocess.run(["xprop", "-id", str(window)], capture_output=True, text=True,
                          check=True, timeout=10).stdout


def window_depth_and_position(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                         check=True, timeout=10).stdout
    values = dict(line.strip().split(": ", 1) for line in out.splitlines() if ": " in line)
    return (int(values["Depth"]),
            (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])))


def screen_size():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                         check=True, timeout=10).stdout.split()
    return int(out[0]), int(out[1])


class ProgramCase(harness.GuiTestCase):
    """Helpers for tests that start the program through a wrapper keeping its output and code."""

    def wrap(self, program):
        self.wrapper = os.path.join(self.root, "program.sh")
        with open(self.wrapper, "w") as f:
            f.write(WRAPPER.format(app=program, out=self.root))
        os.chmod(self.wrapper, 0o755)
        self.app_data = os.path.join(self.data_dir, harness.IDENTIFIER)
        self.run_dir = os.path.join(self.temp_dir, PRODUCT)

    def start(self, env):
        session = harness.WebDriverSession(env, self.root, binary=self.wrapper)
        self._sessions.append(session)
        wait_until(lambda: session.execute("return document.readyState") == "complete", 30,
                   message="the main page")
        return session

    def force_exit(self, browser):
        """Calls force_exit as the exit page does; the program may end before it answers."""
        try:
            browser.execute("window.__nativeBridge.invoke('force_exit'); return null")
        except harness.WebDriverError:
            pass

    def exit_code(self):
        path = os.path.join(self.root, "program.code")
        wait_until(lambda: os.path.exists(path), 20, message="the program's end")
        with open(path) as f:
            return int(f.read())

    def program_stdout(self):
        with open(os.path.join(self.root, "program.stdout"), encoding="utf-8") as f:
            return f.read()

    def assert_shutdown_lines(self, backend_pid):
        out = self.program_stdout()
        expected = ["Backend process started.",
                    "Stopping backend process (PID: %d)..." % backend_pid,
                    "Backend process stopped.",
                    "Backend log files deleted.",
                    "Cleaning up temporary directory: " + self.run_dir,
                    "All resources cleaned up."]
        shell_lines = [line for line in out.splitlines() if line in expected]
        self.assertEqual(shell_lines, expected, out)


class Shutdown(ProgramCase):
    def install(self, with_java=True):
        """A made-up install of the program; the environment that starts it through WebDriver."""
        self.install_dir = os.path.join(self.root, "install")
        resources = os.path.join(self.install_dir, "resources")
        os.makedirs(resources)
        program = os.path.join(self.install_dir, os.path.basename(harness.app_path()))
        shutil.copy2(harness.app_path(), program)
        open(os.path.join(resources, "backend.jar"), "w").close()
        if with_java:
            os.makedirs(os.path.join(resources, "jdk", "bin"))
            os.symlink(FAKE_JAVA, os.path.join(resources, "jdk", "bin", "java"))
        self.wrap(program)
        self.record = os.path.join(self.root, "backend.json")
        return dict(self.env, PARCELO_AUTOMATION="1", FAKE_BACKEND_RECORD=self.record,
                    FAKE_BACKEND_PORT="serve")

    def exit_window(self, visible=True):
        found = harness.find_windows(EXIT_TITLE, visible=visible)
        return found[0] if found else None

    def test_exit_window_then_force_exit_cleans_up(self):
        browser = self.start(self.install())
        wait_until(lambda: os.path.exists(self.record), 20, message="the backend's start")
        with open(self.record) as f:
            backend_pid = json.load(f)["pid"]
        port = browser.invoke("get_backend_port")
        self.assertTrue(port["ok"], port)
        self.assertTrue(port["value"].isdigit(), port)
        self.assertTrue(glob.glob(os.path.join(self.app_data, "backend_*.log")))
        main = harness.find_windows(PRODUCT)[0]

        # Closing main is refused and makes the exit window, which shows once its page asks.
        close_request(main)
        wait_until(lambda: self.exit_window(visible=False), 20, message="the exit window")
        self.assertEqual(harness.find_windows(PRODUCT), [main])
        browser.invoke("show_exit_dialog")
        window = wait_until(self.exit_window, 10, message="the exit window shown")
        self.assertEqual(harness.window_size(window), (360, 140))
        # Not resizable, no frame, above the others, transparent (a visual with alpha), centred.
        props = window_properties(window)
        self.assertIn("program specified minimum size: 360 by 140", props)
        self.assertIn("program specified maximum size: 360 by 140", props)
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0,", props)
        self.assertRegex(props, r"_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE")
        depth, (x, y) = window_depth_and_position(window)
        self.assertEqual(depth, 32)
        width, height = screen_size()
        self.assertLessEqual(abs(x - (width - 360) // 2), 1)
        self.assertLessEqual(abs(y - (height - 140) // 2), 1)

        # A close request on the exit window hides it; closing main again shows the same one.
        close_request(window)
        wait_until(lambda: self.exit_window() is None, 10, message="the exit window hidden")
        close_request(main)
        self.assertEqual(wait_until(self.exit_window, 10, message="the exit window again"), window)
        self.assertEqual(len(harness.find_windows(EXIT_TITLE, visible=False)), 1)
        browser.invoke("close_exit_dialog")
        wait_until(lambda: self.exit_window() is None, 10, message="close_exit_dialog")

        # force_exit: exit code 0, the backend gone, its log and the per-run folder deleted.
        self.force_exit(browser)
        self.assertEqual(self.exit_code(), 0)
        wait_until(lambda: process_gone(backend_pid), 10, message="the backend's end")
        self.assertEqual(glob.glob(os.path.join(self.app_data, "backend_*.log")), [])
        self.assertFalse(os.path.exists(os.path.join(self.app_data, "fallback.log")))
        self.assertFalse(os.path.exists(self.run_dir))
        self.assert_shutdown_lines(backend_pid)

    def test_exit_after_a_failed_backend_start_deletes_the_folder(self):
        browser = self.start(self.install(with_java=False))
        wait_until(lambda: os.path.isdir(self.run_dir), 20, message="the per-run folder")
        logs = glob.glob(os.path.join(self.app_data, "backend_*.log"))
        self.assertEqual(len(logs), 1)
        wait_until(lambda: "CRITICAL: Failed to spawn backend process: " in open(logs[0]).read(),
                   10, message="the CRITICAL line")
        port = browser.invoke("get_backend_port", timeout=30)
        self.assertEqual(port, {"ok": False, "error":
                                "Backend process not started or not found in state after waiting."})

        self.force_exit(browser)
        self.assertEqual(self.exit_code(), 0)
        self.assertFalse(os.path.exists(self.run_dir))
        out = self.program_stdout()
        self.assertNotIn("Stopping backend process (PID: ", out)
        self.assertIn("Cleaning up temporary directory: %s\nAll resources cleaned up.\n"
                      % self.run_dir, out)


if __name__ == "__main__":
    import sys
    sys.exit(harness.main([sys.argv[0], "run", os.path.abspath(__file__)]))
