import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, holdRequests } from '../../lib/testing/heldRequests.js';
import { cancelBackup, startAccountBackup, startAllBackups } from './startFlow.js';

// The shared store reduced to what the start flow touches, recording every call.
function fakeStore(over = {}) {
  const calls = [];
  const state = { folderCache: {}, selectedFoldersMap: { 'a@x.org': ['Work'] }, active: {} };
  const apply = (key) => (change) => {
    state[key] = typeof change === 'function' ? change(state[key]) : change;
  };
  const store = {
    calls,
    state,
    activeBackups: {},
    selectedFoldersMap: state.selectedFoldersMap,
    backupFormat: 'eml',
    backupPath: '/srv/out',
    useDateFilter: false,
    startDate: '',
    endDate: '',
    includeAttachments: false,
    individualPstPerFolder: false,
    incrementalMode: true,
    splitPst: false,
    splitPstSize: 2,
    openFolderAfterBackup: false,
    setIsStartingBackup: (v) => calls.push(['starting', v]),
    setBackupAlert: (a) => calls.push(['alert', a.type, a.text]),
    startBackup: (details) => {
      const id = `${details.email}_1`;
      state.active[id] = { details: { ...details, backupId: id }, serverStatus: {} };
      calls.push(['startBackup', details.folderNames]);
      return id;
    },
    updateActiveBackup: (id, status, details) => calls.push(['update', status, details ?? {}]),
    removeActiveBackup: (id) => {
      delete state.active[id];
      calls.push(['remove', id]);
    },
    setFolderCache: apply('folderCache'),
    setSelectedFoldersMap: apply('selectedFoldersMap'),
    ...over,
  };
  return store;
}

const tree = [
  { name: 'Work', fullName: 'Work', children: [{ name: '2023', fullName: 'Work/2023' }] },
  { name: 'Workshop', fullName: 'Workshop' },
];

let requests;
beforeEach(() => {
  requests = holdRequests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  requests.restore();
  vi.restoreAllMocks();
  delete window.__nativeBridge;
});

describe('startAccountBackup', () => {
  it('refreshes folders, widens the selection, posts and reports the answer', async () => {
    const store = fakeStore();
    const done = startAccountBackup(store, 'a@x.org');
    await flush();
    expect(requests[0].url).toBe('/api/folders?email=a%40x.org&backupId=a%40x.org_1');
    requests[0].reply(200, tree);
    await flush();
    expect(requests[1].url).toBe('/api/eml/backup');
    expect(requests[1].data.folderNames).toEqual(['Work', 'Work/2023']);
    expect(requests[1].data.destinationPath).toBe('\\\\?\\/srv/out');
    requests[1].reply(200, '');
    await done;
    expect(store.state.folderCache['a@x.org']).toEqual(tree);
    expect(store.state.selectedFoldersMap['a@x.org']).toEqual(['Work', 'Work/2023']);
    expect(store.calls).toEqual([
      ['starting', true],
      ['startBackup', ['Work']],
      ['update', { currentFolder: 'Refreshing folders...' }, {}],
      ['update', {}, { folderNames: ['Work', 'Work/2023'] }],
      ['alert', 'info', 'Backup started in background.'],
      ['starting', false],
    ]);
  });

  it('a failed refresh starts with the selection unchanged; a refused start removes the entry', async () => {
    const store = fakeStore();
    const done = startAccountBackup(store, 'a@x.org');
    await flush();
    requests[0].fail();
    await flush();
    expect(requests[1].data.folderNames).toEqual(['Work']);
    requests[1].reply(500, { message: 'Destination not writable' });
    await done;
    expect(store.state.folderCache).toEqual({});
    expect(console.error).toHaveBeenCalledWith('Failed to refresh folders before backup:', expect.anything());
    expect(store.calls.slice(-3)).toEqual([
      ['remove', 'a@x.org_1'],
      ['alert', 'error', 'Destination not writable'],
      ['starting', false],
    ]);
  });

  it('a failed check sends nothing; an account already running is left alone silently', async () => {
    const store = fakeStore({ backupPath: '' });
    await startAccountBackup(store, 'a@x.org');
    expect(requests).toHaveLength(0);
    expect(store.calls).toEqual([
      ['starting', true],
      ['alert', 'error', 'Please select a destination folder in Global Settings.'],
      ['starting', false],
    ]);

    const busy = fakeStore();
    await startAccountBackup(busy, 'a@x.org', { id: { details: { email: 'a@x.org' } } });
    expect(busy.calls).toEqual([]);
  });
});

describe('startAllBackups', () => {
  it('warns when no listed account has folders and starts only idle accounts with folders', async () => {
    const none = fakeStore({ selectedFoldersMap: { 'a@x.org': [] } });
    expect(startAllBackups(none, ['a@x.org'])).toEqual([]);
    expect(none.calls).toEqual([['alert', 'warning', 'Please select folders for at least one account to start backup.']]);

    const store = fakeStore({
      selectedFoldersMap: { 'a@x.org': ['I'], 'b@x.org': ['I'], 'c@x.org': ['I'] },
      activeBackups: { b: { details: { email: 'b@x.org' } } },
    });
    expect(startAllBackups(store, ['c@x.org', 'a@x.org', 'b@x.org', 'd@x.org'])).toHaveLength(2);
    await flush();
    expect(requests.map((r) => r.url)).toEqual([
      '/api/folders?email=c%40x.org&backupId=c%40x.org_1',
      '/api/folders?email=a%40x.org&backupId=a%40x.org_1',
    ]);
  });
});

describe('cancelBackup', () => {
  const entry = { serverStatus: { backupId: 'a@x.org_1' } };
  const bridge = (answer) => {
    const calls = [];
    window.__nativeBridge = {
      invoke: (name, args) => {
        calls.push([name, args]);
        return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
      },
    };
    return calls;
  };

  it('asks, then sends the cancel and says so', async () => {
    const calls = bridge(true);
    const store = fakeStore();
    const done = cancelBackup(store, entry);
    await flush();
    expect(calls).toEqual([
      ['plugin:dialog|ask', {
        message: 'Are you sure you want to cancel the backup?', title: 'Confirm Cancellation',
        kind: 'warning', okLabel: 'Yes', cancelLabel: 'No',
      }],
    ]);
    expect(requests[0]).toMatchObject({ method: 'post', url: '/api/backup/cancel?backupId=a%40x.org_1' });
    requests[0].reply(200, '');
    await done;
    expect(store.calls).toEqual([['alert', 'warning', 'Cancellation signal sent.']]);
  });

  it.each([
    ['the answer "No"', false, entry],
    ['an entry whose status has no backupId', true, { serverStatus: {} }],
  ])('sends nothing on %s', async (_name, answer, target) => {
    bridge(answer);
    await cancelBackup(fakeStore(), target);
    expect(requests).toHaveLength(0);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('falls back to the window confirmation when the question fails (OK %s)', async (ok, sent) => {
    bridge(new Error('Command plugin:dialog|ask not allowed by ACL'));
    const confirm = vi.spyOn(window, 'confirm').mockImplementation(() => Promise.resolve(ok));
    const store = fakeStore();
    await cancelBackup(store, entry);
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to cancel the backup?');
    expect(requests).toHaveLength(sent);
    expect(store.calls).toEqual([]);
  });
});
