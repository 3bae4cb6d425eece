// Page-test harness: Debian's Chromium through playwright-core, the built dist/ served under
// the pages' own origin, a stand-in for the shell's command bridge, and (when built) the real
// backend with a private Dovecot.
//
//   const browser = await launchBrowser();
//   const app = await openPage(browser, { route: '/dashboard', bridge: { port: backend.port } });
//   await app.page.click(...); await app.bridgeCalls(); await app.frontendLog();
//   await app.screenshot('dashboard-1280');
//
//   const mail = await startMailServer();          // skip-aware: see needsBackend()
//   const backend = await startBackend();          // { port, baseUrl, dataDir, stop() }
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = resolve(here, '..');
export const REPO_DIR = resolve(WEB_DIR, '..');
export const DIST_DIR = resolve(REPO_DIR, 'dist');
export const ORIGIN = 'http://parcelo.localhost';
export const SCREENSHOT_DIR = process.env.PARCELO_SCREENSHOTS ?? join(tmpdir(), 'parcelo-screenshots');

const BUILD_DIR = process.env.PARCELO_BUILD_DIR ?? join(REPO_DIR, 'build');
export const BACKEND_BIN = process.env.PARCELO_BACKEND ?? join(BUILD_DIR, 'backend', 'parcelo-backend');
export const DOVECOT_START = join(REPO_DIR, 'scripts', 'dovecot', 'start.sh');
export const DOVECOT_STOP = join(REPO_DIR, 'scripts', 'dovecot', 'stop.sh');

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/vnd.microsoft.icon',
  '.json': 'application/json',
  '.csv': 'text/csv',
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Retries an async check (one that throws while unmet) until it passes or time runs out. */
export async function eventually(check, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > end) throw err;
      await sleep(interval);
    }
  }
}

/** Why tests that need the real backend must be skipped now, or false when they can run. */
export function needsBackend() {
  if (!existsSync(BACKEND_BIN)) return `backend not built yet (${BACKEND_BIN})`;
  return false;
}

/** Same for tests that also need the private mail server. */
export function needsMailServer() {
  return needsBackend() || (!existsSync(DOVECOT_START) && `mail server script missing (${DOVECOT_START})`);
}

// dist/ is shared with every build in the tree, and a build empties it first. Each browser
// serves a snapshot taken when it starts, checked to be whole (the entry page's script and
// style sheet present), so a build running meanwhile cannot break a test halfway.
let distSnapshot = null;

function readTree(dir, prefix = '') {
  const files = new Map();
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const key = `${prefix}/${entry.name}`;
    if (entry.isDirectory()) for (const [k, v] of readTree(join(dir, entry.name), key)) files.set(k, v);
    else files.set(key, readFileSync(join(dir, entry.name)));
  }
  return files;
}

async function snapshotDist() {
  for (let attempt = 0; ; attempt++) {
    try {
      const files = readTree(DIST_DIR);
      const index = files.get('/index.html')?.toString('utf8');
      const refs = [...(index ?? '').matchAll(/(?:src|href)="\.(\/assets\/[^"]+)"/g)].map((m) => m[1]);
      if (index && refs.length >= 2 && refs.every((r) => files.has(r))) {
        // A file still being written would differ in a second look.
        await sleep(100);
        const again = readTree(DIST_DIR);
        if ([...files].every(([k, v]) => again.get(k)?.equals(v)) && again.size === files.size) return files;
      }
    } catch {
      // being rebuilt: try again
    }
    if (attempt >= 40) throw new Error(`${DIST_DIR} is missing or incomplete: build the pages first (npx vite build)`);
    await sleep(250);
  }
}

export async function launchBrowser() {
  distSnapshot = await snapshotDist();
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
      // dist/ is served through page.route, so Chromium cannot place the page's own origin in
      // an address space and would refuse every request to the loopback backend.
      '--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessSendPreflights,BlockInsecurePrivateNetworkRequests',
    ],
  });
}

// Serves the snapshot the way the program's embedded table does: unknown paths get the entry
// page, and an SVG path gets the SVG type whatever it is answered with.
async function serveDist(route) {
  const url = new URL(route.request().url());
  let path = decodeURIComponent(url.pathname).replace(/\/$/, '');
  if (path === '') path = '/index.html';
  const key = distSnapshot.has(path) ? path : '/index.html';
  const type = path.endsWith('.svg') ? 'image/svg+xml' : CONTENT_TYPES[extname(key)] ?? 'text/html';
  await route.fulfill({ status: 200, contentType: type, body: distSnapshot.get(key) });
}

// Runs in the page before any of its scripts. `config` is plain data:
//   port: the answer of get_backend_port (text); portError: its error text instead;
//   answers: { command: value } for any command; errors: { command: errorText };
//   pending: [command, ...] never answered.
function installBridgeStub(config) {
  const calls = [];
  const stub = {
    calls,
    answers: { read_config: JSON.stringify({ appName: 'Norlume Parcelo' }), ...(config.answers ?? {}) },
    errors: { ...(config.errors ?? {}) },
    pending: config.pending ?? [],
  };
  if (config.portError !== undefined) stub.errors.get_backend_port = config.portError;
  else if (!('get_backend_port' in stub.answers)) stub.answers.get_backend_port = config.port ?? null;
  window.__bridgeStub = stub;
  window.__nativeBridge = {
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (stub.pending.includes(name)) return new Promise(() => {});
      if (name in stub.errors) return Promise.reject(stub.errors[name]);
      return Promise.resolve(name in stub.answers ? stub.answers[name] : null);
    },
  };
}

