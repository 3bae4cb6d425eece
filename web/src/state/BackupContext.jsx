import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { getBackupStatus } from '../api/backup.js';
import { openFolderRequest } from '../api/files.js';
import { apiClient } from '../lib/apiClient.js';
import { toLongPath } from '../lib/paths.js';

// The one shared state of the pages.
//
// activeBackups is a plain object keyed by backupId. Its keys never look like integers
// (they hold "@" and "_"), so Object.keys/values/entries give the entries in the order in
// which they were started.
//
// Active entry: { details: {...backup details, backupId}, serverStatus: {...last answer} }.
// History record: { id, timestamp, ...details, totalSaved, logFilePath, status } with status
// "Success" | "Failed" | "Cancelled".

export const BackupContext = createContext(null);

export const HISTORY_KEY = 'backupHistory';
export const HISTORY_LIMIT = 30;
export const POLL_INTERVAL_MS = 2000;
export const ALERT_TIMEOUT_MS = 3000;
export const REMOVE_DELAY_MS = 2000;

const FINAL_STATUSES = ['COMPLETED', 'FAILED', 'CANCELLED', 'FINISHED'];
const READY_BASE_URL = /localhost:|127\.0\.0\.1:|\[::1\]:/;

export function hasBackupEnded(answer) {
  if (answer.finished === true) return true;
  if (FINAL_STATUSES.includes(answer.status)) return true;
  return answer.totalMessages > 0 && answer.totalSaved >= answer.totalMessages;
}

function withoutLogs(record) {
  if (!record || typeof record !== 'object' || !('logs' in record)) return record;
  const { logs: _dropped, ...rest } = record;
  return rest;
}

function writeHistory(list) {
  localStorage.setItem(HISTORY_KEY, JSON.stringify(list));
}

