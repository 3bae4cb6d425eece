import { collectFullNames } from '../../lib/folderTree.js';
import { toLongPath } from '../../lib/paths.js';

export const SPLIT_MIN = 1;
export const SPLIT_MAX = 50;
// Keys a whole number of gigabytes never needs.
export const SPLIT_BLOCKED_KEYS = ['.', 'e', '+', '-'];

// The split-size field: empty stays empty, anything else becomes a whole number in 1..50.
export function parseSplitSize(text) {
  const raw = String(text ?? '').trim();
  if (raw === '') return '';
  const whole = Math.trunc(Number.parseFloat(raw));
  if (Number.isNaN(whole)) return '';
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, whole));
}

function wholeSize(size) {
  if (size === '' || size === null || size === undefined) return null;
  const whole = Math.trunc(Number(size));
  return Number.isNaN(whole) ? null : whole;
}

// The record kept with an active backup and later copied into its history record.
export function buildBackupDetails(settings, email, selection) {
  const isPst = settings.backupFormat === 'pst';
  return {
    email,
    format: settings.backupFormat,
    path: settings.backupPath,
    folderNames: [...(selection ?? [])],
    useDateFilter: settings.useDateFilter,
    startDate: settings.useDateFilter ? settings.startDate : null,
    endDate: settings.useDateFilter ? settings.endDate : null,
    includeAttachments: settings.includeAttachments,
    individualPstPerFolder: isPst ? settings.individualPstPerFolder : false,
    incrementalMode: settings.incrementalMode,
    splitPst: isPst ? settings.splitPst : false,
    splitPstSize: isPst ? wholeSize(settings.splitPstSize) : null,
    openFolderAfterBackup: settings.openFolderAfterBackup,
  };
}

// The JSON body posted to the format's endpoint. The size travels for PST whether or not
// splitting is on.
export function buildBackupRequest(settings, email, backupId, folderNames) {
  const isPst = settings.backupFormat === 'pst';
  return {
    email: String(email).trim(),
    backupId,
    destinationPath: toLongPath(settings.backupPath),
    format: settings.backupFormat,
    folderNames: [...folderNames],
    startDate: settings.useDateFilter ? settings.startDate || null : null,
    endDate: settings.useDateFilter ? settings.endDate || null : null,
    includeAttachments: Boolean(settings.includeAttachments),
    individualPstPerFolder: isPst ? Boolean(settings.individualPstPerFolder) : false,
    incrementalMode: Boolean(settings.incrementalMode),
    splitPst: isPst ? Boolean(settings.splitPst) : false,
    splitPstSize: isPst ? wholeSize(settings.splitPstSize) : null,
  };
}

// The checks before a start, in their order; returns the first failing message or null.
// A destination of blanks only counts as empty: sent on, it would become the bare prefix.
export function startCheckError(settings, selection) {
  if (!selection || selection.length === 0) return 'Please select at least one folder.';
  if (settings.useDateFilter) {
    if (!settings.startDate || !settings.endDate) {
      return 'Please select both Start and End dates for the filter.';
    }
    if (settings.startDate > settings.endDate) return 'Start Date cannot be later than End Date.';
  }
  if (String(settings.backupPath ?? '').trim() === '') {
    return 'Please select a destination folder in Global Settings.';
  }
  return null;
}

// Everything that lies under a selected folder is backed up too, whichever separator the
// server uses. Names appended in this pass count as parents for the ones after them.
export function addSubFolders(selection, tree) {
  const final = [...selection];
  for (const name of collectFullNames(tree)) {
    if (final.includes(name)) continue;
    const lower = String(name).toLowerCase();
    const under = final.some((entry) => {
      const parent = String(entry).toLowerCase();
      return lower.startsWith(`${parent}/`) || lower.startsWith(`${parent}\\`);
    });
    if (under) final.push(name);
  }
  return final;
}

// What a refused start request tells the user.
export function startFailureText(error) {
  const body = error?.response?.data;
  if (typeof body === 'string' && body !== '') return body;
  if (body && typeof body === 'object' && body.message) return String(body.message);
  return 'Failed to start backup.';
}

export const FINAL_STATUSES = ['COMPLETED', 'FAILED', 'CANCELLED', 'FINISHED'];

export function isFinal(serverStatus) {
  const status = serverStatus ?? {};
  return status.finished === true || FINAL_STATUSES.includes(status.status);
}
