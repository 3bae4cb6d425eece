// Page start-up, guards, console forwarding, routes, About box and the exit page, in Chromium
// against the built dist/ with a stand-in for the shell's command bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, launchBrowser, openPage, sleep, startStandInServer } from './harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const healthServer = (statuses = []) => {
  let health = 0;
  return startStandInServer((req, res) => {
    if (req.url.startsWith('/api/health')) {
      const status = statuses[health++] ?? 200;
      res.writeHead(status, { 'Content-Type': 'text/plain' }).end(status === 200 ? 'OK' : 'not yet');
    } else if (req.url.startsWith('/api/accounts')) {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('[]');
    } else {
      res.writeHead(404).end();
    }
  });
};

describe('backend discovery', () => {
  test('IPv4 answers: base URL set, ready line and status line forwarded, group stays local', async () => {
    const server = await healthServer();
    const app = await openPage(browser, { route: '/dashboard', bridge: { port: String(server.port) } });
    try {
      const ready = await app.waitForLog('[BackupContext] API instance is ready at:');
      assert.deepEqual(ready, {
        level: 'INFO',
        message: `%c[BackupContext] API instance is ready at: color: #10b981; font-weight: bold; http://127.0.0.1:${server.port}`,
      });
      const log = await app.frontendLog();
      assert.ok(log.some((l) => l.message === '%cSystem Status: font-weight: bold; color: #2563eb; Connected'));
      assert.ok(!log.some((l) => l.message.includes('Diagnostic') || l.message.includes('Backend Port')));
      assert.ok(!log.some((l) => l.message.includes('Falling back')), 'no fallback warning');
      const portCalls = (await app.bridgeCalls()).filter((c) => c.name === 'get_backend_port');
      assert.deepEqual(portCalls, [{ name: 'get_backend_port', args: {} }]);
    } finally {
      await app.close();
      await server.close();
    }
  });

  test('only [::1] answers: one fallback warning and the IPv6 base URL', async () => {
    const server = await startStandInServer((req, res) => res.writeHead(200).end('OK'), { host: '::1' });
    const app = await openPage(browser, { route: '/backup', bridge: { port: String(server.port) } });
    try {
      const ready = await app.waitForLog('API instance is ready at:');
      assert.ok(ready.message.endsWith(`http://[::1]:${server.port}`), ready.message);
      // Under heavy load an attempt may also time out and be retried; the fallback is said once.
      const warnings = (await app.frontendLog()).filter((l) => l.level === 'WARN');
      assert.deepEqual(warnings.filter((l) => !l.message.startsWith('Backend not ready yet')), [
        { level: 'WARN', message: 'IPv4 Loopback (127.0.0.1) failed. Falling back to IPv6 loopback ([::1]).' },
      ]);
      assert.equal(warnings.at(-1).message, 'IPv4 Loopback (127.0.0.1) failed. Falling back to IPv6 loopback ([::1]).');
    } finally {
      await app.close();
      await server.close();
    }
  });

  test('a non-2xx answer counts as not ready and is retried after a pause', async () => {
    const server = await healthServer([503, 500]);
    const app = await openPage(browser, { route: '/backup', bridge: { port: String(server.port) } });
    try {
      await app.waitForLog('API instance is ready at:');
      const warnings = (await app.frontendLog()).filter((l) => l.level === 'WARN').map((l) => l.message);
      assert.deepEqual(warnings.slice(0, 2), [
        `Backend not ready yet on port ${server.port}. Retrying... (1/300)`,
        `Backend not ready yet on port ${server.port}. Retrying... (2/300)`,
      ]);
    } finally {
      await app.close();
      await server.close();
    }
  });

  test('a port that is no port fails every attempt and gives up after 300', async () => {
    const app = await openPage(browser, { route: '/backup', bridge: { port: 'not-a-port' } });
    try {
      // Each failed attempt waits 1000 ms; run the page's clock instead of waiting 300 s.
      await app.page.clock.install();
      for (let i = 0; i < 3000 && !(await app.frontendLog()).some((l) => l.message.startsWith('Troubleshooting')); i++) {
        await app.page.clock.runFor(1000);
      }
      const log = await app.frontendLog();
      const retries = log.filter((l) => l.message.startsWith('Backend not ready yet on port not-a-port.'));
      assert.equal(retries.length, 300);
      assert.equal(retries.at(-1).message, 'Backend not ready yet on port not-a-port. Retrying... (300/300)');
      assert.deepEqual(log.slice(-2), [
        { level: 'ERROR', message: 'Error Details: {}' },
        { level: 'INFO', message: 'Troubleshooting: Ensure the Java backend is not blocked by a firewall.' },
      ]);
      assert.ok(!log.some((l) => l.message.includes('API instance is ready')));
    } finally {
      await app.close();
    }
  });

  test('the port command failing and an empty port end the discovery at once', async () => {
    const cases = [
      { bridge: { portError: 'Temp directory not found in state after waiting.' },
        details: 'Error Details: Temp directory not found in state after waiting.' },
      { bridge: { port: '' }, details: 'Error Details: {}' },
    ];
    for (const { bridge, details } of cases) {
      const app = await openPage(browser, { route: '/backup', bridge });
      try {
        await app.waitForLog('Troubleshooting:');
        const log = await app.frontendLog();
        assert.ok(log.some((l) => l.level === 'ERROR' && l.message === details), JSON.stringify(log));
        assert.ok(!log.some((l) => l.level === 'WARN'));
      } finally {
        await app.close();
      }
    }
  });
});

