"""GUI test harness: the real program on a virtual display.

CTest runs every tests/gui/test_*.py through this file:

    /usr/bin/python3 tests/gui/harness.py run tests/gui/test_startup.py

which starts a D-Bus session (dbus-run-session), a virtual display (Xvfb, its number chosen by
Xvfb itself, so files can run in parallel), the openbox window manager and the xcompmgr
compositor, then runs the file's unittest cases. The program is found through the environment
variable PARCELO_APP (CTest sets it to build/app/NorlumeParcelo).

A test file is a plain unittest module on top of GuiTestCase:

    import harness

    class Startup(harness.GuiTestCase):
        def test_title(self):
            with self.webdriver() as browser:          # the program, driven by WebKitWebDriver
                self.assertEqual(browser.title(), "Vantrell Corvella")
                browser.execute("return window.__nativeBridge !== undefined")

        def test_plain(self):
            app = self.start_app()                     # the program, started plainly
            window = app.wait_window("Norlume Parcelo")
            self.assertEqual(window_size(window), (1280, 800))
            app.screenshot(window, self.artifact("main.png"))
            self.assertEqual(self.start_app().wait(10), 0)   # a second start hands over

Every test gets throw-away HOME and XDG folders of its own (self.env, self.home, self.data_dir,
self.runtime_dir, self.temp_dir); every process a test starts is ended when the test ends.
Helpers:
- GuiTestCase.start_app(args=(), env=None) -> AppProcess: stdout()/stderr() texts, wait(timeout)
  -> exit code, alive(), terminate(), windows(name=None), wait_window(name) -> X window id,
  screenshot(window, path).
- GuiTestCase.webdriver(env=None) -> WebDriverSession (a context manager): title(), url(),
  window_rect(), execute(script, *args), execute_async(script, *args), find(css) -> element id,
  text(element), click(element), wait_for(script, timeout) polling a script until it is truthy,
  quit(). Commands of the pages: browser.invoke(name, args) runs window.__nativeBridge.invoke and
  returns {"ok": bool, "value"|"error": ...}.
- window_size(window), window_title(window), find_windows(name=None, pid=None), wait_until(fn).
- GuiTestCase.log_file(): the logging plugin's file of this test's home.
"""

import contextlib
import importlib.util
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PRODUCT = "Norlume Parcelo"
IDENTIFIER = "com.parcelo.app"
WEBDRIVER = "/usr/bin/WebKitWebDriver"


def app_path():
    return os.environ.get("PARCELO_APP") or os.path.join(ROOT, "build", "app", "NorlumeParcelo")


def wait_until(predicate, timeout=10.0, interval=0.1, message="condition"):
    """Polls `predicate` until it returns something truthy; returns that, or raises TimeoutError."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out waiting for " + message)
        time.sleep(interval)


# --- X windows (xdotool) -------------------------------------------------------------------------

def find_windows(name=None, pid=None, visible=True):
    """X window ids, optionally by exact title and owning process."""
    cmd = ["xdotool", "search"]
    if visible:
        cmd.append("--onlyvisible")
    if pid is not None:
        # xdotool matches any one of its criteria unless told to require them all.
        cmd += ["--all", "--pid", str(pid)]
    cmd += ["--name", "^%s$" % name if name is not None else "."]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def window_size(window):
    """(width, height) of an X window's client area."""
    def read():
        # Fails for a moment while the window manager reparents a new window.
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                             capture_output=True, text=True)
        values = dict(line.split("=", 1) for line in out.stdout.split() if "=" in line)
        if out.returncode != 0 or "WIDTH" not in values:
            return None
        return int(values["WIDTH"]), int(values["HEIGHT"])
    return wait_until(read, 5, message="the geometry of window %s" % window)


def window_title(window):
    return subprocess.run(["xdotool", "getwindowname", str(window)],
                          capture_output=True, text=True, check=True).stdout.rstrip("\n")


