import { openFolderRequest } from '../../api/files.js';
import { useBackup } from '../../state/BackupContext.jsx';
import { badgeStyle, cardState, sortHistory } from './historyRules.js';
import './history.css';

function ActiveCard({ entry, onClear }) {
  const status = entry.serverStatus ?? {};
  const { finished, final, failed, colour } = cardState(status);
  const email = entry.details?.email;
  const folder = status.currentFolder || (finished ? 'Finished' : 'Starting...');
  return (
    <div className="card history-card" style={{ '--state-colour': colour }}>
      <div className="card-title history-card-head">
        <div className="history-card-status">
          {!finished && <span className="spinner spinner-primary" />}
          {final ? (
            <span className={failed ? 'history-failed' : 'history-done'}>
              Backup {status.status || 'Completed'}: {email}
            </span>
          ) : (
            <span>Processing: {email}</span>
          )}
        </div>
        {final && (
          <button
            type="button"
            title="Clear from list"
            className="history-clear-entry"
            onClick={onClear}
          >
            ✕
          </button>
        )}
      </div>
      <div className="history-card-body">
        <div className="history-card-line">
          <span>
            <strong>Format:</strong> {String(entry.details?.format ?? '').toUpperCase()}
          </span>
          <span className="history-saved">{status.totalSaved ?? 0} items saved</span>
        </div>
        <div className="history-track">
          {final ? (
            <div className={failed ? 'history-fill is-failed' : 'history-fill'} />
          ) : (
            <div className="progress-bar-marquee-fill" />
          )}
        </div>
        <div className="history-card-where">
          <span className="history-where-label">{finished ? 'Completed in:' : 'Currently in:'}</span>
          <span className="text-truncate history-where-folder" title={status.currentFolder}>
            {folder}
          </span>
        </div>
      </div>
    </div>
  );
}

function ActionButton({ title, icon, alt, onClick }) {
  return (
    <button type="button" className="history-action" title={title} onClick={onClick}>
      <img src={icon} alt={alt} width={24} height={24} />
    </button>
  );
}

// Paths are sent as the record holds them: the history keeps what the backend reported.
function openStored(path, consoleText, boxText) {
  openFolderRequest(path).catch((err) => {
    console.error(consoleText, err);
    window.alert(`${boxText}${path}`);
  });
}

export default function BackupHistoryPage() {
  const { backupHistory, activeBackups, clearHistory, removeActiveBackup } = useBackup();
  const history = backupHistory ?? [];
  const active = Object.entries(activeBackups ?? {});

  return (
    <div className="history-page">
      <div className="page-header">
        <h1 className="page-title">Backup History</h1>
        <p className="page-subtitle">View history of all performed backups.</p>
      </div>

      {active.length > 0 && (
        <div className="history-active">
          {active.map(([backupId, entry]) => (
            <ActiveCard key={backupId} entry={entry} onClear={() => removeActiveBackup(backupId)} />
          ))}
        </div>
      )}

      <div className="card">
        <div className="history-summary-head">
          <div className="card-title">Summary</div>
          {history.length > 0 && (
            <button type="button" className="history-clear-logs" onClick={clearHistory}>
              Clear Logs
            </button>
          )}
        </div>
        {history.length === 0 ? (
          <div className="history-empty">No Summary found.</div>
        ) : (
          <div className="table-responsive">
            <table className="table history-table">
              <thead>
                <tr>
                  <th>Date</th>
                  <th>Account</th>
                  <th>Format</th>
                  <th>Status</th>
                  <th className="history-centred">Action</th>
                </tr>
              </thead>
              <tbody>
                {sortHistory(history).map((record) => (
                  // Two runs can end in the same millisecond; backupId keeps their keys apart.
                  <tr key={`${record.id}_${record.backupId ?? ''}`}>
                    <td className="history-date">{new Date(record.timestamp).toLocaleString()}</td>
                    <td className="history-account">{record.email}</td>
                    <td>
                      <span className="history-format">{String(record.format ?? '').toUpperCase()}</span>
                    </td>
                    <td>
                      <span className="history-status-badge" style={badgeStyle(record.status)}>
                        {record.status}
                      </span>
                    </td>
                    <td>
                      <div className="history-actions">
                        {record.logFilePath && (
                          <ActionButton
                            title="View Log File"
                            icon="/navbar/logs.png"
                            alt="Log"
                            onClick={() => openStored(record.logFilePath, 'Failed to open log folder:', 'Log location: ')}
                          />
                        )}
                        <ActionButton
                          title="Open Folder"
                          icon="/navbar/open-folder.png"
                          alt="Folder"
                          onClick={() => openStored(record.path, 'Failed to open backup folder:', 'Backup location: ')}
                        />
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </div>
  );
}
