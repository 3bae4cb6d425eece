// Dashboard, backup card, account forms, batch import and history in Chromium, against the
// real backend and a private Dovecot. Skipped (with the reason) while the backend is not built.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  backendRequest,
  eventually,
  launchBrowser,
  needsMailServer,
  openPage,
  sleep,
  startBackend,
  startMailServer,
} from './harness.js';

const missing = needsMailServer();

function filesUnder(dir, suffix) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...filesUnder(path, suffix));
    else if (name.toLowerCase().endsWith(suffix)) found.push(path);
  }
  return found;
}

describe('work pages with the real backend', { skip: missing ? `skipped: ${missing}` : false }, () => {
  let mail;
  let backend;
  let browser;
  let outRoot;
  const user = (name) => mail.users.find((u) => u.name === name);

  before(async () => {
    mail = await startMailServer({ load: 'fixed,bulk' });
    backend = await startBackend({ env: { SSL_CERT_FILE: mail.SSL_CERT_FILE, PARCELO_OPENER: '/bin/true' } });
    browser = await launchBrowser();
    outRoot = mkdtempSync(join(tmpdir(), 'parcelo-work-out-'));
  });
  after(async () => {
    await browser?.close();
    await backend?.stop();
    await mail?.stop();
    if (outRoot) rmSync(outRoot, { recursive: true, force: true });
  });

  const open = (route, answers = {}) =>
    openPage(browser, {
      route,
      bridge: { port: backend.port, answers: { 'plugin:dialog|ask': true, ...answers } },
    });

  // The one notification on screen, waited for by its text.
  const toast = (app, text, timeout = 15000) =>
    app.page.locator('.toast-message', { hasText: text }).first().waitFor({ timeout });

  const accountForm = async (page, { email, password }) => {
    await page.fill('#acc-email', email);
    await page.fill('#acc-server', mail.IMAP_HOSTNAME);
    await page.fill('#acc-port', String(mail.IMAPS_PORT));
    await page.fill('#acc-password', password);
    await page.getByRole('button', { name: 'Add Account' }).click();
  };

  const row = (page, email) => page.locator('.account-row', { hasText: email });

  test('add an account: wrong password, right password, already present', async () => {
    const alice = user('alice');
    const app = await open('/add-account');
    try {
      const { page } = app;
      await accountForm(page, { email: alice.email, password: 'not-her-password' });
      await page.locator('.toast-error').waitFor();
      assert.notEqual((await page.locator('.toast-message').textContent()).trim(), '');
      assert.equal(await page.inputValue('#acc-email'), alice.email, 'the form keeps its content');

      // The form empties on success, but a filler (or the user) can put the account back while
      // the notice shows; a second click then must not send it again.
      const adds = [];
      page.on('request', (r) => r.url().endsWith('/api/add-account') && adds.push(r.postDataJSON()));
      await page.fill('#acc-password', alice.password);
      const submit = page.locator('form button[type=submit]');
      await submit.click();
      await toast(app, 'Account verified and added successfully!');
      assert.ok(await submit.isDisabled(), 'the form stays locked while the notice shows');
      for (const [field, value] of [['#acc-email', alice.email], ['#acc-server', mail.IMAP_HOSTNAME], ['#acc-password', alice.password]]) {
        await page.fill(field, value, { force: true });
      }
      await submit.click({ force: true });
      await page.waitForURL(/#\/dashboard$/, { timeout: 5000 });
      await row(page, alice.email).waitFor();
      assert.equal(adds.length, 1, 'a second click during the notice sends nothing');
      assert.equal(await page.locator('.toast-warning').count(), 0, 'the notice stays the success');

      await page.goto(page.url().replace(/#.*/, '#/add-account'));
      await accountForm(page, { email: alice.email, password: alice.password });
      await toast(app, 'Account is already present!');
      assert.equal(await page.locator('.toast-warning').count(), 1);
      await app.screenshot('work-add-already-present');
    } finally {
      await app.close();
    }
  });

  test('edit the account: the saved password stays unless a new one is typed', async () => {
    const alice = user('alice');
    const app = await open('/dashboard');
    try {
      const { page } = app;
      const updates = [];
      page.on('request', (r) => r.url().endsWith('/api/update-account') && updates.push(r.postDataJSON()));
      await row(page, alice.email).getByTitle('Update account settings').click();
      await page.waitForURL(/#\/update-account\?email=alice%40example\.test$/);
      await page.getByText('Modify settings for').waitFor();
      assert.equal(await page.inputValue('#upd-server'), mail.IMAP_HOSTNAME);
      assert.equal(await page.inputValue('#upd-port'), String(mail.IMAPS_PORT));
      assert.ok(await page.locator('#upd-email').isDisabled());
      assert.equal(await page.inputValue('#upd-password'), '', 'the saved password is never shown');
      assert.equal(await page.getAttribute('#upd-password', 'placeholder'), 'Leave empty to keep the saved password');
      await app.screenshot('work-update');
      // The second click of a double click can land after the answer, while the notice shows.
      const submit = page.locator('form button[type=submit]');
      const answered = page.waitForResponse((r) => r.url().endsWith('/api/update-account'));
      await submit.click();
      await answered;
      await submit.click({ force: true });
      await toast(app, 'Account updated successfully!');
      await page.waitForURL(/#\/dashboard$/, { timeout: 5000 });
      // The URL changes before the dashboard is drawn; going on sooner would keep this form.
      await row(page, alice.email).waitFor();
      assert.equal(updates.length, 1, 'a double click sends one update');
      assert.equal(updates[0].appPassword, '');

      // A new password is verified like an add: a wrong one is refused and the saved one stays.
      await page.goto(page.url().replace(/#.*/, '#/update-account?email=alice%40example.test'));
      await page.fill('#upd-password', 'not-her-password');
      await page.getByRole('button', { name: 'Update Account' }).click();
      await page.locator('.toast-error').waitFor();
      assert.match(await page.locator('.toast-message').textContent(), /^Login failed: .*\.$/);
      const folders = await backendRequest(backend, 'GET', `/api/folders?email=${encodeURIComponent(alice.email)}`);
      assert.equal(folders.status, 200, 'the saved password still opens the mailbox');
      await page.fill('#upd-password', alice.password);
      await page.getByRole('button', { name: 'Update Account' }).click();
      await toast(app, 'Account updated successfully!');
      await page.waitForURL(/#\/dashboard$/, { timeout: 5000 });
      await row(page, alice.email).waitFor();

      await page.goto(page.url().replace(/#.*/, '#/update-account?email=nobody%40example.test'));
      await toast(app, 'Account not found.');
      assert.equal(await page.inputValue('#upd-email'), 'nobody@example.test');
      assert.equal(await page.inputValue('#upd-server'), '');
      await page.goto(page.url().replace(/#.*/, '#/update-account'));
      await page.waitForURL(/#\/dashboard$/, { timeout: 5000 });
    } finally {
      await app.close();
    }
  });

  test('Browse without a native picker: the backend says why, in the alert', async () => {
    const app = await openPage(browser, {
      route: '/dashboard',
      bridge: { port: backend.port, errors: { 'plugin:dialog|open': 'no dialog here' } },
    });
    try {
      const { page } = app;
      const alerts = [];
      page.on('dialog', (d) => {
        alerts.push({ type: d.type(), message: d.message() });
        d.dismiss().catch(() => {});
      });
      const answered = page.waitForResponse((r) => r.url().endsWith('/api/browse'));
      await page.getByRole('button', { name: '📁 Browse' }).click();
      const answer = await answered;
      assert.ok(answer.status() >= 400, `the backend has no picker: ${answer.status()}`);
      const sentence = await answer.text();
      await eventually(() => assert.deepEqual(alerts, [{ type: 'alert', message: sentence }]));
      assert.match(sentence, /^[A-Z].*\.$/);
      assert.equal(await page.inputValue('[aria-label="Destination folder"]'), '', 'no folder is made up');
      assert.deepEqual((await app.bridgeCalls()).filter((c) => c.name === 'plugin:dialog|open').length, 1);
    } finally {
      await app.close();
    }
  });

  test('folder tree, All Mail, the checks, an EML backup to the end, its history row and files', async () => {
    const alice = user('alice');
    const out = mkdtempSync(join(outRoot, 'eml-'));
    const app = await open('/dashboard', { 'plugin:dialog|open': out });
    try {
      const { page } = app;
      const posted = [];
      page.on('request', (r) => r.url().endsWith('/api/eml/backup') && posted.push(r.postDataJSON()));

      await row(page, alice.email).getByRole('button', { name: 'Show Folder hierarchy' }).click();
      await page.locator('.folder-row', { hasText: 'INBOX' }).waitFor();
      await page.getByText('Selected:').waitFor();
      assert.match(await page.getByText('Selected:').textContent(), /Selected: None/);

      await page.getByLabel('All Mail Folder Backup').check();
      assert.match(await page.getByText('Selected:').textContent(), /Selected: 1 folder \(\d[\d,]* messages\)/);
      await page.getByLabel('All Mail Folder Backup').uncheck();

      await page.getByLabel('Select Work', { exact: true }).check();
      await page.locator('.folder-row', { hasText: 'Work' }).first().click();
      await page.locator('.folder-row', { hasText: 'Projects' }).first().click();
      assert.ok(await page.getByLabel('Select 2023').isChecked(), 'ticking a folder ticks its sub-folders');
      assert.match(await page.getByText('Selected:').textContent(), /Selected: 3 folders/);
      await page.getByLabel('Select 2023').uncheck();
      await app.screenshot('work-dashboard-tree');

      await page.getByTitle('EML: Email Message').click();
      assert.equal(await page.getByText('Split PST').count(), 0, 'PST options hidden for EML');
      const start = page.getByRole('button', { name: 'Start Backup' });

      await page.getByText('Date Filter').click();
      await page.getByLabel('Start date').fill('2024-05-02');
      await start.click();
      await toast(app, 'Please select both Start and End dates for the filter.');
      await page.getByLabel('End date').fill('2024-05-01');
      await start.click();
      await toast(app, 'Start Date cannot be later than End Date.');
      await page.getByText('Date Filter').click();

      await start.click();
      await toast(app, 'Please select a destination folder in Global Settings.');
      assert.equal(posted.length, 0, 'failed checks send nothing');

      await page.getByRole('button', { name: '📁 Browse' }).click();
      await page.getByText(`Backup will be saved to: ${out}`).waitFor();
      await start.click();
      await page.getByText(`Overall Progress for ${alice.email}`).waitFor();
      await app.screenshot('work-dashboard-running');
      await page.getByText('Backup Completed!', { exact: true }).waitFor({ timeout: 60000 });
      await app.screenshot('work-dashboard-completed');
      await toast(app, `${alice.email}: Backup completed!`);

      assert.equal(posted.length, 1);
      assert.equal(posted[0].destinationPath, `\\\\?\\${out}`);
      assert.deepEqual(posted[0].folderNames, ['Work', 'Work/Projects', 'Work/Projects/2023'],
        'the unticked sub-folder is added back under its ticked parent');
      assert.equal(posted[0].splitPstSize, null);

      const files = filesUnder(out, '.eml');
      assert.ok(files.length > 0, `EML files under ${out}`);

      await page.getByText(`Overall Progress for ${alice.email}`).waitFor({ state: 'detached', timeout: 10000 });
      await page.locator('.sidebar-link', { hasText: 'Summary' }).click();
      const historyRow = page.locator('tbody tr', { hasText: alice.email }).first();
      await historyRow.waitFor();
      assert.match(await historyRow.textContent(), /EML.*Success/);
      await historyRow.getByTitle('Open Folder').click();
      await app.screenshot('work-history');
    } finally {
      await app.close();
    }
  });

  test('two accounts at once, one of them cancelled', async () => {
    const alice = user('alice');
    const bulk = user('bulk');
    const added = await backendRequest(backend, 'POST', '/api/add-account', {
      email: bulk.email,
      appPassword: bulk.password,
      imapServer: mail.IMAP_HOSTNAME,
      imapPort: mail.IMAPS_PORT,
    });
    assert.equal(added.status, 200, JSON.stringify(added.data));
    const out = mkdtempSync(join(outRoot, 'two-'));
    const app = await open('/dashboard', { 'plugin:dialog|open': out });
    try {
      const { page } = app;
      for (const email of [alice.email, bulk.email]) {
        await row(page, email).getByRole('button', { name: 'Show Folder hierarchy' }).click();
      }
      await row(page, alice.email).getByLabel('All Mail Folder Backup').check();
      await page.getByLabel('Select INBOX').nth(1).check();
      await page.getByTitle('EML: Email Message').click();
      await page.getByRole('button', { name: '📁 Browse' }).click();

      const bulkStarted = page.waitForResponse((r) => r.url().endsWith('/api/eml/backup') &&
        r.request().postDataJSON().email === bulk.email);
      await page.getByRole('button', { name: 'Start Backup' }).click();
      await page.getByText(`Overall Progress for ${alice.email}`).waitFor();
      await page.getByText(`Overall Progress for ${bulk.email}`).waitFor();
      assert.equal((await bulkStarted).status(), 200);

      const bulkPanel = page.locator('.backup-progress-panel', { hasText: bulk.email });
      await bulkPanel.getByRole('button', { name: 'Stop' }).click();
      await toast(app, 'Cancellation signal sent.');
      await bulkPanel.getByText('Backup Cancelled').waitFor({ timeout: 30000 });
      await app.screenshot('work-dashboard-cancelled');
      const ask = (await app.bridgeCalls()).find((c) => c.name === 'plugin:dialog|ask');
      assert.equal(ask.args.title, 'Confirm Cancellation');

      await page.locator('.backup-progress-panel').first().waitFor({ state: 'detached', timeout: 60000 });
      await page.locator('.sidebar-link', { hasText: 'Summary' }).click();
      await page.locator('tbody tr', { hasText: bulk.email }).getByText('Cancelled').waitFor();
      assert.match(await page.locator('tbody tr', { hasText: alice.email }).first().textContent(), /Success/);
    } finally {
      await app.close();
    }
  });

  test('batch import with one good and one bad row', async () => {
    const good = user('empty');
    const bad = user('carol');
    const csv = [
      'mail address,app password,imap server,port',
      `${good.email},${good.password},${mail.IMAP_HOSTNAME},${mail.IMAPS_PORT}`,
      `${bad.email},wrong-password,${mail.IMAP_HOSTNAME},${mail.IMAPS_PORT}`,
      '',
    ].join('\r\n');
    const app = await open('/add-account');
    try {
      const { page } = app;
      await page.getByLabel('Batch Mode').check();
      await page.getByTestId('csv-input').setInputFiles({ name: 'accounts.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
      const run = page.getByRole('button', { name: 'Verify and Add (2)' });
      await run.waitFor();
      await run.click();
      await toast(app, 'Batch processing complete with 1 error(s). Please check the table and correct the red entries.');
      const rows = page.locator('tbody tr');
      assert.match(await rows.nth(0).textContent(), /✓ Success/);
      assert.match(await rows.nth(1).textContent(), /✕ Failed/);
      assert.notEqual(await rows.nth(1).getByText('✕ Failed').getAttribute('title'), '');
      assert.ok(await page.getByRole('button', { name: 'Verify and Add (1)' }).isEnabled());
      await app.screenshot('work-batch-result');
      await sleep(1700);
      assert.match(page.url(), /#\/add-account$/, 'a run with failures stays on the page');
      const list = await backendRequest(backend, 'GET', '/api/accounts');
      assert.ok(list.data.includes(good.email));
      assert.ok(!list.data.includes(bad.email));
    } finally {
      await app.close();
    }
  });
});