describe('guards and console forwarding', () => {
  const recordKeys = () =>
    window.addEventListener('keydown', (e) => (window.__keys ??= []).push([e.key, e.defaultPrevented]));

  test('reload, developer-tool, print, find and zoom keys are cancelled; others pass', async () => {
    const app = await openPage(browser, { route: '/backup', bridge: { pending: ['get_backend_port'] } });
    try {
      await app.page.evaluate(recordKeys);
      const table = [
        ['F5', true], ['F12', true], ['F3', true], ['Control+r', true], ['Control+Shift+R', true],
        ['Meta+r', true], ['Control+Shift+I', true], ['Control+Shift+J', true], ['Control+u', true],
        ['Control+s', true], ['Control+p', true], ['Control+f', true], ['Control+=', true],
        ['Control+-', true], ['Control+0', true], ['Control+i', false], ['Control+j', false],
        ['r', false], ['Alt+r', false], ['F1', false],
      ];
      for (const [combo] of table) await app.page.keyboard.press(combo);
      const seen = await app.page.evaluate(() => window.__keys.filter(([k]) => !['Control', 'Shift', 'Meta', 'Alt'].includes(k)));
      assert.deepEqual(seen.map(([, prevented]) => prevented), table.map(([, prevented]) => prevented));

      const synthetic = await app.page.evaluate(() => {
        const fire = (target, event) => (target.dispatchEvent(event), event.defaultPrevented);
        const input = document.createElement('input');
        document.body.append(input);
        const wheel = (ctrlKey) => new WheelEvent('wheel', { ctrlKey, bubbles: true, cancelable: true });
        const menu = () => new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        return {
          ctrlWheel: fire(document.body, wheel(true)),
          plainWheel: fire(document.body, wheel(false)),
          menuOnPage: fire(document.body, menu()),
          menuOnInput: fire(input, menu()),
        };
      });
      assert.deepEqual(synthetic, { ctrlWheel: true, plainWheel: false, menuOnPage: true, menuOnInput: true });
    } finally {
      await app.close();
    }
  });

  test('log, info, warn and error reach frontend_log as joined text; other methods do not', async () => {
    const app = await openPage(browser, { route: '/backup', bridge: { pending: ['get_backend_port'] } });
    try {
      await app.page.evaluate(() => {
        const loop = { name: 'loop' };
        loop.self = loop;
        console.log('plain', 42, { a: [1, 'x'] }, null, undefined, [true]);
        console.info('%cstyled', 'color: red');
        console.warn('careful', loop);
        console.error('failed:', new Error('boom'));
        console.debug('debug line');
        console.table([{ a: 1 }]);
        console.group('group title');
        console.groupEnd();
      });
      await eventually(async () =>
        assert.deepEqual(await app.frontendLog(), [
          { level: 'INFO', message: 'plain 42 {"a":[1,"x"]} null undefined [true]' },
          { level: 'INFO', message: '%cstyled color: red' },
          { level: 'WARN', message: 'careful [object Object]' },
          { level: 'ERROR', message: 'failed: {}' },
        ]));
      await sleep(100);
      assert.equal((await app.frontendLog()).length, 4, 'debug, table and group are not forwarded');
    } finally {
      await app.close();
    }
  });

  test('a failing frontend_log is dropped without a trace', async () => {
    const app = await openPage(browser, {
      route: '/backup',
      bridge: { pending: ['get_backend_port'], errors: { frontend_log: 'broken' } },
    });
    try {
      await app.page.evaluate(() => console.log('still fine'));
      await sleep(100);
      assert.deepEqual(app.pageErrors, []);
      assert.equal(app.consoleMessages.filter((m) => m.text.includes('broken')).length, 0);
    } finally {
      await app.close();
    }
  });
});

