// The welcome page in Chromium: menus, tiles, the account probe against stand-in and real
// backends.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ORIGIN, backendRequest, launchBrowser, needsBackend, needsMailServer, openPage, sleep,
  startBackend, startMailServer, startStandInServer,
} from './harness.js';

const PROVIDER_NAMES = [
  'Parcelo', 'Quillomar', 'Bessantic', 'Drovenel', 'Fenmoral', 'Gallitro', 'Harvossa', 'Corvella',
  'Juvessel', 'Kestarine', 'Lumbrecht', 'Morvanta', 'Nistrelle',
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const routeState = (page) => page.evaluate(() => ({ hash: location.hash, provider: history.state?.usr?.provider ?? null }));

describe('menus and tiles', () => {
  test('each menu toggles; a press outside a menu closes it, inside keeps it', async () => {
    const app = await openPage(browser, { route: '/', bridge: { pending: ['get_backend_port'] } });
    const { page } = app;
    const openMenus = () => page.$$eval('.nav-dropdown-menu', (els) => els.map((e) => e.getAttribute('aria-label')));
    try {
      await page.click('.dropdown-toggle:has-text("Gmail Backup Tool")');
      assert.deepEqual(await openMenus(), ['Gmail Backup Tool']);
      assert.deepEqual(await page.$$eval('.nav-dropdown-menu .nav-dropdown-item', (els) => els.map((e) => e.textContent)), PROVIDER_NAMES);
      assert.equal(await page.getAttribute('.dropdown-toggle >> nth=0', 'class'), 'nav-link dropdown-toggle active');

      await page.click('.dropdown-toggle:has-text("Help")');
      assert.deepEqual(await openMenus(), ['Help'], 'pressing Help closes the provider menu');
      await page.click('.dropdown-toggle:has-text("Gmail Backup Tool")');
      assert.deepEqual(await openMenus(), ['Gmail Backup Tool'], 'and the reverse');
      await page.dispatchEvent('.nav-dropdown-menu', 'mousedown');
      assert.deepEqual(await openMenus(), ['Gmail Backup Tool'], 'a press inside keeps it');
      await page.click('.dropdown-toggle:has-text("Gmail Backup Tool")');
      assert.deepEqual(await openMenus(), [], 'the button toggles its own menu');
      await page.click('.dropdown-toggle:has-text("Help")');
      await page.click('.main-title');
      assert.deepEqual(await openMenus(), [], 'a press elsewhere closes it');
    } finally {
      await app.close();
    }
  });

  test('tiles, menu items and buttons lead to the add-account form with their provider', async () => {
    const app = await openPage(browser, { route: '/', bridge: { pending: ['get_backend_port'] } });
    const { page } = app;
    const back = async () => {
      await page.evaluate(() => (location.hash = '#/'));
      await page.waitForSelector('.welcome-page');
    };
    try {
      await page.click('.dropdown-toggle:has-text("Gmail Backup Tool")');
      await page.click('.nav-dropdown-item:has-text("Corvella")');
      assert.deepEqual(await routeState(page), { hash: '#/add-account', provider: 'Other' });
      await back();
      await page.click('.provider-mini-pill:has-text("Other")');
      assert.deepEqual(await routeState(page), { hash: '#/add-account', provider: 'Other' });
      await back();
      await page.click('.provider-mini-pill:has-text("iCloud")');
      assert.deepEqual(await routeState(page), { hash: '#/add-account', provider: 'iCloud' });
      await back();
      await page.click('.primary-action-btn:has-text("Connect")');
      assert.deepEqual(await routeState(page), { hash: '#/add-account', provider: null });
    } finally {
      await app.close();
    }
  });

  test('Help items and the help card open outside pages through the shell', async () => {
    const app = await openPage(browser, {
      route: '/',
      viewport: { width: 1280, height: 800 },
      bridge: { pending: ['get_backend_port'], errors: { 'plugin:shell|open': 'no browser' } },
    });
    const { page } = app;
    try {
      for (const item of ['Home', 'Contact us']) {
        await page.click('.dropdown-toggle:has-text("Help")');
        await page.click(`.help-menu .nav-dropdown-item:has-text("${item}")`);
        assert.equal(await page.locator('.help-menu').count(), 0);
      }
      await page.click('.help-card .primary-action-btn');
      await sleep(100);
      const opened = (await app.bridgeCalls()).filter((c) => c.name === 'plugin:shell|open').map((c) => c.args);
      assert.deepEqual(opened, [
        { path: 'https://www.example.com/products/parcelo' },
        { path: 'https://www.example.com/contact' },
        { path: 'https://www.example.com/products/parcelo' },
      ]);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

  test('the 11th mini tile shows from 1500 px; the help card hides from 769 to 1200 px', async () => {
    const app = await openPage(browser, { route: '/', bridge: { pending: ['get_backend_port'] } });
    const { page } = app;
    const visible = () =>
      page.evaluate(() => ({
        tiles: [...document.querySelectorAll('.provider-mini-pill')].filter((e) => e.offsetParent !== null).length,
        helpCard: document.querySelector('.help-card').offsetParent !== null,
      }));
    try {
      const table = [
        [1499, 800, { tiles: 10, helpCard: true }],
        [1500, 800, { tiles: 11, helpCard: true }],
        [1200, 800, { tiles: 10, helpCard: false }],
        [769, 800, { tiles: 10, helpCard: false }],
        [768, 800, { tiles: 10, helpCard: true }],
      ];
      for (const [width, height, expected] of table) {
        await page.setViewportSize({ width, height });
        assert.deepEqual(await visible(), expected, `${width}x${height}`);
      }
      assert.equal(await page.locator('.slider-track .provider-pill').count(), 26);
    } finally {
      await app.close();
    }
  });
});

describe('account probe', { concurrency: true }, () => {
  // A stand-in backend whose /api/accounts answers follow `answers` ([status, body] each).
  async function accountsServer(answers) {
    const seen = [];
    const server = await startStandInServer((req, res) => {
      if (req.url.startsWith('/api/health')) return res.writeHead(200).end('OK');
      seen.push(req.url);
      const [status, body] = answers[Math.min(seen.length - 1, answers.length - 1)];
      if (status === 'drop') return req.socket.destroy();
      res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    });
    return { ...server, seen };
  }

  const cases = [
    { name: 'retries on no answer, 500 and 503, then shows the button', answers: [['drop'], [500, 'x'], [503, 'x'], [200, ['ann@example.test']]], requests: 4, button: true, error: false },
    { name: 'an array of blank strings counts as accounts', answers: [[200, ['']]], requests: 1, button: true, error: false },
    { name: 'an empty list stops without the button', answers: [[200, []]], requests: 1, button: false, error: false },
    { name: 'a body that is not a list stops without the button', answers: [[200, { accounts: ['a'] }]], requests: 1, button: false, error: false },
    { name: '404 stops and is logged', answers: [[404, 'no']], requests: 1, button: false, error: true },
    { name: '400 stops and is logged', answers: [[400, 'bad']], requests: 1, button: false, error: true },
  ];
  for (const { name, answers, requests, button, error } of cases) {
    test(name, async () => {
      const server = await accountsServer(answers);
      const app = await openPage(browser, { route: '/', bridge: { port: String(server.port) } });
      try {
        await app.waitForLog('API instance is ready at:');
        const deadline = Date.now() + 2000 * requests + 2500;
        while (server.seen.length < requests && Date.now() < deadline) await sleep(100);
        await sleep(2300);
        assert.equal(server.seen.length, requests);
        assert.equal(await app.page.locator('.secondary-action-btn:has-text("Connected Account")').count(), button ? 1 : 0);
        const errors = (await app.frontendLog()).filter((l) => l.message.startsWith('Failed to fetch accounts:'));
        assert.equal(errors.length, error ? 1 : 0);
        if (error) assert.equal(errors[0].level, 'ERROR');
      } finally {
        await app.close();
        await server.close();
      }
    });
  }

  test('before the backend is known the probe retries every 2 s; leaving the page stops it', async () => {
    const app = await openPage(browser, { route: '/', bridge: { pending: ['get_backend_port'] } });
    const ownOrigin = [];
    app.page.on('request', (r) => r.url().startsWith(`${ORIGIN}/api/accounts`) && ownOrigin.push(Date.now()));
    try {
      await app.page.waitForSelector('.welcome-page');
      while (ownOrigin.length < 2) await sleep(100);
      assert.ok(ownOrigin[1] - ownOrigin[0] >= 1900, `retry after ${ownOrigin[1] - ownOrigin[0]} ms`);
      await app.page.evaluate(() => (location.hash = '#/backup'));
      const count = ownOrigin.length;
      await sleep(2500);
      assert.equal(ownOrigin.length, count);
      assert.equal(await app.page.locator('.primary-action-btn').count(), 0);
    } finally {
      await app.close();
    }
  });
});

describe('with the real backend', () => {
  test('discovery finds it on 127.0.0.1 and the probe finds no account', { skip: needsBackend() }, async () => {
    const backend = await startBackend();
    const app = await openPage(browser, { route: '/', bridge: { port: backend.port } });
    try {
      const ready = await app.waitForLog('API instance is ready at:');
      assert.ok(ready.message.endsWith(`http://127.0.0.1:${backend.port}`));
      await sleep(500);
      assert.equal(await app.page.locator('.secondary-action-btn').count(), 0);
    } finally {
      await app.close();
      await backend.stop();
    }
  });

  test('an added account shows "Connected Account", which leads to the dashboard', { skip: needsMailServer() }, async () => {
    const mail = await startMailServer({ load: 'none' });
    const backend = await startBackend({ mail });
    try {
      const alice = mail.users.find((u) => u.name === 'alice');
      const added = await backendRequest(backend, 'POST', '/api/add-account', {
        email: alice.email,
        appPassword: alice.password,
        imapServer: mail.IMAP_HOSTNAME,
        imapPort: Number(mail.IMAPS_PORT),
      });
      assert.equal(added.status, 200, JSON.stringify(added.data));
      const app = await openPage(browser, { route: '/', bridge: { port: backend.port } });
      try {
        await app.page.click('.secondary-action-btn:has-text("Connected Account")', { timeout: 15000 });
        await app.page.waitForFunction(() => location.hash === '#/dashboard');
      } finally {
        await app.close();
      }
    } finally {
      await backend.stop();
      await mail.stop();
    }
  });
});
