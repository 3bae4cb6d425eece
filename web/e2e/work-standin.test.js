// Failure paths of the work pages that the real backend does not produce on demand: a stand-in
// backend on loopback answers as each case needs, and the bridge stand-in fails dialogs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, startStandInServer } from './harness.js';

let browser;
let server;
let answers;
before(async () => {
  browser = await launchBrowser();
  server = await startStandInServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const answer = answers[path];
    if (path === '/api/health') return res.writeHead(200).end('OK');
    if (!answer) return res.writeHead(404).end();
    const [status, body] = answer;
    const json = typeof body !== 'string';
    res.writeHead(status, { 'Content-Type': json ? 'application/json' : 'text/plain' });
    res.end(json ? JSON.stringify(body) : body);
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function dashboard(bridge) {
  const app = await openPage(browser, { route: '/dashboard', bridge: { port: String(server.port), ...bridge } });
  const alerts = [];
  app.page.on('dialog', (dialog) => {
    alerts.push(dialog.message());
    dialog.accept();
  });
  await app.page.locator('.account-row').first().waitFor();
  return { app, alerts };
}

describe('dashboard failure paths', () => {
  test('destination picker: native dialog, then the backend, then the alert', async () => {
    answers = { '/api/accounts': [200, ['a@x.org']], '/api/browse': [200, '/home/user/Documents'] };
    const { app, alerts } = await dashboard({ errors: { 'plugin:dialog|open': 'Command plugin:dialog|open not allowed by ACL' } });
    try {
      const { page } = app;
      await page.getByRole('button', { name: '📁 Browse' }).click();
      await page.getByText('Backup will be saved to: /home/user/Documents').waitFor();
      const open = (await app.bridgeCalls()).find((c) => c.name === 'plugin:dialog|open');
      assert.deepEqual(open.args, { options: { directory: true, multiple: false, title: 'Select Backup Destination' } });

      // A refusal shows the backend's sentence; one without a body, a clear one of the pages.
      answers['/api/browse'] = [501, 'No folder picker can be shown here.'];
      await page.getByTitle('Clear destination path').click();
      await page.getByText('A destination folder is required to start the backup.').waitFor();
      await page.getByRole('button', { name: '📁 Browse' }).click();
      await app.page.waitForTimeout(300);
      answers['/api/browse'] = [500, ''];
      await page.getByRole('button', { name: '📁 Browse' }).click();
      await app.page.waitForTimeout(300);
      assert.deepEqual(alerts, [
        'No folder picker can be shown here.',
        "The folder picker cannot be shown. Please type the destination folder's path in the box.",
      ]);
      assert.equal(await page.inputValue('[aria-label="Destination folder"]'), '');
      assert.ok((await app.frontendLog()).some((l) => l.level === 'ERROR' && l.message.startsWith('Backend browse failed:')));
    } finally {
      await app.close();
    }
  });

  test('removing an account: refused, failed and done', async () => {
    answers = { '/api/accounts': [200, ['a@x.org', '', '  ', 'b@x.org']], '/api/delete-account': [200, { success: false }] };
    const { app, alerts } = await dashboard({ answers: { 'plugin:dialog|ask': true } });
    try {
      const { page } = app;
      assert.equal(await page.locator('.account-row').count(), 2, 'blank entries are dropped');
      const remove = page.locator('.account-row', { hasText: 'a@x.org' }).getByRole('button', { name: 'Remove' });
      await remove.click();
      await page.waitForTimeout(300);
      answers['/api/delete-account'] = [500, { message: 'Store is locked' }];
      await remove.click();
      await page.waitForTimeout(300);
      assert.deepEqual(alerts, ['Failed to remove account.', 'Store is locked']);
      const ask = (await app.bridgeCalls()).find((c) => c.name === 'plugin:dialog|ask');
      assert.deepEqual(ask.args, { message: 'Remove account: a@x.org?', title: 'Remove Account', kind: 'warning' });

      answers['/api/delete-account'] = [200, { success: true }];
      await remove.click();
      await page.locator('.account-row', { hasText: 'a@x.org' }).waitFor({ state: 'detached' });
      assert.equal(await page.locator('.account-row').count(), 1);
    } finally {
      await app.close();
    }
  });

  test('a folder tree that cannot load shows the fallback Inbox and asks again on reopening', async () => {
    let folderRequests = 0;
    answers = { '/api/accounts': [200, ['a@x.org']] };
    Object.defineProperty(answers, '/api/folders', {
      get: () => {
        folderRequests += 1;
        return [502, 'IMAP server unreachable'];
      },
    });
    const { app } = await dashboard({});
    try {
      const { page } = app;
      const toggle = page.getByRole('button', { name: /Folder hierarchy/ });
      await toggle.click();
      await page.locator('.folder-row', { hasText: 'Inbox' }).waitFor();
      assert.equal(await page.locator('.folder-row img.folder-icon').getAttribute('src'), '/folder/inbox.png');
      await page.getByText('Selected: None').waitFor();
      await toggle.click();
      await toggle.click();
      await page.locator('.folder-row', { hasText: 'Inbox' }).waitFor();
      assert.equal(folderRequests, 2);
    } finally {
      await app.close();
    }
  });
});

describe('history page', () => {
  test('newest first, message boxes when a folder cannot be opened, and Clear Logs', async () => {
    const history = [
      { id: 1, timestamp: '2024-05-01T10:00:00.000Z', email: 'old@x.org', format: 'eml', status: 'Success', path: '/out/old', logFilePath: '/logs/old.log' },
      { id: 2, timestamp: '2024-05-03T10:00:00.000Z', email: 'new@x.org', format: 'pst', status: 'Cancelled', path: '/out/new dir' },
      { id: 3, timestamp: '2024-05-02T10:00:00.000Z', email: 'mid@x.org', format: 'pdf', status: 'Failed', path: '/out/mid' },
    ];
    const opened = [];
    answers = {};
    Object.defineProperty(answers, '/api/open-folder', { get: () => [500, 'no file manager'] });
    const app = await openPage(browser, {
      route: '/backup',
      bridge: { port: String(server.port) },
      storage: { backupHistory: JSON.stringify(history) },
    });
    const alerts = [];
    app.page.on('dialog', (dialog) => {
      alerts.push(dialog.message());
      dialog.accept();
    });
    app.page.on('request', (r) => r.url().includes('/api/open-folder') && opened.push(new URL(r.url()).search));
    try {
      const { page } = app;
      const rows = page.locator('tbody tr');
      await rows.first().waitFor();
      assert.deepEqual(await page.locator('tbody tr td:nth-child(2)').allTextContents(), ['new@x.org', 'mid@x.org', 'old@x.org']);
      assert.equal(await rows.nth(0).getByTitle('View Log File').count(), 0);
      await app.screenshot('work-history-standin');

      await rows.nth(2).getByTitle('View Log File').click();
      await rows.nth(0).getByTitle('Open Folder').click();
      await page.waitForTimeout(400);
      assert.deepEqual(opened, ['?path=%2Flogs%2Fold.log', '?path=%2Fout%2Fnew%20dir'], 'sent as stored, no long-path prefix');
      assert.deepEqual(alerts, ['Log location: /logs/old.log', 'Backup location: /out/new dir']);
      const log = await app.frontendLog();
      assert.ok(log.some((l) => l.level === 'ERROR' && l.message.startsWith('Failed to open log folder:')));
      assert.ok(log.some((l) => l.level === 'ERROR' && l.message.startsWith('Failed to open backup folder:')));

      await page.getByRole('button', { name: 'Clear Logs' }).click();
      await page.getByText('No Summary found.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Clear Logs' }).count(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem('backupHistory')), null);
    } finally {
      await app.close();
    }
  });
});
