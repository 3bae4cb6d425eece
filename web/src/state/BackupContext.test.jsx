import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { apiClient } from '../lib/apiClient.js';
import { holdRequests } from '../lib/testing/heldRequests.js';
import { BackupProvider, hasBackupEnded, useBackup } from './BackupContext.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

function renderStore(props = {}) {
  const seen = { current: null };
  function Probe() {
    seen.current = useBackup();
    return null;
  }
  const root = createRoot(document.createElement('div'));
  const render = (p) => act(() => root.render(<BackupProvider {...p}><Probe /></BackupProvider>));
  render(props);
  return { store: () => seen.current, rerender: render, unmount: () => act(() => root.unmount()) };
}

const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

const DETAILS = {
  email: 'ann@example.test',
  format: 'pst',
  path: 'C:\\Backups',
  folderNames: ['INBOX'],
  useDateFilter: false,
  startDate: null,
  endDate: null,
  includeAttachments: false,
  individualPstPerFolder: false,
  incrementalMode: true,
  splitPst: false,
  splitPstSize: 2,
  openFolderAfterBackup: false,
};

let requests;
let view;
beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00.000Z') });
  localStorage.clear();
  requests = holdRequests();
  apiClient.defaults.baseURL = undefined;
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  requests.restore();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function start(details = DETAILS) {
  view = renderStore();
  let id;
  act(() => {
    id = view.store().startBackup(details);
  });
  return id;
}

describe('end rule', () => {
  test.each([
    [{ status: 'RUNNING', finished: true }, true],
    [{ status: 'COMPLETED' }, true],
    [{ status: 'FAILED' }, true],
    [{ status: 'CANCELLED' }, true],
    [{ status: 'FINISHED' }, true],
    [{ status: 'RUNNING', totalMessages: 5, totalSaved: 5 }, true],
    [{ status: 'RUNNING', totalMessages: 5, totalSaved: 6 }, true],
    [{ status: 'RUNNING', totalMessages: 5, totalSaved: 4 }, false],
    [{ status: 'RUNNING', totalMessages: 0, totalSaved: 0 }, false],
    [{ status: 'RUNNING', totalSaved: 3 }, false],
    [{ status: 'completed' }, false],
  ])('%j ended: %s', (answer, ended) => {
    expect(hasBackupEnded(answer)).toBe(ended);
  });
});

