import { isFinal } from './backupRules.js';
import './backup.css';

function StatusLine({ status }) {
  if (status.errorMessage) {
    return <strong className="progress-failed">{status.errorMessage}</strong>;
  }
  if (status.status === 'CANCELLED') return <strong className="progress-cancelled">Backup Cancelled</strong>;
  if (status.finished === true) return <strong className="progress-completed">Backup Completed!</strong>;
  const folder = status.currentFolder || '...';
  return (
    <span className="text-truncate progress-processing" title={`Processing: ${folder}`}>
      Processing: <strong>{folder}</strong>
    </span>
  );
}

// The live state of one account's backup inside its dashboard row. It stays usable while the
// rest of the page is dimmed.
export default function ProgressPanel({ entry, onStop, onOpenFolder, onDismiss }) {
  const status = entry.serverStatus ?? {};
  const final = isFinal(status);
  const failed = status.status === 'FAILED';

  return (
    <div className="backup-progress-panel">
      <div className="progress-head">
        <span className="progress-title">Overall Progress for {entry.details?.email}</span>
        <span className="progress-count">{status.totalSaved ?? 0} messages processed</span>
      </div>
      <div className="progress-track">
        {final ? <div className={failed ? 'progress-fill is-failed' : 'progress-fill'} /> : <div className="progress-bar-marquee-fill" />}
      </div>
      <div className="progress-foot">
        <div className="progress-status">
          <StatusLine status={status} />
        </div>
        <div className="progress-actions">
          {!final && (
            <button type="button" className="btn btn-danger progress-btn" onClick={onStop}>
              Stop
            </button>
          )}
          <button type="button" className="btn btn-secondary progress-btn" onClick={onOpenFolder}>
            📁 Folder
          </button>
          {final && (
            <button type="button" className="btn btn-secondary progress-btn" onClick={onDismiss}>
              Dismiss
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
