import { isFinal } from './backupRules.js';
import './backup.css';

const PANEL = {
  background: '#f5fbff',
  border: '1px solid #dcebfa',
  borderRadius: 10,
  maxWidth: 1350,
  margin: '8px auto 12px',
  padding: '12px 16px',
};
const SMALL_BTN = { padding: '6px 12px', fontSize: 13 };

function StatusLine({ status }) {
  if (status.errorMessage) {
    return <strong style={{ color: 'var(--danger)' }}>{status.errorMessage}</strong>;
  }
  if (status.status === 'CANCELLED') return <strong style={{ color: '#f59e0b' }}>Backup Cancelled</strong>;
  if (status.finished === true) return <strong style={{ color: '#1e3a8a' }}>Backup Completed!</strong>;
  const folder = status.currentFolder || '...';
  return (
    <span className="text-truncate" title={`Processing: ${folder}`} style={{ display: 'block' }}>
      Processing: <strong>{folder}</strong>
    </span>
  );
}

// The live state of one account's backup inside its dashboard row. It stays usable while the
// rest of the page is dimmed.
export default function ProgressPanel({ entry, onStop, onOpenFolder, onDismiss }) {
  const status = entry.serverStatus ?? {};
  const final = isFinal(status);
  const fill = status.status === 'FAILED' ? '#ef4444' : '#3b82f6';

  return (
    <div className="backup-progress-panel" style={PANEL}>
      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 12, fontSize: 14, marginBottom: 8 }}>
        <span style={{ fontWeight: 600 }}>Overall Progress for {entry.details?.email}</span>
        <span style={{ color: 'var(--text-muted)' }}>{status.totalSaved ?? 0} messages processed</span>
      </div>
      <div style={{ position: 'relative', height: 6, background: '#e0f2fe', borderRadius: 3, overflow: 'hidden' }}>
        {final ? (
          <div style={{ width: '100%', height: '100%', background: fill }} />
        ) : (
          <div className="progress-bar-marquee-fill" style={{ background: '#3b82f6' }} />
        )}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 10, fontSize: 13 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <StatusLine status={status} />
        </div>
        <div style={{ display: 'flex', gap: 8, flexShrink: 0 }}>
          {!final && (
            <button type="button" className="btn btn-danger" style={SMALL_BTN} onClick={onStop}>
              Stop
            </button>
          )}
          <button type="button" className="btn btn-secondary" style={SMALL_BTN} onClick={onOpenFolder}>
            📁 Folder
          </button>
          {final && (
            <button type="button" className="btn btn-secondary" style={SMALL_BTN} onClick={onDismiss}>
              Dismiss
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
