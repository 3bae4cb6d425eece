"""The real program with the real backend, as the build lays them out in build/app: the setup hook
starts resources/jdk/bin/java on resources/backend.jar, the port lookup finds the port the backend
reports, the page reaches it, and force_exit stops it and cleans up.
"""

import os
import re

import harness
import test_shutdown
from harness import wait_until

RESOURCES = os.path.join(os.path.dirname(harness.app_path()), "resources")

FETCH_HEALTH = """
const done = arguments[arguments.length - 1];
fetch("http://127.0.0.1:" + arguments[0] + "/api/health")
  .then(r => r.text().then(body => done({status: r.status, body: body})),
        e => done({error: String(e)}));
"""


class RealBackend(test_shutdown.ProgramCase):
    def setUp(self):
        super().setUp()
        if not os.path.exists(os.path.join(RESOURCES, "backend.jar")):
            self.skipTest("no backend.jar in %s: build the backend first" % RESOURCES)

    def test_port_lookup_finds_the_backend_and_exit_stops_it(self):
        self.wrap(harness.app_path())
        browser = self.start(dict(self.env, PARCELO_AUTOMATION="1"))

        port = browser.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__nativeBridge.invoke('get_backend_port')"
            ".then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));",
            timeout=90)
        self.assertTrue(port["ok"], port)
        self.assertRegex(port["value"], r"^[0-9]+$")
        health = browser.execute_async(FETCH_HEALTH, port["value"], timeout=30)
        self.assertEqual(health, {"status": 200, "body": "OK"})

        # The process the lookup names is the Java runtime started with the fixed command line.
        with open(os.path.join(self.run_dir, "frontend_debug.log"), encoding="utf-8") as f:
            backend_pid = int(re.search(r"(?m)^PID from state: (\d+)$", f.read()).group(1))
        with open("/proc/%d/cmdline" % backend_pid, "rb") as f:
            argv = f.read().decode().split("\0")[:-1]
        self.assertEqual(argv, [
            os.path.join(RESOURCES, "jdk", "bin", "java"),
            "-Xms128m", "-Xmx1024m", "-XX:+UseG1GC",
            "-Dapp.port.dir=" + self.run_dir,
            "-Djavax.net.ssl.trustStoreType=Windows-ROOT",
            "-Djavax.net.ssl.trustStore=NUL",
            "-Dhttps.protocols=TLSv1.2,TLSv1.3",
            "-Djdk.tls.client.protocols=TLSv1.2,TLSv1.3",
            "-Djava.net.preferIPv4Stack=true",
            "-Dsun.net.http.allowRestrictedHeaders=true",
            "-jar", os.path.join(RESOURCES, "backend.jar")])
        logs = [os.path.join(self.app_data, name) for name in os.listdir(self.app_data)
                if re.fullmatch(r"backend_\d+\.log", name)]
        self.assertEqual(len(logs), 1)
        with open(logs[0], encoding="utf-8", errors="replace") as f:
            self.assertTrue(f.read().startswith("Resource Dir: " + os.path.dirname(RESOURCES)))

        # The shell deletes the log at its exit: a second name keeps what the backend wrote last.
        kept_log = os.path.join(self.root, "backend.log")
        os.link(logs[0], kept_log)
        self.force_exit(browser)
        self.assertEqual(self.exit_code(), 0)
        wait_until(lambda: test_shutdown.process_gone(backend_pid), 10, message="the backend's end")
        self.assertFalse(os.path.exists(logs[0]))
        # Asked to stop rather than killed: the engine ended its own way, backups cancelled and
        # their files closed.
        with open(kept_log, encoding="utf-8", errors="replace") as f:
            self.assertIn("\nBackend stopped.\n", f.read())
        self.assertFalse(os.path.exists(self.run_dir))
        self.assert_shutdown_lines(backend_pid)


if __name__ == "__main__":
    import sys
    sys.exit(harness.main([sys.argv[0], "run", os.path.abspath(__file__)]))