describe('a backup from start to end', () => {
  test('startBackup makes the entry with the start status and clears the notification', () => {
    view = renderStore();
    act(() => view.store().setBackupAlert({ type: 'info', text: 'old', persist: true }));
    let id;
    act(() => {
      id = view.store().startBackup(DETAILS);
    });
    expect(id).toBe(`ann@example.test_${Date.parse('2026-03-01T10:00:00.000Z')}`);
    expect(view.store().activeBackups[id]).toEqual({
      details: { ...DETAILS, backupId: id },
      serverStatus: { status: 'STARTING', totalSaved: 0, currentFolder: '', finished: false, backupId: id },
    });
    expect(view.store().backupStatus).toBe('PROCESSING');
    expect(view.store().globalBackupAlert).toBeNull();
  });

  test.each([
    {
      name: 'completed with a temp path',
      answer: { status: 'COMPLETED', totalSaved: 1, tempPath: '/tmp/out', logFilePath: '/logs/a.log' },
      alert: { type: 'success', text: 'ann@example.test: Backup completed! 1 messages saved.' },
      record: { status: 'Success', path: '/tmp/out', totalSaved: 1, logFilePath: '/logs/a.log' },
      removed: true,
    },
    {
      name: 'running but every message saved',
      answer: { status: 'RUNNING', totalMessages: 4, totalSaved: 4, tempPath: '' },
      alert: { type: 'success', text: 'ann@example.test: Backup completed! 4 messages saved.' },
      record: { status: 'Success', path: 'C:\\Backups', totalSaved: 4 },
      removed: true,
    },
    {
      name: 'finished without a count',
      answer: { status: 'RUNNING', finished: true },
      alert: { type: 'success', text: 'ann@example.test: Backup completed! 0 messages saved.' },
      record: { status: 'Success', path: 'C:\\Backups' },
      removed: true,
    },
    {
      name: 'failed without a message',
      answer: { status: 'FAILED', finished: true, totalSaved: 2 },
      alert: { type: 'error', text: 'ann@example.test: Backup failed. ' },
      record: { status: 'Failed', path: 'C:\\Backups', totalSaved: 2 },
      removed: false,
    },
    {
      name: 'failed with a message',
      answer: { status: 'FAILED', errorMessage: 'Login refused' },
      alert: { type: 'error', text: 'ann@example.test: Backup failed. Login refused' },
      record: { status: 'Failed', path: 'C:\\Backups' },
      removed: false,
    },
    {
      name: 'cancelled',
      answer: { status: 'CANCELLED', totalSaved: 7, tempPath: '/tmp/ignored' },
      alert: { type: 'warning', text: 'ann@example.test: Backup was cancelled.' },
      record: { status: 'Cancelled', path: 'C:\\Backups', totalSaved: 7 },
      removed: true,
    },
  ])('$name', async ({ answer, alert, record, removed }) => {
    const id = start();
    await advance(2000);
    expect(requests.map((r) => r.url)).toEqual([`/api/backup/status?backupId=${encodeURIComponent(id)}`]);
    requests[0].reply(200, { ...answer, backupId: id });
    await settle();

    const s = view.store();
    expect(s.globalBackupAlert).toEqual(alert);
    expect(s.activeBackups[id].serverStatus).toEqual({ ...answer, backupId: id, finished: true });
    const { id: recordId, timestamp, ...rest } = s.backupHistory[0];
    expect(recordId).toBe(Date.now());
    expect(timestamp).toBe(new Date(Date.now()).toISOString());
    expect(rest).toEqual({ ...DETAILS, backupId: id, ...record });
    expect(Object.keys(rest).slice(-1)).toEqual(['status']);
    expect(JSON.parse(localStorage.getItem('backupHistory'))).toEqual(s.backupHistory);

    await advance(2000);
    expect(id in view.store().activeBackups).toBe(!removed);
    expect(view.store().backupStatus).toBe(removed ? 'IDLE' : 'PROCESSING');
    expect(requests).toHaveLength(1);
  });

  test('an answer without status is ignored; a running answer replaces the status whole', async () => {
    const id = start();
    act(() => view.store().updateActiveBackup(id, { currentFolder: 'Refreshing folders...' }, { folderNames: ['A', 'A/B'] }));
    expect(view.store().activeBackups[id].details.folderNames).toEqual(['A', 'A/B']);
    await advance(2000);
    requests[0].reply(200, '');
    await advance(2000);
    requests[1].reply(200, { totalSaved: 3 });
    await advance(2000);
    expect(view.store().activeBackups[id].serverStatus.currentFolder).toBe('Refreshing folders...');
    requests[2].reply(200, { status: 'RUNNING', totalSaved: 3 });
    await settle();
    expect(view.store().activeBackups[id].serverStatus).toEqual({ status: 'RUNNING', totalSaved: 3 });
  });

  test('a failed request is logged and asked again on the next pass', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const id = start();
    await advance(2000);
    const failure = new Error('Network Error');
    requests[0].fail(failure);
    await settle();
    expect(error).toHaveBeenCalledWith(`Polling error for ${id}:`, failure);
    expect(view.store().activeBackups[id].serverStatus.status).toBe('STARTING');
    await advance(2000);
    expect(requests).toHaveLength(2);
  });
});

describe('polling', () => {
  test('one request per entry at a time, entries in start order, one after the other', async () => {
    const first = start();
    vi.advanceTimersByTime(5);
    let second;
    act(() => {
      second = view.store().startBackup({ ...DETAILS, email: 'bob@example.test' });
    });
    await advance(2000);
    expect(requests.map((r) => r.url)).toEqual([`/api/backup/status?backupId=${encodeURIComponent(first)}`]);
    await advance(6000);
    expect(requests).toHaveLength(1);
    requests[0].reply(200, { status: 'RUNNING', totalSaved: 1 });
    await settle();
    expect(requests.map((r) => r.url.split('=')[1])).toEqual([first, second].map(encodeURIComponent));
    requests[1].reply(200, { status: 'RUNNING', totalSaved: 1 });
    await settle();
    await advance(1999);
    expect(requests).toHaveLength(2);
    await advance(1);
    expect(requests).toHaveLength(3);
  });

  test('answers for removed or ended entries are dropped; finishing happens once', async () => {
    const id = start();
    await advance(2000);
    act(() => view.store().removeActiveBackup(id));
    requests[0].reply(200, { status: 'COMPLETED', totalSaved: 1 });
    await settle();
    expect(view.store().backupHistory).toEqual([]);
    expect(view.store().globalBackupAlert).toBeNull();
    expect(view.store().backupStatus).toBe('IDLE');
    act(() => view.store().removeActiveBackup('no-such-id'));
    act(() => view.store().updateActiveBackup('no-such-id', { status: 'X' }));
    expect(view.store().activeBackups).toEqual({});
  });
});

