"""The backend's life is the shell's: it ends when the shell ends in any way, a start while an
earlier instance is going away is not lost, and a forced end leaves nothing that stands in the way
of the next start.

The backend is found by its port folder, as the notes on making faults happen say:
`pgrep -f -- -Dapp.port.dir=DIR`.
"""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import time

import harness
import test_shutdown
import test_shutdown_real_backend
import test_startup
from harness import PRODUCT, wait_until

RESOURCES = os.path.join(os.path.dirname(harness.app_path()), "resources")

# A launcher whose backend ignores the polite stop, so its shell's exit lasts the whole grace
# period before the hard stop.
SLOW_TO_STOP = """#!/bin/sh
trap '' TERM
exec sleep 600
"""


def backends(port_dir):
    """Pids of the live processes started with -Dapp.port.dir=port_dir."""
    pattern = "-Dapp\\.port\\.dir=" + re.sub(r"([][.*+?^$(){}|\\])", r"\\\1", port_dir) + "( |$)"
    out = subprocess.run(["pgrep", "-f", "--", pattern], capture_output=True, text=True).stdout
    return [int(p) for p in out.split() if not test_shutdown.process_gone(int(p))]


class RealBackendLife(test_shutdown.ProgramCase):
    def setUp(self):
        super().setUp()
        if not os.path.exists(os.path.join(RESOURCES, "backend.jar")):
            self.skipTest("no backend.jar in %s: build the backend first" % RESOURCES)
        self.run_dir = os.path.join(self.temp_dir, PRODUCT)
        # A backend that outlived its shell is nobody's to end but the test's.
        self.addCleanup(self.end_backends)

    def end_backends(self):
        for pid in backends(self.run_dir):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)

    def wait_backend(self, app):
        found = wait_until(lambda: backends(self.run_dir) or (not app.alive() and [None]), 30,
                           message="the backend's start")
        self.assertTrue(app.alive(), app.stderr())
        self.assertEqual(len(found), 1, found)
        # Serving: its port files are written.
        wait_until(lambda: os.path.exists(os.path.join(self.run_dir, "port_%d.txt" % found[0])), 30,
                   message="the backend's port file")
        return found[0]

    def assert_gone_soon(self, pid, since):
        # The stop request lets the engine close its files; an idle engine ends well within this.
        wait_until(lambda: not backends(self.run_dir), 2.0 - (time.monotonic() - since), 0.05,
                   message="the end of backend %d" % pid)

    def test_a_killed_shell_ends_its_backend_and_the_next_start_is_clean(self):
        first = self.start_app()
        backend = self.wait_backend(first)
        # Started by the thread that lives as long as the shell (the kernel lists children per
        # thread), so the parent-death signal waits for the shell's own end.
        self.assertIn(backend, test_startup.child_pids(first.pid))

        os.kill(first.pid, signal.SIGKILL)
        killed = time.monotonic()
        self.assert_gone_soon(backend, killed)
        self.assertEqual(first.wait(10), -signal.SIGKILL)
        # What the forced end left: the guard's socket and the per-run folder with its port files.
        self.assertTrue(os.path.exists(os.path.join(self.runtime_dir, harness.IDENTIFIER + ".sock")))
        self.assertTrue(os.path.exists(os.path.join(self.run_dir, "port.txt")))

        # The next start comes up as the one instance, with one backend whose port it finds.
        self.wrap(harness.app_path())
        browser = self.start(dict(self.env, PARCELO_AUTOMATION="1"))
        port = browser.invoke("get_backend_port", timeout=90)
        self.assertTrue(port["ok"], port)
        (current,) = wait_until(lambda: backends(self.run_dir), 10, message="the new backend")
        self.assertNotEqual(current, backend)
        with open(os.path.join(self.run_dir, "port_%d.txt" % current)) as f:
            self.assertEqual(port["value"], f.read().strip())
        health = browser.execute_async(test_shutdown_real_backend.FETCH_HEALTH, port["value"])
        self.assertEqual(health, {"status": 200, "body": "OK"})
        self.assertEqual(self.start_app().wait(20), 0)  # hands over: it holds the guard

    def test_a_lost_display_ends_the_shell_and_its_backend(self):
        # A display of the test's own, so losing it touches no other test.
        xvfb, display = harness.start_xvfb()
        self.addCleanup(stop_process, xvfb)
        app = self.start_app(env=dict(self.env, DISPLAY=display))
        backend = self.wait_backend(app)
        xvfb.kill()
        lost = time.monotonic()
        self.assert_gone_soon(backend, lost)
        app.wait(10)


def stop_process(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait(10)


class StartDuringShutdown(harness.GuiTestCase):
    def install_slow_backend(self):
        install = os.path.join(self.root, "install")
        java_dir = os.path.join(install, "resources", "jdk", "bin")
        os.makedirs(java_dir)
        program = os.path.join(install, os.path.basename(harness.app_path()))
        shutil.copy2(harness.app_path(), program)
        open(os.path.join(install, "resources", "backend.jar"), "w").close()
        with open(os.path.join(java_dir, "java"), "w") as f:
            f.write(SLOW_TO_STOP)
        os.chmod(os.path.join(java_dir, "java"), 0o755)
        return program

    def test_a_start_while_the_first_is_going_away_comes_up(self):
        program = self.install_slow_backend()
        first = self.start_app(binary=program)
        first.wait_window(PRODUCT)
        wait_until(lambda: "Backend process started." in first.stdout(), 20,
                   message="the first backend's start")
        # A termination signal takes the program's own exit; its backend holds it up.
        os.kill(first.pid, signal.SIGTERM)
        wait_until(lambda: "Stopping backend process" in first.stdout(), 10,
                   message="the first instance's exit")
        self.assertTrue(first.alive())

        second = self.start_app(binary=program)
        second.wait_window(PRODUCT, timeout=60)
        self.assertEqual(first.wait(10), 0)
        wait_until(lambda: "Backend process started." in second.stdout(), 20,
                   message="the second backend's start")
        # It came up as the one instance: a further start hands over to it.
        self.assertEqual(self.start_app(binary=program).wait(20), 0)
        self.assertTrue(second.alive())


if __name__ == "__main__":
    import sys
    sys.exit(harness.main([sys.argv[0], "run", os.path.abspath(__file__)]))
