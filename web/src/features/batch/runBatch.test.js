import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flush, holdRequests } from '../../lib/testing/heldRequests.js';
import { newRow } from './batchRules.js';
import { runBatch, summaryAlert } from './runBatch.js';

const row = (email, over = {}) => ({ ...newRow(), email, appPassword: 'pw', imapServer: 'h', ...over });

let requests;
beforeEach(() => {
  requests = holdRequests();
});
afterEach(() => requests.restore());

describe('runBatch', () => {
  it('sends one row at a time, skips done and unselected rows, counts outcomes', async () => {
    const rows = [
      row('ok@x.org'),
      row('done@x.org', { status: 'success' }),
      row('skip@x.org', { selected: false }),
      row('dup@x.org', { status: 'error' }),
      row('bad@x.org'),
      row('down@x.org'),
    ];
    const seen = [];
    const run = runBatch(rows, { onStart: (i) => seen.push(['start', i]), onRow: (i, c) => seen.push([i, c]) });
    const answer = async (reply) => {
      await flush();
      expect(requests.length).toBe(seen.filter((s) => s[0] === 'start').length);
      reply(requests.at(-1));
    };
    await answer((r) => r.reply(200, 'User added successfully!'));
    await answer((r) => r.reply(200, 'User already exists!'));
    await answer((r) => r.reply(200, 'Account is already present!'));
    await answer((r) => r.fail('Network Error'));
    const counters = await run;

    expect(requests.map((r) => r.data.email)).toEqual(['ok@x.org', 'dup@x.org', 'bad@x.org', 'down@x.org']);
    expect(seen).toEqual([
      ['start', 0], [0, { status: 'success', error: undefined }],
      ['start', 3], [3, { status: 'exists', error: undefined }],
      ['start', 4], [4, { status: 'error', error: 'Account is already present!' }],
      ['start', 5], [5, { status: 'error', error: 'Network Error' }],
    ]);
    expect(counters).toEqual({ ready: 2, failed: 2 });
  });

  it('keeps the error body of a refused request', async () => {
    const seen = [];
    const run = runBatch([row('a@x.org')], { onStart: () => {}, onRow: (i, c) => seen.push(c) });
    await flush();
    requests[0].reply(400, 'Invalid credentials');
    await run;
    expect(seen).toEqual([{ status: 'error', error: 'Invalid credentials' }]);
  });
});

describe('summaryAlert', () => {
  it.each([
    [{ ready: 3, failed: 1 }, 'error', 'Batch processing complete with 1 error(s). Please check the table and correct the red entries.'],
    [{ ready: 2, failed: 0 }, 'success', 'Batch processing complete. 2 account(s) ready.'],
  ])('%j', (counters, type, text) => {
    expect(summaryAlert(counters)).toEqual({ type, text });
  });
  it('says nothing when nothing ran', () => {
    expect(summaryAlert({ ready: 0, failed: 0 })).toBeNull();
  });
});