def screenshot(window, path):
    """Saves a PNG of one X window; returns the path."""
    subprocess.run(["import", "-window", str(window), path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


# --- processes -----------------------------------------------------------------------------------

class AppProcess:
    """A started program with its standard output and error captured to files."""

    def __init__(self, args, env, workdir, name="app"):
        self.out_path = os.path.join(workdir, name + ".stdout")
        self.err_path = os.path.join(workdir, name + ".stderr")
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(args, env=env, cwd=workdir, stdout=self._out,
                                     stderr=self._err, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        self.pid = self.proc.pid

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=30):
        """The exit code; raises subprocess.TimeoutExpired when still running."""
        return self.proc.wait(timeout)

    def windows(self, name=None):
        return find_windows(name=name, pid=self.pid)

    def wait_window(self, name=PRODUCT, timeout=30):
        def found():
            if not self.alive():
                raise AssertionError("the program ended with %s before its window appeared:\n%s"
                                     % (self.proc.returncode, self.stderr()))
            ws = self.windows(name)
            return ws[0] if ws else None
        return wait_until(found, timeout, message="window %r" % name)

    def screenshot(self, window, path):
        return screenshot(window, path)

    def terminate(self, timeout=5):
        if self.alive():
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.pid, signal.SIGKILL)
                self.proc.wait(timeout)
        self._out.close()
        self._err.close()
        return self.proc.returncode


# --- WebDriver (W3C protocol over HTTP, stdlib only) ---------------------------------------------

class WebDriverError(Exception):
    pass


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverSession:
    """One WebKitWebDriver with one session whose browser is the program itself."""

    def __init__(self, env, workdir, binary=None, args=()):
        self.port = _free_port()
        self.driver = AppProcess([WEBDRIVER, "--port=%d" % self.port], env, workdir, "webdriver")
        self.base = "http://127.0.0.1:%d" % self.port
        self.session_id = None
        wait_until(self._driver_up, 15, message="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary or app_path(), "args": list(args)}}}}
        value = self._request("POST", "/session", caps, timeout=60)
        self.session_id = value["sessionId"]

    def _driver_up(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=1) as r:
                return r.status == 200
        except (urllib.error.URLError, ConnectionError, OSError):
            return False

    def _request(self, method, path, body=None, timeout=30):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                payload = json.loads(r.read().decode() or "{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read().decode() or "{}")
            value = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"),
                                                    value.get("message"))) from None
        return payload.get("value")

    def _session(self, method, path, body=None, timeout=30):
        return self._request(method, "/session/%s%s" % (self.session_id, path), body, timeout)

    def title(self):
        return self._session("GET", "/title")

    def url(self):
        return self._session("GET", "/url")

    def window_rect(self):
        return self._session("GET", "/window/rect")

    def execute(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=30):
        """`script` calls arguments[arguments.length - 1] with its result."""
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)},
                             timeout=timeout)

    def invoke(self, name, args=None, timeout=30):
        """Calls a shell command as the page does: {"ok": True, "value": v} or {"ok": False,
        "error": text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__nativeBridge.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: true, value: v === undefined ? null : v}),"
            "      e => done({ok: false, error: String(e)}));",
            name, args if args is not None else {}, timeout=timeout)

    def wait_for(self, script, timeout=15):
        """Polls `return <script>` until it is truthy; returns its value."""
        return wait_until(lambda: self.execute("return " + script), timeout, 0.2, message=script)

    def find(self, css):
        value = self._session("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT]

    def text(self, element):
        return self._session("GET", "/element/%s/text" % element)

    def click(self, element):
        return self._session("POST", "/element/%s/click" % element)

    def quit(self):
        if self.session_id:
            with contextlib.suppress(Exception):
                self._request("DELETE", "/session/" + self.session_id, timeout=15)
            self.session_id = None
        self.driver.terminate()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()


# --- test case -----------------------------------------------------------------------------------

class GuiTestCase(unittest.TestCase):
    """A unittest case with throw-away user folders and clean-up of every process it starts."""

    def setUp(self):
        session_root = os.environ.get("PARCELO_GUI_ROOT") or tempfile.mkdtemp()
        self.root = tempfile.mkdtemp(prefix=self._testMethodName[:40] + "-", dir=session_root)
        self.home = os.path.join(self.root, "home")
        self.data_dir = os.path.join(self.home, ".local", "share")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.temp_dir = os.path.join(self.root, "tmp")
        for d in (self.home, self.data_dir, self.runtime_dir, self.temp_dir):
            os.makedirs(d, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_dir,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": self.temp_dir,
        })
        self.env.pop("PARCELO_AUTOMATION", None)
        self._processes = []
        self._sessions = []
        self.addCleanup(self._end_processes)

    def _end_processes(self):
        for s in reversed(self._sessions):
            s.quit()
        for p in reversed(self._processes):
            p.terminate()

    def artifact(self, name):
        """A path for a file the test leaves behind (screenshots)."""
        return os.path.join(self.root, name)

    def log_file(self):
        return os.path.join(self.data_dir, IDENTIFIER, "logs", PRODUCT + ".log")

    def start_app(self, args=(), env=None, binary=None):
        name = "app%d" % len(self._processes)
        p = AppProcess([binary or app_path(), *args], env or self.env, self.root, name)
        self._processes.append(p)
        return p

    def webdriver(self, env=None, args=()):
        e = dict(env or self.env)
        e["PARCELO_AUTOMATION"] = "1"
        s = WebDriverSession(e, self.root, args=args)
        self._sessions.append(s)
        return s


# --- the session around one test file ------------------------------------------------------------

def start_xvfb():
    """A virtual display whose number Xvfb picks itself: (process, DISPLAY value)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        number = r.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def _start_display(workdir):
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    helpers = [xvfb]
    for cmd in (["openbox"], ["xcompmgr"]):
        helpers.append(subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    # The window manager is ready once it owns the screen.
    wait_until(_wm_running, 10, message="openbox")
    return helpers


def _wm_running():
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                         text=True)
    return out.returncode == 0 and "window id" in out.stdout


def _run_tests(test_file):
    launch = importlib.util.spec_from_file_location(
        os.path.splitext(os.path.basename(test_file))[0], test_file)
    module = importlib.util.module_from_spec(launch)
    sys.path.insert(0, os.path.dirname(os.path.abspath(test_file)))
    launch.loader.exec_module(module)
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


def main(argv):
    if len(argv) < 3 or argv[1] not in ("run", "inside"):
        print("usage: harness.py run tests/gui/test_x.py", file=sys.stderr)
        return 2
    test_file = os.path.abspath(argv[2])
    if argv[1] == "run":
        root = tempfile.mkdtemp(prefix="parcelo-gui-")
        env = dict(os.environ, PARCELO_GUI_ROOT=root, HOME=os.path.join(root, "session-home"))
        os.makedirs(env["HOME"], exist_ok=True)
        env.pop("DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        try:
            return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                   "inside", test_file], env=env).returncode
        finally:
            if not os.environ.get("PARCELO_GUI_KEEP"):
                shutil.rmtree(root, ignore_errors=True)
            else:
                print("kept test folders in " + root)
    helpers = _start_display(os.environ["PARCELO_GUI_ROOT"])
    try:
        return _run_tests(test_file)
    finally:
        for p in reversed(helpers):
            p.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                p.wait(5)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