describe('frame and routes', () => {
  const frame = (page) =>
    page.evaluate(() => ({
      hash: location.hash,
      classes: document.querySelector('.app-container')?.className,
      sidebar: !!document.querySelector('.sidebar'),
      logo: !!document.querySelector('img[alt="Norlume Logo"]'),
      active: [...document.querySelectorAll('.sidebar-link.active')].map((a) => a.textContent),
    }));

  test('each route shows its frame; an unknown route lands on "/" without a history entry', async () => {
    const app = await openPage(browser, { route: '/dashboard', bridge: { pending: ['get_backend_port'] } });
    try {
      const table = [
        ['/dashboard', { classes: 'app-container', sidebar: true, logo: true, active: ['Dashboard'] }],
        ['/add-account', { classes: 'app-container', sidebar: true, logo: true, active: ['Add Account'] }],
        ['/backup', { classes: 'app-container', sidebar: true, logo: true, active: ['Summary'] }],
        ['/update-account?email=ann%40example.test', { classes: 'app-container', sidebar: true, logo: true, active: [] }],
        ['/', { classes: 'app-container welcome-mode', sidebar: false, logo: false, active: [] }],
        ['/exit-dialog', { classes: 'app-container exit-dialog-mode', sidebar: false, logo: false, active: [] }],
      ];
      for (const [route, expected] of table) {
        await app.page.evaluate((r) => (location.hash = `#${r}`), route);
        await eventually(async () =>
          assert.deepEqual(await frame(app.page), { hash: `#${route}`, ...expected }, route));
      }

      await app.page.evaluate(() => (location.hash = '#/dashboard'));
      await app.page.waitForSelector('.sidebar-link.active');
      const before = await app.page.evaluate(() => history.length);
      await app.page.evaluate(() => (location.hash = '#/no-such-page'));
      await app.page.waitForFunction(() => location.hash === '#/');
      assert.equal(await app.page.evaluate(() => history.length), before + 1);
      await app.page.goBack();
      await app.page.waitForFunction(() => location.hash === '#/dashboard');
    } finally {
      await app.close();
    }
  });

  test('Ctrl+Shift+L opens the log folder on every route; a failure is logged', async () => {
    const app = await openPage(browser, { route: '/exit-dialog', bridge: { pending: ['get_backend_port'] } });
    try {
      // The exit page's own start-up call comes from the same commit as the frame's key listener.
      await app.page.waitForFunction(() => window.__bridgeStub.calls.some((c) => c.name === 'read_config'));
      await app.page.keyboard.press('Control+Shift+L');
      await app.page.keyboard.press('Meta+Shift+L');
      await app.page.keyboard.press('Control+l');
      await app.page.keyboard.press('Control+Shift+L');
      await eventually(async () =>
        assert.equal((await app.bridgeCalls()).filter((c) => c.name === 'open_logs').length, 2));

      await app.setError('open_logs', 'no file manager');
      await app.page.evaluate(() => (location.hash = '#/dashboard'));
      await app.page.keyboard.press('Control+Shift+l');
      const line = await app.waitForLog('Failed to open logs:');
      assert.deepEqual(line, { level: 'ERROR', message: 'Failed to open logs: no file manager' });
      const calls = (await app.bridgeCalls()).filter((c) => c.name === 'open_logs');
      assert.equal(calls.length, 3);
    } finally {
      await app.close();
    }
  });

  test('About box: opened from Help, closed by Escape, overlay, ✕ and Close, not by clicks inside', async () => {
    const app = await openPage(browser, { route: '/', bridge: { pending: ['get_backend_port'] } });
    const { page } = app;
    const open = async () => {
      await page.click('button.dropdown-toggle:has-text("Help")');
      await page.click('.help-menu .nav-dropdown-item:has-text("About us")');
      await page.waitForSelector('.about-modal-overlay');
      assert.equal(await page.locator('.help-menu').count(), 0, 'Help menu closes first');
    };
    const isOpen = () => page.locator('.about-modal-overlay').count().then((n) => n === 1);
    try {
      await page.keyboard.press('Escape');
      assert.equal(await isOpen(), false);
      await open();
      assert.equal(await page.textContent('.about-modal-app-title'), 'Norlume Parcelo version 1.0.0.1');
      assert.equal(await page.textContent('.about-modal-title'), 'Norlume Parcelo');
      const rows = await page.$$eval('.about-modal-link-row', (els) =>
        els.map((e) => [e.querySelector('b').textContent, e.querySelector('a').getAttribute('href'),
          e.querySelector('a').textContent === e.querySelector('a').getAttribute('href').replace(/^mailto:/, ''),
          e.querySelector('a').getAttribute('target'), e.querySelector('a').getAttribute('rel')]),
      );
      assert.deepEqual(rows, [
        ['Sales :- ', 'mailto:sales@example.com', true, null, null],
        ['Support :- ', 'mailto:support@example.com', true, null, null],
        ['Contact :- ', 'https://www.example.com/contact', true, '_blank', 'noopener noreferrer'],
        ['Home :- ', 'https://www.example.com/products/parcelo', true, '_blank', 'noopener noreferrer'],
      ]);
      for (const inside of ['.about-modal-app-title', '.about-modal-logo', '.about-modal-header', '.about-modal-links-container']) {
        await page.click(inside, { force: true });
        assert.equal(await isOpen(), true, inside);
      }
      await page.keyboard.press('Escape');
      assert.equal(await isOpen(), false);
      for (const closer of ['.about-modal-close-x', '.about-modal-btn-close']) {
        await open();
        await page.click(closer);
        assert.equal(await isOpen(), false, closer);
      }
      await open();
      await page.mouse.click(5, 400);
      assert.equal(await isOpen(), false, 'overlay click');
    } finally {
      await app.close();
    }
  });
});

