import { useState } from 'react';
import { openFolderRequest } from '../../api/files.js';
import { useBackup } from '../../state/BackupContext.jsx';
import { badgeStyle, cardState, sortHistory } from './historyRules.js';

const BARE_BTN = {
  background: 'none',
  border: 'none',
  cursor: 'pointer',
  padding: 4,
  display: 'inline-flex',
  transition: 'transform .2s',
};

function ActiveCard({ entry, onClear }) {
  const status = entry.serverStatus ?? {};
  const { finished, final, failed, colour } = cardState(status);
  const email = entry.details?.email;
  const folder = status.currentFolder || (finished ? 'Finished' : 'Starting...');
  return (
    <div className="card" style={{ borderLeft: `4px solid ${colour}`, marginBottom: 12 }}>
      <div className="card-title" style={{ display: 'flex', justifyContent: 'space-between', gap: 12, marginBottom: 12 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12, minWidth: 0 }}>
          {!finished && <span className="spinner" style={{ borderTopColor: 'var(--primary)' }} />}
          {final ? (
            <span style={{ color: failed ? 'var(--danger)' : 'var(--success)' }}>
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
            onClick={onClear}
            style={{ background: 'none', border: 'none', color: '#ef4444', fontSize: 18, fontWeight: 700, padding: 4, cursor: 'pointer' }}
          >
            ✕
          </button>
        )}
      </div>
      <div style={{ fontSize: 14, color: '#475569', background: '#f8fafc', padding: 12, borderRadius: 8 }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 8 }}>
          <span>
            <strong>Format:</strong> {String(entry.details?.format ?? '').toUpperCase()}
          </span>
          <span style={{ fontWeight: 600, color: colour }}>{status.totalSaved ?? 0} items saved</span>
        </div>
        <div style={{ height: 6, background: '#e2e8f0', borderRadius: 3, overflow: 'hidden', position: 'relative' }}>
          {final ? (
            <div
              style={{
                width: '100%',
                height: '100%',
                background: failed ? 'var(--danger)' : 'var(--success)',
                transition: 'width .3s ease',
              }}
            />
          ) : (
            <div className="progress-bar-marquee-fill" style={{ height: '100%' }} />
          )}
        </div>
        <div style={{ fontSize: 12, color: 'var(--text-muted)', marginTop: 8, display: 'flex', gap: 4, overflow: 'hidden' }}>
          <span style={{ flexShrink: 0 }}>{finished ? 'Completed in:' : 'Currently in:'}</span>
          <span className="text-truncate" style={{ flex: 1, minWidth: 0 }} title={status.currentFolder}>
            {folder}
          </span>
        </div>
      </div>
    </div>
  );
}

function ActionButton({ title, icon, alt, onClick }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{ ...BARE_BTN, transform: hover ? 'scale(1.2)' : 'none' }}
    >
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

const TH = { padding: '12px 16px' };
const TD = { padding: 16 };

export default function BackupHistoryPage() {
  const { backupHistory, activeBackups, clearHistory, removeActiveBackup } = useBackup();
  const history = backupHistory ?? [];
  const active = Object.entries(activeBackups ?? {});

  return (
    <div style={{ maxWidth: 800, margin: '0 auto' }}>
      <div className="page-header" style={{ marginBottom: 24 }}>
        <h1 className="page-title">Backup History</h1>
        <p className="page-subtitle">View history of all performed backups.</p>
      </div>

      {active.length > 0 && (
        <div style={{ marginBottom: 24 }}>
          {active.map(([backupId, entry]) => (
            <ActiveCard key={backupId} entry={entry} onClear={() => removeActiveBackup(backupId)} />
          ))}
        </div>
      )}

      <div className="card">
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 16 }}>
          <div className="card-title" style={{ margin: 0 }}>Summary</div>
          {history.length > 0 && (
            <button
              type="button"
              onClick={clearHistory}
              style={{ background: 'none', border: 'none', color: 'var(--text-muted)', fontSize: 12, cursor: 'pointer' }}
            >
              Clear Logs
            </button>
          )}
        </div>
        {history.length === 0 ? (
          <div style={{ fontSize: 14, textAlign: 'center', padding: 40 }}>No Summary found.</div>
        ) : (
          <div className="table-responsive">
            <table className="table" style={{ fontSize: 16 }}>
              <thead>
                <tr>
                  <th style={TH}>Date</th>
                  <th style={TH}>Account</th>
                  <th style={TH}>Format</th>
                  <th style={TH}>Status</th>
                  <th style={{ ...TH, textAlign: 'center' }}>Action</th>
                </tr>
              </thead>
              <tbody>
                {sortHistory(history).map((record) => (
                  // Two runs can end in the same millisecond; backupId keeps their keys apart.
                  <tr key={`${record.id}_${record.backupId ?? ''}`}>
                    <td style={{ ...TD, color: 'var(--text-muted)', fontSize: 14 }}>
                      {new Date(record.timestamp).toLocaleString()}
                    </td>
                    <td style={{ ...TD, fontWeight: 600 }}>{record.email}</td>
                    <td style={TD}>
                      <span
                        style={{ background: '#f1f5f9', padding: '2px 8px', borderRadius: 12, fontSize: 13, fontWeight: 600, color: '#475569' }}
                      >
                        {String(record.format ?? '').toUpperCase()}
                      </span>
                    </td>
                    <td style={TD}>
                      <span
                        className="history-status-badge"
                        style={{ display: 'inline-block', padding: '4px 8px', borderRadius: 4, fontSize: 13, fontWeight: 600, ...badgeStyle(record.status) }}
                      >
                        {record.status}
                      </span>
                    </td>
                    <td style={TD}>
                      <div style={{ display: 'flex', justifyContent: 'center', gap: 8 }}>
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