describe('open folder after a successful backup', () => {
  test.each([
    ['C:\\Out', '\\\\?\\C:\\Out'],
    ['  C:\\Out  ', '\\\\?\\C:\\Out'],
    ['\\\\?\\D:\\Already', '\\\\?\\D:\\Already'],
  ])('destination %j is sent as %j', async (path, sent) => {
    const id = start({ ...DETAILS, path, openFolderAfterBackup: true });
    await advance(2000);
    requests[0].reply(200, { status: 'COMPLETED', totalSaved: 1, backupId: id });
    await settle();
    expect(requests[1].url).toBe(`/api/open-folder?path=${encodeURIComponent(sent)}`);
  });

  test('nothing is opened unless asked, and a failure is only logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let id = start();
    await advance(2000);
    requests[0].reply(200, { status: 'COMPLETED' });
    await settle();
    expect(requests).toHaveLength(1);
    view.unmount();

    requests.length = 0;
    id = start({ ...DETAILS, openFolderAfterBackup: true });
    await advance(2000);
    requests[0].reply(200, { status: 'COMPLETED', tempPath: '/tmp/x', backupId: id });
    await settle();
    const failure = new Error('refused');
    requests[1].fail(failure);
    await settle();
    expect(requests[1].url).toBe(`/api/open-folder?path=${encodeURIComponent('\\\\?\\/tmp/x')}`);
    expect(error).toHaveBeenCalledWith('Failed to open folder via API:', failure);
  });
});

describe('history in local storage', () => {
  const record = (n, extra = {}) => ({ id: n, timestamp: 't', email: `u${n}@example.test`, status: 'Success', ...extra });

  test.each([
    {
      name: 'records lose their logs field and the cleaned list is written back',
      stored: JSON.stringify([record(1, { logs: ['x'] }), record(2)]),
      history: [record(1), record(2)],
      written: JSON.stringify([record(1), record(2)]),
      logged: null,
    },
    {
      name: 'more than 30 records are cut to 30',
      stored: JSON.stringify(Array.from({ length: 35 }, (_, i) => record(i))),
      history: Array.from({ length: 30 }, (_, i) => record(i)),
      written: JSON.stringify(Array.from({ length: 30 }, (_, i) => record(i))),
      logged: null,
    },
    { name: 'text that is not JSON', stored: '{oops', history: [], written: '{oops', logged: 'Failed to load history:' },
    { name: 'JSON that is not a list', stored: '{"a":1}', history: [], written: '{"a":1}', logged: null },
    { name: 'nothing stored', stored: null, history: [], written: null, logged: null },
  ])('$name', ({ stored, history, written, logged }) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (stored !== null) localStorage.setItem('backupHistory', stored);
    view = renderStore();
    expect(view.store().backupHistory).toEqual(history);
    expect(localStorage.getItem('backupHistory')).toBe(written);
    if (logged) expect(error).toHaveBeenCalledWith(logged, expect.any(SyntaxError));
    else expect(error).not.toHaveBeenCalled();
  });

  test('the 31st record pushes the oldest out; bad stored text is replaced by the next record', async () => {
    localStorage.setItem('backupHistory', JSON.stringify(Array.from({ length: 30 }, (_, i) => record(i))));
    const id = start();
    await advance(2000);
    requests[0].reply(200, { status: 'COMPLETED', totalSaved: 1, logs: ['dropped'] });
    await settle();
    const list = JSON.parse(localStorage.getItem('backupHistory'));
    expect(list).toHaveLength(30);
    expect(list[0].backupId).toBe(id);
    expect(list[29]).toEqual(record(28));
    view.unmount();

    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('backupHistory', 'not json');
    requests.length = 0;
    start();
    await advance(2000);
    requests[0].reply(200, { status: 'CANCELLED' });
    await settle();
    expect(JSON.parse(localStorage.getItem('backupHistory'))).toHaveLength(1);
  });

  test('a failed write is logged and the record stays in memory; clearHistory removes the key', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    start();
    const quota = new Error('QuotaExceededError');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw quota;
    });
    await advance(2000);
    requests[0].reply(200, { status: 'COMPLETED' });
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to save backup history to localStorage:', quota);
    expect(view.store().backupHistory).toHaveLength(1);
    vi.mocked(Storage.prototype.setItem).mockRestore();

    localStorage.setItem('backupHistory', '[]');
    act(() => view.store().clearHistory());
    expect(view.store().backupHistory).toEqual([]);
    expect(localStorage.getItem('backupHistory')).toBeNull();
  });
});

