import { Link } from 'react-router';
import AccountFolderPanel from './AccountFolderPanel.jsx';
import { avatarColour, findAllMailFolder, isAllSelected } from './folderRules.js';
import './dashboard.css';

const ALL_MAIL_TOOLTIP =
  "Gmail stores all emails in the 'All Mail' folder. Backing up only this folder prevents downloading duplicate copies of your emails.";

function Svg({ children }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}
const RefreshIcon = () => (
  <Svg>
    <path d="M21 12a9 9 0 0 1-15.5 6.2L3 16" />
    <path d="M3 12a9 9 0 0 1 15.5-6.2L21 8" />
    <path d="M21 3v5h-5" />
    <path d="M3 21v-5h5" />
  </Svg>
);
const PencilIcon = () => (
  <Svg>
    <path d="M12 20h9" />
    <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" />
  </Svg>
);
const BinIcon = () => (
  <Svg>
    <path d="M3 6h18" />
    <path d="M8 6V4h8v2" />
    <path d="M19 6l-1 14H6L5 6" />
  </Svg>
);

export default function AccountRow({
  acc,
  expanded,
  pageBusy,
  rowBusy,
  removing,
  activeEntry,
  folderCache,
  setFolderCache,
  selection,
  onToggleFolder,
  onToggleAll,
  onSetSelection,
  onToggleOpen,
  onRefreshFolders,
  onRemove,
  progress,
}) {
  const tree = folderCache?.[acc];
  const allMail = findAllMailFolder(tree);
  const selected = selection ?? [];
  const allMailTicked = allMail !== null && selected.length === 1 && selected[0] === allMail;
  const panelSelection = selection ?? activeEntry?.details?.folderNames ?? [];

  return (
    <div className={expanded ? 'account-entry is-open' : 'account-entry'}>
      <div className={pageBusy ? 'is-dimmed' : undefined}>
        <div className="account-row">
          <div className="account-info">
            {tree && (
              <input
                type="checkbox"
                aria-label={`Select all folders of ${acc}`}
                checked={isAllSelected(tree, selected)}
                disabled={rowBusy}
                onChange={onToggleAll}
              />
            )}
            <span className="account-avatar" aria-hidden="true" style={{ background: avatarColour(acc) }}>
              {acc.charAt(0).toUpperCase()}
            </span>
            <span className="account-email" title={acc}>
              {acc}
            </span>
            <button type="button" className="btn btn-secondary account-btn" onClick={onToggleOpen}>
              {expanded ? 'Close Folder hierarchy' : 'Show Folder hierarchy'}
            </button>
            {allMail && (
              <label className="account-all-mail" title={ALL_MAIL_TOOLTIP}>
                <input
                  type="checkbox"
                  checked={allMailTicked}
                  disabled={rowBusy}
                  onChange={(e) => onSetSelection(e.target.checked ? [allMail] : [])}
                />
                <span className="account-all-mail-name">All Mail Folder Backup</span>
                <span className="account-all-mail-note">(Prevents duplicates from Inbox, Sent, etc.)</span>
              </label>
            )}
          </div>
          <div className="account-actions">
            <button
              type="button"
              className="btn btn-secondary account-btn"
              title="Refresh folders"
              aria-label="Refresh folders"
              disabled={rowBusy}
              onClick={onRefreshFolders}
            >
              <RefreshIcon />
            </button>
            <Link
              className="btn btn-secondary account-btn"
              title="Update account settings"
              to={`/update-account?email=${encodeURIComponent(acc)}`}
            >
              <PencilIcon /> Edit
            </Link>
            <button
              type="button"
              className="btn btn-remove account-btn"
              disabled={rowBusy || removing}
              onClick={onRemove}
            >
              <BinIcon /> {removing ? '...' : 'Remove'}
            </button>
          </div>
        </div>
        {expanded && (
          <AccountFolderPanel
            acc={acc}
            activeBackup={activeEntry}
            folderCache={folderCache}
            setFolderCache={setFolderCache}
            selectedFolders={panelSelection}
            onToggleSelection={onToggleFolder}
          />
        )}
      </div>
      {progress && <div className="account-progress">{progress}</div>}
    </div>
  );
}
