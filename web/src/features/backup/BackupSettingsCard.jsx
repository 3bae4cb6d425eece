import { useState } from 'react';
import { browseFolder } from '../../api/files.js';
import { parseSplitSize, SPLIT_BLOCKED_KEYS, SPLIT_MAX, SPLIT_MIN } from './backupRules.js';
import { backupFormats } from './formats.js';
import { pickFolder, showAlert } from '../../lib/nativeDialogs.js';
import { openFolder } from './startFlow.js';
import './backup.css';

function FormatButton({ format, chosen, disabled, onChoose }) {
  const [iconFailed, setIconFailed] = useState(false);
  return (
    <button
      type="button"
      className={`format-btn${chosen ? ' selected' : ''}`}
      disabled={disabled}
      aria-pressed={chosen}
      title={`${format.label}: ${format.desc}`}
      onClick={() => onChoose(format.id)}
    >
      {iconFailed ? (
        <>
          <span className="format-btn-label">{format.label}</span>
          <span className="format-btn-desc">{format.desc.split(' ')[0]}</span>
        </>
      ) : (
        <img src={format.icon} alt={format.label} onError={() => setIconFailed(true)} />
      )}
      {chosen && (
        <span className="format-btn-tick" aria-hidden="true">
          ✓
        </span>
      )}
    </button>
  );
}

function FilterCheck({ label, image, size = 20, checked, onChange, disabled }) {
  return (
    <label className="backup-filter-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <img src={image} alt="" width={size} height={size} />
      <span className="backup-nowrap">{label}</span>
    </label>
  );
}

// One option of the filters box: its check, and a note under it when it has one.
function FilterOption({ className, note, ...check }) {
  return (
    <div className={`${className} backup-filter`}>
      <FilterCheck {...check} />
      {note && <span className="backup-filter-note">{note}</span>}
    </div>
  );
}

const blockKey = (event) => event.preventDefault();

export const PICKER_FAILED = "The folder picker cannot be shown. Please type the destination folder's path in the box.";

// The alert when neither the shell's picker nor the backend's answer gives a folder: the
// backend's own sentence when it sent one, else a clear one of ours.
export function pickerFailureText(error) {
  const body = error?.response?.data;
  return typeof body === 'string' && body.trim() !== '' ? body : PICKER_FAILED;
}