describe('notifications', () => {
  test('each non-persistent notification stays 3000 ms from its own arrival', async () => {
    view = renderStore();
    act(() => view.store().setBackupAlert({ type: 'info', text: 'first' }));
    await advance(2000);
    act(() => view.store().setBackupAlert({ type: 'warning', text: 'second' }));
    await advance(2999);
    expect(view.store().globalBackupAlert).toEqual({ type: 'warning', text: 'second' });
    await advance(1);
    expect(view.store().globalBackupAlert).toBeNull();

    act(() => view.store().setBackupAlert({ type: 'error', text: 'stays', persist: true }));
    await advance(60000);
    expect(view.store().globalBackupAlert?.text).toBe('stays');
  });
});

describe('readiness', () => {
  test.each([
    ['http://127.0.0.1:4567', true],
    ['http://[::1]:4567', true],
    ['http://localhost:4567', true],
    ['http://example.test:4567', false],
    [undefined, false],
  ])('base URL %s makes the backend ready: %s', (baseUrl, ready) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    view = renderStore({ isExternalReady: false });
    expect(view.store().isBackendReady).toBe(false);
    apiClient.defaults.baseURL = baseUrl;
    view.rerender({ isExternalReady: true });
    expect(view.store().isBackendReady).toBe(ready);
    if (ready) {
      expect(info).toHaveBeenCalledWith(
        '%c[BackupContext] API instance is ready at:',
        'color: #10b981; font-weight: bold;',
        baseUrl,
      );
    }
  });
});

describe('initial values', () => {
  test('the settings start at their defaults', () => {
    view = renderStore();
    const s = view.store();
    expect({
      isBackendReady: s.isBackendReady, backupStatus: s.backupStatus, activeBackups: s.activeBackups,
      globalBackupAlert: s.globalBackupAlert, backupHistory: s.backupHistory, uiDisabled: s.uiDisabled,
      folderCache: s.folderCache, showAboutModal: s.showAboutModal, isStartingBackup: s.isStartingBackup,
      expandedAccounts: s.expandedAccounts, selectedFoldersMap: s.selectedFoldersMap,
      backupFormat: s.backupFormat, backupPath: s.backupPath, useDateFilter: s.useDateFilter,
      startDate: s.startDate, endDate: s.endDate, includeAttachments: s.includeAttachments,
      individualPstPerFolder: s.individualPstPerFolder, incrementalMode: s.incrementalMode,
      splitPst: s.splitPst, splitPstSize: s.splitPstSize, openFolderAfterBackup: s.openFolderAfterBackup,
    }).toEqual({
      isBackendReady: false, backupStatus: 'IDLE', activeBackups: {}, globalBackupAlert: null,
      backupHistory: [], uiDisabled: false, folderCache: {}, showAboutModal: false, isStartingBackup: false,
      expandedAccounts: [], selectedFoldersMap: {}, backupFormat: 'pst', backupPath: '', useDateFilter: false,
      startDate: '', endDate: '', includeAttachments: false, individualPstPerFolder: false,
      incrementalMode: true, splitPst: false, splitPstSize: 2, openFolderAfterBackup: false,
    });
    act(() => s.setSplitPstSize((old) => old + 1));
    expect(view.store().splitPstSize).toBe(3);
  });
});
