import { useCallback, useEffect, useState } from 'react';
import { Link } from 'react-router';
import { deleteAccount, listAccounts } from '../../api/accounts.js';
import { checkHealth } from '../../api/health.js';
import { useBackup } from '../../state/BackupContext.jsx';
import { askQuestion, showAlert } from '../../lib/nativeDialogs.js';
import BackupSettingsCard from '../../features/backup/BackupSettingsCard.jsx';
import ProgressPanel from '../../features/backup/ProgressPanel.jsx';
import { cancelBackup, openFolder, startAllBackups } from '../../features/backup/startFlow.js';
import AccountRow from '../../features/dashboard/AccountRow.jsx';
import { cleanAccountList, toggleAllSelection, toggleFolderSelection } from '../../features/dashboard/folderRules.js';
import { waitForBackend } from '../../features/dashboard/readiness.js';
import './DashboardPage.css';

export default function DashboardPage() {
  const store = useBackup();
  const {
    isBackendReady,
    activeBackups,
    isStartingBackup,
    folderCache,
    setFolderCache,
    expandedAccounts,
    setExpandedAccounts,
    selectedFoldersMap,
    setSelectedFoldersMap,
    removeActiveBackup,
  } = store;

  const [accounts, setAccounts] = useState([]);
  const [loading, setLoading] = useState(true);
  const [removing, setRemoving] = useState(null);

  const loadAccounts = useCallback(async () => {
    setLoading(true);
    try {
      const response = await listAccounts();
      setAccounts(cleanAccountList(response.data));
    } catch {
      setAccounts([]);
    } finally {
      setLoading(false);
    }
  }, []);

  // The backend may still be starting: ask it a few times before the first load, then give
  // up quietly; the Refresh button tries again.
  useEffect(() => {
    if (!isBackendReady) return undefined;
    let stopped = false;
    waitForBackend(checkHealth, () => stopped).then((ready) => {
      if (ready) loadAccounts();
    });
    return () => {
      stopped = true;
    };
  }, [isBackendReady, loadAccounts]);

  const entries = Object.values(activeBackups ?? {});
  const pageBusy = entries.length > 0 || isStartingBackup;
  const entryFor = (acc) => entries.find((entry) => entry.details?.email === acc);

  const setSelection = (acc, change) =>
    setSelectedFoldersMap((current) => ({ ...current, [acc]: change(current[acc]) }));

  const toggleFolder = (acc, fullName, descendants) =>
    setSelection(acc, (selection) => toggleFolderSelection(selection, fullName, descendants));

  const toggleAllFolders = (acc) => {
    if (!folderCache?.[acc]) return;
    setSelection(acc, (selection) => toggleAllSelection(folderCache[acc], selection));
  };

  const refresh = () => {
    loadAccounts();
    setExpandedAccounts([]);
  };

  const toggleOpen = (acc) =>
    setExpandedAccounts((current) => (current.includes(acc) ? current.filter((a) => a !== acc) : [...current, acc]));

  const refreshFolders = (acc) => {
    setFolderCache((current) => {
      if (!(acc in current)) return current;
      const { [acc]: _dropped, ...rest } = current;
      return rest;
    });
    setExpandedAccounts((current) => (current.includes(acc) ? current : [...current, acc]));
  };

  const removeAccount = async (acc) => {
    let yes;
    try {
      yes = await askQuestion(`Remove account: ${acc}?`, { title: 'Remove Account', kind: 'warning' });
    } catch {
      return;
    }
    if (!yes) return;
    setRemoving(acc);
    try {
      const response = await deleteAccount(acc);
      if (response.data?.success === true) {
        setAccounts((current) => current.filter((a) => a !== acc));
        setExpandedAccounts((current) => current.filter((a) => a !== acc));
      } else {
        showAlert(response.data?.message || 'Failed to remove account.');
      }
    } catch (err) {
      showAlert(err?.response?.data?.message || 'Failed to delete account.');
    } finally {
      setRemoving(null);
    }
  };

  const startAll = () => startAllBackups(store, accounts);

  return (
    <div className="dashboard-page">
      <div className="page-header">
        <h1 className="page-title">Dashboard</h1>
        <p className="page-subtitle">Manage your accounts and backups.</p>
      </div>

      <div className={pageBusy ? 'dashboard-grid is-dimmed' : 'dashboard-grid'}>
        <Link to="/add-account" className="dash-card">
          <div className="dash-card-icon">+</div>
          <div className="dash-card-title">Add Account</div>
          <div className="dash-card-desc">Connect a new IMAP account.</div>
        </Link>
      </div>

      <div className="card accounts-card">
        <div className={pageBusy ? 'accounts-head is-dimmed' : 'accounts-head'}>
          <span className="accounts-title">Connected Accounts</span>
          <button type="button" className="btn btn-secondary btn-refresh" disabled={pageBusy} onClick={refresh}>
            <img src="/navbar/refresh.png" alt="" width={16} height={16} /> Refresh
          </button>
        </div>
        {loading ? (
          <div className="accounts-loading">
            <span className="spinner spinner-muted" />
            <span>Loading accounts...</span>
          </div>
        ) : accounts.length === 0 ? (
          <div className="accounts-empty">No accounts connected yet.</div>
        ) : (
          accounts.map((acc) => {
            const activeEntry = entryFor(acc);
            return (
              <AccountRow
                key={acc}
                acc={acc}
                expanded={expandedAccounts.includes(acc)}
                pageBusy={pageBusy}
                rowBusy={Boolean(activeEntry) || isStartingBackup}
                removing={removing === acc}
                activeEntry={activeEntry}
                folderCache={folderCache}
                setFolderCache={setFolderCache}
                selection={selectedFoldersMap[acc]}
                onToggleFolder={(fullName, descendants) => toggleFolder(acc, fullName, descendants)}
                onToggleAll={() => toggleAllFolders(acc)}
                onSetSelection={(list) => setSelection(acc, () => list)}
                onToggleOpen={() => toggleOpen(acc)}
                onRefreshFolders={() => refreshFolders(acc)}
                onRemove={() => removeAccount(acc)}
                progress={
                  activeEntry && (
                    <ProgressPanel
                      entry={activeEntry}
                      onStop={() => cancelBackup(store, activeEntry)}
                      onOpenFolder={() => openFolder(activeEntry.details?.path)}
                      onDismiss={() => removeActiveBackup(activeEntry.details?.backupId ?? activeEntry.serverStatus?.backupId)}
                    />
                  )
                }
              />
            );
          })
        )}
      </div>

      <BackupSettingsCard
        backupFormat={store.backupFormat}
        setBackupFormat={store.setBackupFormat}
        backupPath={store.backupPath}
        setBackupPath={store.setBackupPath}
        useDateFilter={store.useDateFilter}
        setUseDateFilter={store.setUseDateFilter}
        startDate={store.startDate}
        setStartDate={store.setStartDate}
        endDate={store.endDate}
        setEndDate={store.setEndDate}
        includeAttachments={store.includeAttachments}
        setIncludeAttachments={store.setIncludeAttachments}
        individualPstPerFolder={store.individualPstPerFolder}
        setIndividualPstPerFolder={store.setIndividualPstPerFolder}
        incrementalMode={store.incrementalMode}
        setIncrementalMode={store.setIncrementalMode}
        splitPst={store.splitPst}
        setSplitPst={store.setSplitPst}
        splitPstSize={store.splitPstSize}
        setSplitPstSize={store.setSplitPstSize}
        openFolderAfterBackup={store.openFolderAfterBackup}
        setOpenFolderAfterBackup={store.setOpenFolderAfterBackup}
        isBackingUpAny={pageBusy}
        onStartBackup={startAll}
      />
    </div>
  );
}
