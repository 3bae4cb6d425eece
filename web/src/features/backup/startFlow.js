import { cancelBackupRequest, startBackupRequest } from '../../api/backup.js';
import { openFolderRequest } from '../../api/files.js';
import { listFolders } from '../../api/folders.js';
import { askQuestion, confirmWindow } from '../../lib/nativeDialogs.js';
import { toLongPath } from '../../lib/paths.js';
import {
  addSubFolders,
  buildBackupDetails,
  buildBackupRequest,
  startCheckError,
  startFailureText,
} from './backupRules.js';
import { endpointFor } from './formats.js';

const CANCEL_QUESTION = 'Are you sure you want to cancel the backup?';

function answerText(data) {
  if (data === undefined || data === null || data === '') return '';
  return typeof data === 'string' ? data : JSON.stringify(data);
}

// Starts one account's backup. `store` is the shared state as it stood when "Start Backup"
// was pressed; every write goes through its setters so parallel starts do not overwrite one
// another.
export async function startAccountBackup(store, email, activeAtPress = store.activeBackups) {
  if (Object.values(activeAtPress ?? {}).some((entry) => entry.details?.email === email)) return;
  store.setIsStartingBackup(true);
  try {
    const selection = store.selectedFoldersMap?.[email] ?? [];
    const problem = startCheckError(store, selection);
    if (problem) {
      store.setBackupAlert({ type: 'error', text: problem });
      return;
    }

    const backupId = store.startBackup(buildBackupDetails(store, email, selection));
    store.updateActiveBackup(backupId, { currentFolder: 'Refreshing folders...' });

    let finalFolders = [...selection];
    try {
      const response = await listFolders(email, backupId);
      if (Array.isArray(response.data)) {
        const tree = response.data;
        store.setFolderCache((current) => ({ ...current, [email]: tree }));
        finalFolders = addSubFolders(finalFolders, tree);
        const widened = finalFolders;
        store.setSelectedFoldersMap((current) => ({ ...current, [email]: widened }));
      }
    } catch (err) {
      console.error('Failed to refresh folders before backup:', err);
    }
    store.updateActiveBackup(backupId, {}, { folderNames: finalFolders });

    try {
      const body = buildBackupRequest(store, email, backupId, finalFolders);
      const response = await startBackupRequest(endpointFor(store.backupFormat), body);
      store.setBackupAlert({ type: 'info', text: answerText(response.data) || 'Backup started in background.' });
    } catch (err) {
      store.removeActiveBackup(backupId);
      store.setBackupAlert({ type: 'error', text: startFailureText(err) });
    }
  } finally {
    store.setIsStartingBackup(false);
  }
}

// "Start Backup": one start per listed account that has folders and no active entry, all
// side by side.
export function startAllBackups(store, accounts) {
  const activeAtPress = store.activeBackups ?? {};
  const busy = new Set(Object.values(activeAtPress).map((entry) => entry.details?.email));
  const candidates = accounts.filter(
    (email) => !busy.has(email) && (store.selectedFoldersMap?.[email] ?? []).length > 0,
  );
  if (candidates.length === 0) {
    store.setBackupAlert({ type: 'warning', text: 'Please select folders for at least one account to start backup.' });
    return [];
  }
  return candidates.map((email) => startAccountBackup(store, email, activeAtPress));
}

// Stop: asks first; when the question or the request fails, the window's confirmation asks
// again and the cancel goes out once more without waiting.
export async function cancelBackup(store, entry) {
  const backupId = entry?.serverStatus?.backupId;
  if (!backupId) return;
  try {
    const yes = await askQuestion(CANCEL_QUESTION, {
      title: 'Confirm Cancellation',
      kind: 'warning',
      okLabel: 'Yes',
      cancelLabel: 'No',
    });
    if (!yes) return;
    await cancelBackupRequest(backupId);
    store.setBackupAlert({ type: 'warning', text: 'Cancellation signal sent.' });
  } catch {
    if (await confirmWindow(CANCEL_QUESTION)) cancelBackupRequest(backupId).catch(() => {});
  }
}

export function openFolder(path) {
  const trimmed = String(path ?? '').trim();
  if (!trimmed) return;
  openFolderRequest(toLongPath(trimmed)).catch((err) => {
    console.error('Failed to open folder:', err);
  });
}
