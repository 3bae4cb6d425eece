import { describe, expect, it } from 'vitest';
import {
  avatarColour,
  cleanAccountList,
  findAllMailFolder,
  folderIconFor,
  isAllSelected,
  selectionSummary,
  toggleAllSelection,
  toggleFolderSelection,
} from './folderRules.js';

const gmailTree = [
  { name: 'INBOX', fullName: 'INBOX', messageCount: 1000 },
  {
    name: '[Gmail]',
    fullName: '[Gmail]',
    selectable: false,
    children: [
      { name: 'All Mail', fullName: '[Gmail]/All Mail', messageCount: 200 },
      { name: 'Sent Mail', fullName: '[Gmail]/Sent Mail', messageCount: 4 },
    ],
  },
];

describe('toggleFolderSelection', () => {
  const work = ['Work', ['Work/A', 'Work/B']];
  it.each([
    ['ticks the folder with its sub-folders', [], ...work, ['Work', 'Work/A', 'Work/B']],
    ['unticking a sub-folder leaves parent and sibling', ['Work', 'Work/A', 'Work/B'], 'Work/A', [], ['Work', 'Work/B']],
    ['unticking the parent removes the rest of its group', ['Work', 'Work/B'], ...work, []],
    ['appends only what is missing, in group order', ['Work/B', 'X'], ...work, ['Work/B', 'X', 'Work', 'Work/A']],
    ['a sub-folder does not select its parent', ['X'], 'Work/A', [], ['X', 'Work/A']],
    ['no selection yet', undefined, 'INBOX', [], ['INBOX']],
  ])('%s', (_name, selection, fullName, descendants, expected) => {
    expect(toggleFolderSelection(selection, fullName, descendants)).toEqual(expected);
  });
});

describe('toggleAllSelection', () => {
  const all = ['INBOX', '[Gmail]', '[Gmail]/All Mail', '[Gmail]/Sent Mail'];
  it.each([
    ['selects every folder in pre-order, unselectable ones included', [], all],
    ['drops names not in the tree', ['Gone', '[Gmail]/Sent Mail'], all],
    ['clears when everything is selected', [...all].reverse(), []],
  ])('%s', (_name, selection, expected) => {
    expect(toggleAllSelection(gmailTree, selection)).toEqual(expected);
  });

  it('does nothing without a tree and never treats an empty tree as all selected', () => {
    expect(toggleAllSelection(undefined, ['INBOX'])).toBeUndefined();
    expect(toggleAllSelection([], [])).toEqual([]);
    expect(isAllSelected([], [])).toBe(false);
    expect(isAllSelected(gmailTree, ['[Gmail]/All Mail'])).toBe(false);
  });
});

describe('findAllMailFolder', () => {
  it.each([
    ['under [Gmail]', gmailTree, '[Gmail]/All Mail'],
    ['at the top level', [{ name: 'All Mail', fullName: 'All Mail' }], 'All Mail'],
    ['not under another parent', [{ name: 'Archive', fullName: 'Archive', children: [{ name: 'All Mail', fullName: 'Archive/All Mail' }] }], null],
    ['no tree', undefined, null],
  ])('%s', (_name, tree, expected) => {
    expect(findAllMailFolder(tree)).toBe(expected);
  });
});

describe('selectionSummary', () => {
  const tree = [
    { name: 'a', fullName: 'a', messageCount: 1000 },
    { name: 'b', fullName: 'b', children: [{ name: 'c', fullName: 'b/c', messageCount: 204 }] },
  ];
  it.each([
    [[], 'en-US', 'None'],
    [['gone'], 'en-US', 'None'],
    [['b'], 'en-US', '1 folder (0 messages)'],
    [['a', 'b', 'b/c'], 'en-US', '3 folders (1,204 messages)'],
    [['a', 'b/c'], 'de-DE', '2 folders (1.204 messages)'],
  ])('%j in %s', (selection, locale, expected) => {
    expect(selectionSummary(tree, selection, locale)).toBe(expected);
  });
});

describe('folderIconFor', () => {
  it.each([
    ['INBOX', '/folder/inbox.png'],
    ['Sent Mail', '/folder/sent.png'],
    ['Consent', '/folder/sent.png'],
    ['Drafts', '/folder/draft.png'],
    ['Trash', '/folder/delete.png'],
    ['Deleted Items', '/folder/delete.png'],
    ['Cabinet', '/folder/delete.png'],
    ['Junk E-mail', '/folder/spam.png'],
    ['Starred', '/folder/star.png'],
    ['Flagged', '/folder/star.png'],
    ['Archive', '/folder/archive.png'],
    ['Important', '/folder/imp.png'],
    ['Sent Spam', '/folder/sent.png'],
    ['Work', null],
  ])('%s', (name, icon) => {
    expect(folderIconFor(name)).toBe(icon);
  });
});

describe('avatarColour', () => {
  it.each([
    ['a'.repeat(14), '#3b82f6'],
    ['a'.repeat(15), '#10b981'],
    ['a'.repeat(13), '#6366f1'],
    ['😀'.repeat(7), '#3b82f6'],
  ])('length of %s', (email, colour) => {
    expect(avatarColour(email)).toBe(colour);
  });
});

describe('cleanAccountList', () => {
  it('drops empty and blank entries and keeps order', () => {
    expect(cleanAccountList(['b@x.org', '', '  ', 'a@x.org'])).toEqual(['b@x.org', 'a@x.org']);
    expect(cleanAccountList(undefined)).toEqual([]);
  });
  it('refuses an answer that is not a list', () => {
    expect(() => cleanAccountList({ accounts: [] })).toThrow();
  });
});