// Reads the stored history once. Returns the cleaned list, or null when nothing usable is
// stored (no text, not JSON, not a list).
function loadStoredHistory() {
  let parsed;
  try {
    const text = localStorage.getItem(HISTORY_KEY);
    if (text === null) return null;
    parsed = JSON.parse(text);
  } catch (err) {
    console.error('Failed to load history:', err);
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  const cleaned = parsed.map(withoutLogs).slice(0, HISTORY_LIMIT);
  try {
    writeHistory(cleaned);
  } catch (err) {
    console.error('Failed to persist cleaned history:', err);
  }
  return cleaned;
}

function openFolderAfterSuccess(path) {
  try {
    openFolderRequest(toLongPath(path)).catch((err) => {
      console.error('Failed to open folder via API:', err);
    });
  } catch (err) {
    console.error('Failed to open folder:', err);
  }
}

export function BackupProvider({ isExternalReady = false, children }) {
  const [isBackendReady, setIsBackendReady] = useState(false);
  const [activeBackups, setActiveBackups] = useState({});
  const [globalBackupAlert, setBackupAlert] = useState(null);
  const [backupHistory, setBackupHistory] = useState([]);

  const [uiDisabled, setUiDisabled] = useState(false);
  const [folderCache, setFolderCache] = useState({});
  const [showAboutModal, setShowAboutModal] = useState(false);
  const [isStartingBackup, setIsStartingBackup] = useState(false);
  const [expandedAccounts, setExpandedAccounts] = useState([]);
  const [selectedFoldersMap, setSelectedFoldersMap] = useState({});
  const [backupFormat, setBackupFormat] = useState('pst');
  const [backupPath, setBackupPath] = useState('');
  const [useDateFilter, setUseDateFilter] = useState(false);
  const [startDate, setStartDate] = useState('');
  const [endDate, setEndDate] = useState('');
  const [includeAttachments, setIncludeAttachments] = useState(false);
  const [individualPstPerFolder, setIndividualPstPerFolder] = useState(false);
  const [incrementalMode, setIncrementalMode] = useState(true);
  const [splitPst, setSplitPst] = useState(false);
  const [splitPstSize, setSplitPstSize] = useState(2);
  const [openFolderAfterBackup, setOpenFolderAfterBackup] = useState(false);

  // Mirrors of the state that async code (polling answers, timers) reads and writes. Every
  // change goes through commitActive/commitHistory so the mirror is current at once, not
  // only after React's next render.
  const activeRef = useRef({});
  const historyRef = useRef([]);
  const inFlight = useRef(new Set());
  const finishedIds = useRef(new Set());
  const passRunning = useRef(false);

  const commitActive = useCallback((change) => {
    const next = change(activeRef.current);
    if (next === activeRef.current) return;
    activeRef.current = next;
    setActiveBackups(next);
  }, []);

  const commitHistory = useCallback((list) => {
    historyRef.current = list;
    setBackupHistory(list);
  }, []);

  // Readiness: the base URL is set by AppRoot before it raises isExternalReady.
  useEffect(() => {
    const baseUrl = apiClient.defaults.baseURL;
    if (baseUrl && READY_BASE_URL.test(baseUrl)) {
      setIsBackendReady(true);
      console.info(
        '%c[BackupContext] API instance is ready at:',
        'color: #10b981; font-weight: bold;',
        baseUrl,
      );
    }
  }, [isExternalReady]);

  // History, loaded once when the store starts.
  useEffect(() => {
    const stored = loadStoredHistory();
    if (stored) commitHistory(stored);
  }, [commitHistory]);

  // Every notification that is not persistent stays 3000 ms from its own arrival.
  useEffect(() => {
    if (!globalBackupAlert || globalBackupAlert.persist) return undefined;
    const timer = setTimeout(() => setBackupAlert(null), ALERT_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [globalBackupAlert]);

  const addHistoryRecord = useCallback(
    (data) => {
      const now = Date.now();
      const record = withoutLogs({ id: now, timestamp: new Date(now).toISOString(), ...data });
      const list = [record, ...historyRef.current].slice(0, HISTORY_LIMIT);
      commitHistory(list);
      try {
        writeHistory(list);
      } catch (err) {
        console.error('Failed to save backup history to localStorage:', err);
      }
    },
    [commitHistory],
  );

  const removeActiveBackup = useCallback(
    (backupId) => {
      commitActive((current) => {
        if (!(backupId in current)) return current;
        const { [backupId]: _removed, ...rest } = current;
        return rest;
      });
      inFlight.current.delete(backupId);
    },
    [commitActive],
  );

  const updateActiveBackup = useCallback(
    (backupId, statusChanges = {}, detailsChanges = {}) => {
      commitActive((current) => {
        const entry = current[backupId];
        if (!entry) return current;
        return {
          ...current,
          [backupId]: {
            details: { ...entry.details, ...detailsChanges },
            serverStatus: { ...entry.serverStatus, ...statusChanges },
          },
        };
      });
    },
    [commitActive],
  );

  const finishBackup = useCallback(
    (backupId, answer, details) => {
      if (finishedIds.current.has(backupId)) return;
      finishedIds.current.add(backupId);
      commitActive((current) =>
        current[backupId]
          ? { ...current, [backupId]: { ...current[backupId], serverStatus: { ...answer, finished: true } } }
          : current,
      );
      const outcome = { totalSaved: answer.totalSaved, logFilePath: answer.logFilePath };

      if (answer.status === 'FAILED') {
        setBackupAlert({ type: 'error', text: `${details.email}: Backup failed. ${answer.errorMessage ?? ''}` });
        addHistoryRecord({ ...details, ...outcome, status: 'Failed' });
        return;
      }
      if (answer.status === 'CANCELLED') {
        setBackupAlert({ type: 'warning', text: `${details.email}: Backup was cancelled.` });
        addHistoryRecord({ ...details, ...outcome, status: 'Cancelled' });
        setTimeout(() => removeActiveBackup(backupId), REMOVE_DELAY_MS);
        return;
      }
      const path = answer.tempPath ? answer.tempPath : details.path;
      addHistoryRecord({ ...details, path, ...outcome, status: 'Success' });
      setBackupAlert({
        type: 'success',
        text: `${details.email}: Backup completed! ${answer.totalSaved ?? 0} messages saved.`,
      });
      if (details.openFolderAfterBackup === true && path) openFolderAfterSuccess(path);
      setTimeout(() => removeActiveBackup(backupId), REMOVE_DELAY_MS);
    },
    [addHistoryRecord, commitActive, removeActiveBackup],
  );

  const pollOne = useCallback(
    async (backupId) => {
      inFlight.current.add(backupId);
      let answer;
      try {
        const response = await getBackupStatus(backupId);
        answer = response.data;
      } catch (err) {
        console.error(`Polling error for ${backupId}:`, err);
        return;
      } finally {
        inFlight.current.delete(backupId);
      }
      const entry = activeRef.current[backupId];
      // Late answers for removed or ended entries are dropped.
      if (!entry || entry.serverStatus.finished === true || finishedIds.current.has(backupId)) return;
      if (!answer || typeof answer !== 'object' || !answer.status) return;
      if (hasBackupEnded(answer)) {
        finishBackup(backupId, answer, entry.details);
      } else {
        commitActive((current) =>
          current[backupId] ? { ...current, [backupId]: { ...current[backupId], serverStatus: answer } } : current,
        );
      }
    },
    [commitActive, finishBackup],
  );

  const runPass = useCallback(async () => {
    if (passRunning.current) return;
    passRunning.current = true;
    try {
      for (const backupId of Object.keys(activeRef.current)) {
        const entry = activeRef.current[backupId];
        if (!entry || entry.serverStatus.finished === true || inFlight.current.has(backupId)) continue;
        await pollOne(backupId);
      }
    } finally {
      passRunning.current = false;
    }
  }, [pollOne]);

  // The polling period starts again at every change of activeBackups.
  const hasEntries = Object.keys(activeBackups).length > 0;
  useEffect(() => {
    if (!hasEntries) return undefined;
    const timer = setInterval(runPass, POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [activeBackups, hasEntries, runPass]);

  const startBackup = useCallback(
    (details) => {
      const backupId = `${details.email}_${Date.now()}`;
      const entry = {
        details: { ...details, backupId },
        serverStatus: { status: 'STARTING', totalSaved: 0, currentFolder: '', finished: false, backupId },
      };
      commitActive((current) => ({ ...current, [backupId]: entry }));
      setBackupAlert(null);
      return backupId;
    },
    [commitActive],
  );

  const clearHistory = useCallback(() => {
    commitHistory([]);
    try {
      localStorage.removeItem(HISTORY_KEY);
    } catch (err) {
      console.error('Failed to save backup history to localStorage:', err);
    }
  }, [commitHistory]);

  const backupStatus = hasEntries ? 'PROCESSING' : 'IDLE';

  const value = useMemo(
    () => ({
      apiClient,
      isBackendReady,
      backupStatus,
      activeBackups,
      globalBackupAlert,
      backupHistory,
      uiDisabled,
      folderCache,
      showAboutModal,
      isStartingBackup,
      expandedAccounts,
      selectedFoldersMap,
      backupFormat,
      backupPath,
      useDateFilter,
      startDate,
      endDate,
      includeAttachments,
      individualPstPerFolder,
      incrementalMode,
      splitPst,
      splitPstSize,
      openFolderAfterBackup,
      setUiDisabled,
      setFolderCache,
      setShowAboutModal,
      setIsStartingBackup,
      setExpandedAccounts,
      setSelectedFoldersMap,
      setBackupFormat,
      setBackupPath,
      setUseDateFilter,
      setStartDate,
      setEndDate,
      setIncludeAttachments,
      setIndividualPstPerFolder,
      setIncrementalMode,
      setSplitPst,
      setSplitPstSize,
      setOpenFolderAfterBackup,
      startBackup,
      updateActiveBackup,
      removeActiveBackup,
      setBackupAlert,
      clearHistory,
    }),
    [
      isBackendReady, backupStatus, activeBackups, globalBackupAlert, backupHistory, uiDisabled,
      folderCache, showAboutModal, isStartingBackup, expandedAccounts, selectedFoldersMap,
      backupFormat, backupPath, useDateFilter, startDate, endDate, includeAttachments,
      individualPstPerFolder, incrementalMode, splitPst, splitPstSize, openFolderAfterBackup,
      startBackup, updateActiveBackup, removeActiveBackup, clearHistory,
    ],
  );

  return <BackupContext.Provider value={value}>{children}</BackupContext.Provider>;
}

export function useBackup() {
  const value = useContext(BackupContext);
  if (!value) throw new Error('useBackup must be used inside BackupProvider');
  return value;
}
