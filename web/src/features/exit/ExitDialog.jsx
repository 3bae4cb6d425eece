import { useEffect, useState } from 'react';
import { invoke } from '../../lib/shell.js';
import './exit.css';

// The exit window draws its own frame. The shell keeps the window hidden until the page has
// put the product name into the title bar and called show_exit_dialog.
let startupDone = false;

function CloseCross() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      <path
        d="M0.5 0.5 L9.5 9.5 M9.5 0.5 L0.5 9.5"
        stroke="currentColor"
        strokeWidth="1"
        strokeLinecap="square"
        fill="none"
      />
    </svg>
  );
}

function ExclamationIcon() {
  return (
    <svg
      width="36"
      height="36"
      viewBox="0 0 24 24"
      fill="none"
      stroke="#0066ff"
      strokeWidth="2.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <circle cx="12" cy="12" r="10" />
      <line x1="12" y1="7" x2="12" y2="13" />
      <circle cx="12" cy="17" r="0.5" fill="#0066ff" strokeWidth="1.5" />
    </svg>
  );
}

async function readTitle() {
  try {
    const text = await invoke('read_config');
    const config = JSON.parse(text);
    if (config && typeof config === 'object' && config.appName) return String(config.appName);
  } catch (err) {
    console.error('Failed to read config:', err);
  }
  return null;
}

export default function ExitDialog() {
  const [title, setTitle] = useState('Confirm Exit');
  useEffect(() => {
    if (!startupDone) {
      startupDone = true;
      (async () => {
        const appName = await readTitle();
        if (appName) setTitle(appName);
        try {
          await invoke('show_exit_dialog');
        } catch (err) {
          console.error('Failed to show window via invoke:', err);
        }
      })();
    }
  }, []);

  const onOk = () => invoke('force_exit').catch((err) => console.error('Failed to exit:', err));
  const onCancel = () =>
    invoke('close_exit_dialog').catch((err) => console.error('Failed to close exit dialog:', err));

  return (
    <div className="exit-dialog-container">
      <div className="exit-dialog-titlebar" data-drag-region="">
        <div className="exit-dialog-titlebar-left" data-drag-region="">
          <img
            className="exit-dialog-icon"
            src="/app.ico"
            alt="Icon"
            onError={(event) => {
              event.currentTarget.style.display = 'none';
            }}
          />
          <span className="exit-dialog-title">{title}</span>
        </div>
        <button type="button" className="exit-dialog-close-btn" onClick={onCancel} aria-label="Close">
          <CloseCross />
        </button>
      </div>
      <div className="exit-dialog-content">
        <div className="exit-dialog-message-container">
          <div className="exit-dialog-message-icon">
            <ExclamationIcon />
          </div>
          <span className="exit-dialog-message-text">Are you sure you want to exit?</span>
        </div>
        <div className="exit-dialog-actions">
          <button type="button" className="exit-dialog-btn exit-dialog-btn-primary" onClick={onOk}>
            OK
          </button>
          <button type="button" className="exit-dialog-btn exit-dialog-btn-secondary" onClick={onCancel}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
