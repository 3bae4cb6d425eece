import { collectFullNames, eachNode } from '../../lib/folderTree.js';

// Selection rules of the dashboard's folder trees. A tree is the backend's list of top-level
// folder nodes ({ name, fullName, children, messageCount, selectable }); a selection is the
// list of selected fullName values in the order they were ticked.

// Shown when a tree cannot be loaded; never stored in the folder cache.
export const FALLBACK_TREE = [{ name: 'Inbox', fullName: 'Inbox', children: [], messageCount: 0 }];

export function descendantNames(node) {
  return collectFullNames(node.children);
}

// Ticking a folder takes its whole group (the folder and its descendants) in or out.
// Unticking a sub-folder leaves its parent selected; ticking one does not select the parent.
export function toggleFolderSelection(selection, fullName, descendants = []) {
  const current = selection ?? [];
  const group = [fullName, ...descendants];
  if (current.includes(fullName)) return current.filter((name) => !group.includes(name));
  return [...current, ...group.filter((name) => !current.includes(name))];
}

// The select-all box: every folder of the tree, or none. Returns undefined when there is no
// tree, meaning "leave the selection alone".
export function toggleAllSelection(tree, selection) {
  if (!tree) return undefined;
  const all = collectFullNames(tree);
  const current = selection ?? [];
  if (all.length > 0 && all.every((name) => current.includes(name))) return [];
  return all;
}

export function isAllSelected(tree, selection) {
  const all = collectFullNames(tree);
  const current = selection ?? [];
  return all.length > 0 && all.every((name) => current.includes(name));
}

// The Gmail-style folder that holds every message, found at the top level or under [Gmail].
export function findAllMailFolder(tree) {
  if (!tree) return null;
  return (
    collectFullNames(tree).find((name) => {
      const lower = String(name ?? '').toLowerCase();
      return lower === '[gmail]/all mail' || lower === 'all mail';
    }) ?? null
  );
}

export function selectionSummary(tree, selection, locale) {
  if (!selection || selection.length === 0) return 'None';
  let folders = 0;
  let messages = 0;
  eachNode(tree, (node) => {
    if (selection.includes(node.fullName)) {
      folders += 1;
      messages += Number(node.messageCount) || 0;
    }
  });
  if (folders === 0) return 'None';
  const word = folders === 1 ? 'folder' : 'folders';
  return `${folders} ${word} (${messages.toLocaleString(locale)} messages)`;
}

const FOLDER_ICONS = [
  [['inbox'], '/folder/inbox.png'],
  [['sent'], '/folder/sent.png'],
  [['draft'], '/folder/draft.png'],
  [['trash', 'delete', 'bin'], '/folder/delete.png'],
  [['spam', 'junk'], '/folder/spam.png'],
  [['star', 'flagged'], '/folder/star.png'],
  [['archive'], '/folder/archive.png'],
  [['imp'], '/folder/imp.png'],
];

// Words match anywhere in the name, inside longer words too (Cabinet holds "bin").
export function folderIconFor(name) {
  const lower = String(name ?? '').toLowerCase();
  const rule = FOLDER_ICONS.find(([words]) => words.some((word) => lower.includes(word)));
  return rule ? rule[1] : null;
}

const AVATAR_COLOURS = ['#3b82f6', '#10b981', '#f59e0b', '#8b5cf6', '#ec4899', '#0ea5e9', '#6366f1'];

// String length counts UTF-16 code units, as the colour rule wants.
export function avatarColour(email) {
  return AVATAR_COLOURS[String(email ?? '').length % AVATAR_COLOURS.length];
}

// The backend's account list without empty or blank entries, order kept.
export function cleanAccountList(answer) {
  if (answer === undefined || answer === null || answer === '') return [];
  if (!Array.isArray(answer)) throw new Error('Account list is not a list');
  return answer.filter((entry) => typeof entry === 'string' && entry.trim() !== '');
}