export default function BackupSettingsCard({
  backupFormat,
  setBackupFormat,
  backupPath,
  setBackupPath,
  useDateFilter,
  setUseDateFilter,
  startDate,
  setStartDate,
  endDate,
  setEndDate,
  includeAttachments,
  setIncludeAttachments,
  individualPstPerFolder,
  setIndividualPstPerFolder,
  incrementalMode,
  setIncrementalMode,
  splitPst,
  setSplitPst,
  splitPstSize,
  setSplitPstSize,
  openFolderAfterBackup,
  setOpenFolderAfterBackup,
  isBackingUpAny,
  onStartBackup,
}) {
  const isPst = backupFormat === 'pst';
  const locked = isBackingUpAny;
  const section = locked ? 'backup-section is-dimmed' : 'backup-section';
  const unlessOn = (on) => (on ? '' : ' is-faded');

  const browse = async () => {
    try {
      const chosen = await pickFolder('Select Backup Destination');
      if (typeof chosen === 'string' && chosen) setBackupPath(chosen);
      return;
    } catch (err) {
      console.warn('Native folder dialog failed, using the backend folder picker instead:', err);
    }
    try {
      const response = await browseFolder();
      const path = typeof response.data === 'string' ? response.data : '';
      if (path) setBackupPath(path);
    } catch (err) {
      console.error('Backend browse failed:', err);
      showAlert(pickerFailureText(err));
    }
  };

  const onSplitKey = (event) => {
    if (SPLIT_BLOCKED_KEYS.includes(event.key)) event.preventDefault();
  };

  return (
    <div className="card backup-settings-card">
      <div className="settings-inner">
        <div className={section}>
          <div className="backup-section-title">Save Format</div>
          <div className="formats-grid">
            {backupFormats.map((format) => (
              <FormatButton
                key={format.id}
                format={format}
                chosen={format.id === backupFormat}
                disabled={locked}
                onChoose={setBackupFormat}
              />
            ))}
          </div>
        </div>

        <div className={section}>
          <div className="backup-section-title">Filters and options</div>
          <div className={`filter-grid ${isPst ? 'is-pst' : 'is-other'}`}>
            <div className="order-date backup-filter">
              <FilterCheck
                label="Date Filter"
                image="/filters/calendar (1).png"
                checked={useDateFilter}
                onChange={setUseDateFilter}
                disabled={locked}
              />
              <div className={`backup-dates${unlessOn(useDateFilter)}`}>
                <input
                  type="date"
                  className="form-input backup-date-input"
                  aria-label="Start date"
                  value={startDate}
                  disabled={locked || !useDateFilter}
                  onKeyDown={blockKey}
                  onChange={(e) => setStartDate(e.target.value)}
                />
                <span>to</span>
                <input
                  type="date"
                  className="form-input backup-date-input"
                  aria-label="End date"
                  value={endDate}
                  min={startDate || undefined}
                  disabled={locked || !useDateFilter}
                  onKeyDown={blockKey}
                  onChange={(e) => setEndDate(e.target.value)}
                />
              </div>
            </div>
            <FilterOption
              className="order-open"
              label="Open folder after backup"
              image="/navbar/open-folder.png"
              checked={openFolderAfterBackup}
              onChange={setOpenFolderAfterBackup}
              disabled={locked}
            />
            <FilterOption
              className="order-attach"
              label="Include Attachments"
              image="/filters/attachment.png"
              checked={includeAttachments}
              onChange={setIncludeAttachments}
              disabled={locked}
              note="(If unchecked, attachments will be excluded)"
            />
            <FilterOption
              className="order-incremental"
              label="Incremental Mode"
              image="/filters/incremental.png"
              checked={incrementalMode}
              onChange={setIncrementalMode}
              disabled={locked}
              note="(Only download new emails)"
            />
            {isPst && (
              <div className="order-split backup-filter backup-split">
                <FilterCheck
                  label="Split PST"
                  image="/filters/pst (2).png"
                  checked={splitPst}
                  onChange={setSplitPst}
                  disabled={locked}
                />
                <span className={`backup-split-size${unlessOn(splitPst)}`}>
                  <input
                    type="number"
                    className="form-input backup-split-input"
                    aria-label="Split size in GB"
                    min={SPLIT_MIN}
                    max={SPLIT_MAX}
                    step={1}
                    value={splitPstSize}
                    disabled={locked || !splitPst}
                    onKeyDown={onSplitKey}
                    onChange={(e) => setSplitPstSize(parseSplitSize(e.target.value))}
                  />
                  <span className="backup-nowrap">GB Size</span>
                </span>
              </div>
            )}
            {isPst && (
              <FilterOption
                className="order-pst-fold"
                label="PST per folder"
                image="/filters/pst (2).png"
                checked={individualPstPerFolder}
                onChange={setIndividualPstPerFolder}
                disabled={locked}
                note="(Create PST per folder)"
              />
            )}
          </div>
        </div>

        <div className={section}>
          <div className="backup-section-title">Local Destination Path</div>
          <div className="backup-destination">
            <input
              type="text"
              className="form-input"
              placeholder="Please select a destination folder..."
              aria-label="Destination folder"
              value={backupPath}
              disabled={locked}
              onChange={(e) => setBackupPath(e.target.value)}
            />
            <button type="button" className="btn btn-secondary backup-browse" disabled={locked} onClick={browse}>
              📁 Browse
            </button>
            {backupPath !== '' && (
              <button
                type="button"
                className="btn btn-secondary backup-clear-path"
                title="Clear destination path"
                disabled={locked}
                onClick={() => setBackupPath('')}
              >
                ✕
              </button>
            )}
          </div>
          <div className="backup-destination-note">
            {backupPath !== '' ? (
              <span className="backup-saved-to">
                Backup will be saved to:{' '}
                <a
                  role="button"
                  tabIndex={0}
                  className="backup-path-link"
                  title="Click to open folder in explorer"
                  onClick={() => openFolder(backupPath)}
                >
                  {backupPath}
                </a>
              </span>
            ) : (
              <span className="backup-path-missing">
                A destination folder is required to start the backup.
              </span>
            )}
          </div>
        </div>

        <div className="settings-action-container">
          <button type="button" className="btn btn-primary btn-start-backup" disabled={isBackingUpAny} onClick={onStartBackup}>
            Start Backup
          </button>
        </div>
      </div>
    </div>
  );
}