/**
 * Opens the pages on `route` with a bridge stand-in. Returns helpers around the page:
 * bridgeCalls() (in call order), frontendLog() (the {level, message} lines the page forwarded),
 * setAnswer(command, value), setError(command, text), screenshot(name), close().
 */
export async function openPage(browser, { route = '/', bridge = {}, viewport = { width: 1280, height: 800 }, storage } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.route(`${ORIGIN}/**`, serveDist);
  if (storage) {
    await page.addInitScript((items) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.addInitScript(installBridgeStub, bridge);
  const consoleMessages = [];
  page.on('console', (msg) => consoleMessages.push({ type: msg.type(), text: msg.text() }));
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  await page.goto(`${ORIGIN}/index.html#${route}`);

  const app = {
    page,
    context,
    consoleMessages,
    pageErrors,
    bridgeCalls: () => page.evaluate(() => window.__bridgeStub.calls),
    frontendLog: async () =>
      (await app.bridgeCalls()).filter((c) => c.name === 'frontend_log').map((c) => c.args),
    setAnswer: (name, value) =>
      page.evaluate(([n, v]) => {
        delete window.__bridgeStub.errors[n];
        window.__bridgeStub.answers[n] = v;
      }, [name, value]),
    setError: (name, text) => page.evaluate(([n, t]) => (window.__bridgeStub.errors[n] = t), [name, text]),
    /** Waits until a frontend_log line matches (string: substring; RegExp). */
    waitForLog: async (pattern, { timeout = 10000 } = {}) => {
      const match = (m) => (typeof pattern === 'string' ? m.includes(pattern) : pattern.test(m));
      const end = Date.now() + timeout;
      for (;;) {
        const hit = (await app.frontendLog()).find((l) => match(l.message));
        if (hit) return hit;
        if (Date.now() > end) throw new Error(`no frontend_log line matching ${pattern}`);
        await sleep(50);
      }
    },
    screenshot: async (name) => {
      mkdirSync(SCREENSHOT_DIR, { recursive: true });
      const path = join(SCREENSHOT_DIR, `${name}.png`);
      await page.screenshot({ path });
      return path;
    },
    close: () => context.close(),
  };
  return app;
}

/**
 * A loopback HTTP server of the test's own, answering as `handler(req, res)` decides, with the
 * CORS answers the pages' origin needs. host: '127.0.0.1' or '::1'. Returns { port, close() }.
 */
export async function startStandInServer(handler, { host = '127.0.0.1', port = 0 } = {}) {
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    if (req.method === 'OPTIONS') {
      res.writeHead(204).end();
      return;
    }
    handler(req, res);
  });
  await new Promise((ok, fail) => server.once('error', fail).listen(port, host, ok));
  return {
    port: server.address().port,
    close: () => new Promise((ok) => { server.closeAllConnections(); server.close(ok); }),
  };
}

/**
 * Starts the real backend in a throw-away data folder. Given the mail server of
 * startMailServer(), the backend trusts its certificate.
 */
export async function startBackend({ env = {}, mail } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'parcelo-backend-'));
  const portDir = join(root, 'port');
  const home = join(root, 'home');
  mkdirSync(portDir);
  mkdirSync(home);
  const child = spawn(BACKEND_BIN, [`-Dapp.port.dir=${portDir}`, '-jar', 'backend.jar'], {
    cwd: root,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      ...(mail ? { SSL_CERT_FILE: mail.SSL_CERT_FILE } : {}),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const portFile = join(portDir, 'port.txt');
  const end = Date.now() + 15000;
  while (!existsSync(portFile) || readFileSync(portFile, 'utf8').trim() === '') {
    if (child.exitCode !== null) throw new Error(`backend ended with ${child.exitCode}:\n${output}`);
    if (Date.now() > end) {
      child.kill('SIGKILL');
      throw new Error(`backend wrote no port file in 15 s:\n${output}`);
    }
    await sleep(50);
  }
  const port = readFileSync(portFile, 'utf8').trim();
  return {
    port,
    baseUrl: `http://127.0.0.1:${port}`,
    dataDir: root,
    output: () => output,
    stop: async () => {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([new Promise((r) => child.once('exit', r)), sleep(3000)]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** Starts the private Dovecot; returns its env.json contents plus dir and stop(). */
export async function startMailServer({ load = 'fixed' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'parcelo-dovecot-'));
  await promisify(execFile)(DOVECOT_START, [dir, '--load', load], { timeout: 120000 });
  const info = JSON.parse(readFileSync(join(dir, 'env.json'), 'utf8'));
  return {
    ...info,
    dir,
    stop: async () => {
      await promisify(execFile)(DOVECOT_STOP, [dir], { timeout: 30000 }).catch(() => {});
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Sends a request to the backend as the pages would (their origin), for test set-up. */
export async function backendRequest(backend, method, path, body) {
  const response = await fetch(`${backend.baseUrl}${path}`, {
    method,
    headers: { Origin: ORIGIN, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  let data = text;
  try {
    data = JSON.parse(text);
  } catch {
    // plain text answer
  }
  return { status: response.status, data };
}
