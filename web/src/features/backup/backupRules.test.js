import { describe, expect, it } from 'vitest';
import {
  addSubFolders,
  buildBackupDetails,
  buildBackupRequest,
  parseSplitSize,
  startCheckError,
  startFailureText,
} from './backupRules.js';

const settings = {
  backupFormat: 'pst',
  backupPath: '  /srv/backup ',
  useDateFilter: false,
  startDate: '2024-01-01',
  endDate: '2024-02-01',
  includeAttachments: true,
  individualPstPerFolder: true,
  incrementalMode: true,
  splitPst: false,
  splitPstSize: 2,
  openFolderAfterBackup: true,
};

describe('buildBackupRequest', () => {
  it('sends every field with its type for pst, the size even while splitting is off', () => {
    const body = buildBackupRequest(settings, ' a@x.org ', 'a@x.org_1', ['INBOX']);
    expect(body).toEqual({
      email: 'a@x.org',
      backupId: 'a@x.org_1',
      destinationPath: '\\\\?\\/srv/backup',
      format: 'pst',
      folderNames: ['INBOX'],
      startDate: null,
      endDate: null,
      includeAttachments: true,
      individualPstPerFolder: true,
      incrementalMode: true,
      splitPst: false,
      splitPstSize: 2,
    });
    expect(Object.keys(body)).toEqual([
      'email', 'backupId', 'destinationPath', 'format', 'folderNames', 'startDate', 'endDate',
      'includeAttachments', 'individualPstPerFolder', 'incrementalMode', 'splitPst', 'splitPstSize',
    ]);
  });

  it('turns the PST options off for eml and keeps the dates when filtering', () => {
    const eml = { ...settings, backupFormat: 'eml', splitPst: true, useDateFilter: true };
    expect(buildBackupRequest(eml, 'a@x.org', 'id', [])).toMatchObject({
      format: 'eml',
      startDate: '2024-01-01',
      endDate: '2024-02-01',
      individualPstPerFolder: false,
      splitPst: false,
      splitPstSize: null,
    });
  });

  it.each([
    ['C:\\Mail', '\\\\?\\C:\\Mail'],
    ['  \\\\?\\C:\\Mail  ', '\\\\?\\C:\\Mail'],
  ])('long-path form of %j', (path, expected) => {
    expect(buildBackupRequest({ ...settings, backupPath: path }, 'a', 'id', []).destinationPath).toBe(expected);
  });

  it('sends null for an emptied size field', () => {
    expect(buildBackupRequest({ ...settings, splitPstSize: '' }, 'a', 'id', []).splitPstSize).toBeNull();
  });
});

describe('buildBackupDetails', () => {
  it('keeps the path as typed and the fields in order', () => {
    const details = buildBackupDetails({ ...settings, backupFormat: 'eml' }, 'a@x.org', ['INBOX']);
    expect(details).toEqual({
      email: 'a@x.org',
      format: 'eml',
      path: '  /srv/backup ',
      folderNames: ['INBOX'],
      useDateFilter: false,
      startDate: null,
      endDate: null,
      includeAttachments: true,
      individualPstPerFolder: false,
      incrementalMode: true,
      splitPst: false,
      splitPstSize: null,
      openFolderAfterBackup: true,
    });
    expect(Object.keys(details)[12]).toBe('openFolderAfterBackup');
  });
});

describe('parseSplitSize', () => {
  it.each([
    ['', ''],
    ['75', 50],
    ['0', 1],
    ['-3', 1],
    ['7.9', 7],
    ['50', 50],
    ['abc', ''],
  ])('%j gives %j', (text, expected) => {
    expect(parseSplitSize(text)).toBe(expected);
  });
});

describe('startCheckError', () => {
  const ok = { useDateFilter: false, startDate: '', endDate: '', backupPath: '/b' };
  it.each([
    ['no folders', ok, [], 'Please select at least one folder.'],
    ['folders checked before dates', { ...ok, useDateFilter: true, backupPath: '' }, undefined, 'Please select at least one folder.'],
    ['start date only', { ...ok, useDateFilter: true, startDate: '2024-05-02' }, ['I'], 'Please select both Start and End dates for the filter.'],
    ['start after end', { ...ok, useDateFilter: true, startDate: '2024-05-02', endDate: '2024-05-01' }, ['I'], 'Start Date cannot be later than End Date.'],
    ['dates checked before destination', { ...ok, useDateFilter: true, backupPath: '' }, ['I'], 'Please select both Start and End dates for the filter.'],
    ['no destination', { ...ok, backupPath: '' }, ['I'], 'Please select a destination folder in Global Settings.'],
    ['blank destination', { ...ok, backupPath: '   ' }, ['I'], 'Please select a destination folder in Global Settings.'],
    ['equal dates pass', { ...ok, useDateFilter: true, startDate: '2024-05-01', endDate: '2024-05-01' }, ['I'], null],
    ['dates ignored while the filter is off', { ...ok, startDate: '2024-05-02' }, ['I'], null],
  ])('%s', (_name, s, selection, expected) => {
    expect(startCheckError(s, selection)).toBe(expected);
  });
});

describe('addSubFolders', () => {
  it('adds folders under a selected one with either separator, not look-alikes', () => {
    const tree = [
      { name: 'Work', fullName: 'Work', children: [{ name: '2023', fullName: 'Work/2023' }] },
      { name: 'Old', fullName: 'WORK\\Old' },
      { name: 'Workshop', fullName: 'Workshop' },
    ];
    expect(addSubFolders(['Work'], tree)).toEqual(['Work', 'Work/2023', 'WORK\\Old']);
  });

  it('adds back an unticked sub-folder and follows names appended in the same pass', () => {
    const tree = [
      { name: 'A', fullName: 'A', children: [{ name: 'B', fullName: 'A/B' }, { name: 'C', fullName: 'A/C' }] },
      { name: 'D', fullName: 'X', children: [{ name: 'E', fullName: 'A/C/E' }] },
    ];
    expect(addSubFolders(['A/C', 'A'], tree)).toEqual(['A/C', 'A', 'A/B', 'A/C/E']);
    expect(addSubFolders(['Z'], tree)).toEqual(['Z']);
  });
});

describe('startFailureText', () => {
  it.each([
    [{ response: { data: 'Destination not writable' } }, 'Destination not writable'],
    [{ response: { data: { message: 'Busy' } } }, 'Busy'],
    [{ response: { data: '' } }, 'Failed to start backup.'],
    [{ message: 'Network Error' }, 'Failed to start backup.'],
  ])('%j', (error, expected) => {
    expect(startFailureText(error)).toBe(expected);
  });
});
