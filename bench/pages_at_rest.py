"""What the pages cost at rest: the processor time of every process of the program (the shell,
its web and network processes, the backend) and of the virtual display, over ten seconds on the
welcome page (its strip of providers moving) and on the dashboard (nothing moving).

    python3 tests/gui/harness.py run bench/pages_at_rest.py

Runs on the same virtual display as the GUI tests (Xvfb with software rendering, openbox,
xcompmgr). It reports in cores (1.0 = one core busy all the time); it never fails on a figure.
Goals: at most one core on the welcome page, a small fraction of one on the dashboard.
"""

import os
import subprocess
import time

import harness

SECONDS = 10
SETTLE = 4  # after the page is shown: fonts, pictures and the first requests


def _ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def _tree(pid):
    out = [pid]
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True,
                                text=True).stdout.split():
        out += _tree(int(child))
    return out


def _display_pids():
    """The virtual display: the harness started it as a child of this very process."""
    out = []
    for pid in _tree(os.getpid())[1:]:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "Xvfb":
                    out.append(pid)
        except FileNotFoundError:
            pass
    return out


def cores(groups, seconds=SECONDS):
    """Cores used by each group of processes over the same `seconds`."""
    hz = os.sysconf("SC_CLK_TCK")

    def total(pids):
        t = 0
        for p in pids:
            try:
                t += _ticks(p)
            except (FileNotFoundError, ProcessLookupError):
                pass
        return t

    before = [total(g) for g in groups]
    time.sleep(seconds)
    return [(total(g) - b) / hz / seconds for g, b in zip(groups, before)]


class PagesAtRest(harness.GuiTestCase):
    def test_report(self):
        with self.webdriver() as browser:
            browser.wait_for("!!document.querySelector('.provider-slider .provider-pill')")
            display = _display_pids()
            rows = []
            for page, hash_ in (("welcome", "#/"), ("dashboard", "#/dashboard")):
                browser.execute("location.hash = arguments[0]", hash_)
                time.sleep(SETTLE)
                # The driver's descendants: the program, its web and network processes, the
                # backend.
                program = _tree(browser.driver.pid)[1:]
                rows.append((page, *cores([program, display])))
            print("\n| page | program (cores) | virtual display (cores) |")
            print("|---|---|---|")
            for page, app, display in rows:
                print("| %s | %.2f | %.2f |" % (page, app, display))


if __name__ == "__main__":
    raise SystemExit("run it through tests/gui/harness.py run bench/pages_at_rest.py")