describe('exit page', () => {
  const commands = async (app) =>
    (await app.bridgeCalls()).map((c) => c.name).filter((n) => !['frontend_log', 'get_backend_port'].includes(n));

  test('read_config settles before show_exit_dialog; the title follows appName', async () => {
    const cases = [
      { answers: {}, title: 'Norlume Parcelo', error: null },
      { answers: { read_config: 'not json' }, title: 'Confirm Exit', error: 'Failed to read config:' },
      { answers: { read_config: '{"appName":""}' }, title: 'Confirm Exit', error: null },
      { errors: { read_config: 'no config' }, title: 'Confirm Exit', error: 'Failed to read config: no config' },
      { errors: { show_exit_dialog: 'no window' }, title: 'Norlume Parcelo', error: 'Failed to show window via invoke: no window' },
    ];
    for (const { answers, errors, title, error } of cases) {
      const app = await openPage(browser, {
        route: '/exit-dialog',
        viewport: { width: 420, height: 170 },
        bridge: { pending: ['get_backend_port'], answers, errors },
      });
      try {
        await app.page.waitForFunction(() => window.__bridgeStub.calls.some((c) => c.name === 'show_exit_dialog'));
        if (error) await app.waitForLog(error);
        await sleep(50);
        assert.deepEqual(await commands(app), ['read_config', 'show_exit_dialog']);
        assert.equal(await app.page.textContent('.exit-dialog-title'), title);
        const errorsLogged = (await app.frontendLog()).filter((l) => l.level === 'ERROR').map((l) => l.message);
        if (error) assert.ok(errorsLogged.length === 1 && errorsLogged[0].startsWith(error), errorsLogged.join('|'));
        else assert.deepEqual(errorsLogged, []);
      } finally {
        await app.close();
      }
    }
  });

  test('OK sends force_exit each press; Cancel and ✕ send close_exit_dialog; failures are logged', async () => {
    const app = await openPage(browser, {
      route: '/exit-dialog',
      viewport: { width: 420, height: 170 },
      bridge: { pending: ['get_backend_port'], errors: { force_exit: 'still here' } },
    });
    try {
      await app.page.waitForFunction(() => window.__bridgeStub.calls.some((c) => c.name === 'show_exit_dialog'));
      await app.page.click('.exit-dialog-btn-primary');
      await app.page.click('.exit-dialog-btn-primary');
      await app.page.click('.exit-dialog-btn-secondary');
      await app.setError('close_exit_dialog', 'cannot hide');
      await app.page.click('.exit-dialog-close-btn');
      await app.waitForLog('Failed to close exit dialog:');
      assert.deepEqual(await commands(app), [
        'read_config', 'show_exit_dialog', 'force_exit', 'force_exit', 'close_exit_dialog', 'close_exit_dialog',
      ]);
      const errorsLogged = (await app.frontendLog()).filter((l) => l.level === 'ERROR').map((l) => l.message);
      assert.deepEqual(errorsLogged, [
        'Failed to exit: still here', 'Failed to exit: still here', 'Failed to close exit dialog: cannot hide',
      ]);
    } finally {
      await app.close();
    }
  });

  test('the page-wide minimums and background are lifted; the frame fills the window', async () => {
    const app = await openPage(browser, {
      route: '/exit-dialog',
      viewport: { width: 420, height: 170 },
      bridge: { pending: ['get_backend_port'] },
    });
    try {
      await app.page.waitForSelector('.exit-dialog-container');
      const look = await app.page.evaluate(() => {
        const cs = (el) => getComputedStyle(el);
        const box = document.querySelector('.exit-dialog-container').getBoundingClientRect();
        return {
          bodyMinWidth: cs(document.body).minWidth,
          bodyBackground: cs(document.body).backgroundImage,
          appMinHeight: cs(document.querySelector('.app-container')).minHeight,
          contentPadding: cs(document.querySelector('.main-content')).padding,
          box: [box.width, box.height],
          scrollWidth: document.documentElement.scrollWidth,
          toast: !!document.querySelector('.toast-container'),
        };
      });
      assert.deepEqual(look, {
        bodyMinWidth: '0px', bodyBackground: 'none', appMinHeight: '0px', contentPadding: '0px',
        box: [420, 170], scrollWidth: 420, toast: false,
      });
      await app.screenshot('exit-dialog');
    } finally {
      await app.close();
    }
  });
});
