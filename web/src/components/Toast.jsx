import './Toast.css';

const ICONS = { success: '✅', error: '❌', warning: '⚠️' };

export default function Toast({ alert, onClose }) {
  return (
    <div className="toast-container">
      <div className={`toast toast-${alert.type}`}>
        <div className="toast-icon">{ICONS[alert.type] ?? 'ℹ️'}</div>
        <div className="toast-content">
          <div className="toast-message">{alert.text}</div>
        </div>
        <button type="button" className="toast-close" onClick={onClose}>
          ✕
        </button>
      </div>
    </div>
  );
}
