import { useState } from 'react';
import { browseFolder } from '../../api/files.js';
import { parseSplitSize, SPLIT_BLOCKED_KEYS, SPLIT_MAX, SPLIT_MIN } from './backupRules.js';
import { backupFormats } from './formats.js';
import { pickFolder, showAlert } from '../../lib/nativeDialogs.js';
import { openFolder } from './startFlow.js';
import './backup.css';

const SECTION = {
  border: '1px solid var(--border-color)',
  borderRadius: 12,
  padding: '12px 16px',
  marginBottom: 14,
  background: '#ffffffb3',
  transition: 'opacity .3s',
};
const LOCKED = { opacity: 0.6, pointerEvents: 'none' };
const SECTION_TITLE = { fontSize: 15, fontWeight: 600, marginBottom: 10, color: 'var(--text-main)' };
const FILTER_BOX = { display: 'flex', flexDirection: 'column', gap: 4, fontSize: 14 };
const FILTER_LABEL = { display: 'flex', alignItems: 'center', gap: 8, cursor: 'pointer', fontWeight: 500 };
const NOTE = { fontSize: 12, color: 'var(--text-muted)', marginLeft: 26 };
const INACTIVE = { opacity: 0.5, pointerEvents: 'none' };

function FormatButton({ format, chosen, disabled, onChoose }) {
  const [iconFailed, setIconFailed] = useState(false);
  const style = {
    position: 'relative',
    overflow: 'visible',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    padding: 6,
    cursor: disabled ? 'default' : 'pointer',
    background: chosen ? '#007bff' : 'none',
    transform: chosen ? 'scale(1.05)' : undefined,
    boxShadow: chosen ? '0 4px 12px rgba(0, 123, 255, 0.45)' : undefined,
    zIndex: chosen ? 1 : 0,
    color: chosen ? '#fff' : 'var(--text-main)',
  };
  const iconStyle = {
    width: '100%',
    height: '100%',
    objectFit: 'contain',
    borderRadius: 'inherit',
    ...(chosen ? { filter: 'invert(1)', mixBlendMode: 'screen' } : {}),
  };
  return (
    <button
      type="button"
      className={`format-btn${chosen ? ' selected' : ''}`}
      style={style}
      disabled={disabled}
      aria-pressed={chosen}
      title={`${format.label}: ${format.desc}`}
      onClick={() => onChoose(format.id)}
    >
      {iconFailed ? (
        <>
          <span style={{ fontWeight: 700, fontSize: 14 }}>{format.label}</span>
          <span style={{ fontSize: 10 }}>{format.desc.split(' ')[0]}</span>
        </>
      ) : (
        <img src={format.icon} alt={format.label} style={iconStyle} onError={() => setIconFailed(true)} />
      )}
      {chosen && (
        <span
          aria-hidden="true"
          style={{
            position: 'absolute',
            top: -6,
            right: -6,
            width: 20,
            height: 20,
            borderRadius: '50%',
            background: '#22c55e',
            color: '#fff',
            fontSize: 12,
            fontWeight: 700,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          ✓
        </span>
      )}
    </button>
  );
}

function FilterCheck({ label, image, size = 20, checked, onChange, disabled }) {
  return (
    <label style={FILTER_LABEL}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <img src={image} alt="" width={size} height={size} />
      <span style={{ whiteSpace: 'nowrap' }}>{label}</span>
    </label>
  );
}

// One option of the filters box: its check, and a note under it when it has one.
function FilterOption({ className, note, ...check }) {
  return (
    <div className={className} style={FILTER_BOX}>
      <FilterCheck {...check} />
      {note && <span style={NOTE}>{note}</span>}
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
  const section = locked ? { ...SECTION, ...LOCKED } : SECTION;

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
        <div style={section}>
          <div style={SECTION_TITLE}>Save Format</div>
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

        <div style={section}>
          <div style={SECTION_TITLE}>Filters and options</div>
          <div className={`filter-grid ${isPst ? 'is-pst' : 'is-other'}`}>
            <div className="order-date" style={FILTER_BOX}>
              <FilterCheck
                label="Date Filter"
                image="/filters/calendar (1).png"
                checked={useDateFilter}
                onChange={setUseDateFilter}
                disabled={locked}
              />
              <div
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 8,
                  marginLeft: 26,
                  ...(useDateFilter ? {} : INACTIVE),
                }}
              >
                <input
                  type="date"
                  className="form-input"
                  style={{ width: 150, padding: '6px 8px' }}
                  aria-label="Start date"
                  value={startDate}
                  disabled={locked || !useDateFilter}
                  onKeyDown={blockKey}
                  onChange={(e) => setStartDate(e.target.value)}
                />
                <span>to</span>
                <input
                  type="date"
                  className="form-input"
                  style={{ width: 150, padding: '6px 8px' }}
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
              <div className="order-split" style={{ ...FILTER_BOX, flexDirection: 'row', alignItems: 'center', gap: 10 }}>
                <FilterCheck
                  label="Split PST"
                  image="/filters/pst (2).png"
                  checked={splitPst}
                  onChange={setSplitPst}
                  disabled={locked}
                />
                <span style={{ display: 'flex', alignItems: 'center', gap: 6, ...(splitPst ? {} : INACTIVE) }}>
                  <input
                    type="number"
                    className="form-input"
                    style={{ width: 70, padding: '6px 8px' }}
                    aria-label="Split size in GB"
                    min={SPLIT_MIN}
                    max={SPLIT_MAX}
                    step={1}
                    value={splitPstSize}
                    disabled={locked || !splitPst}
                    onKeyDown={onSplitKey}
                    onChange={(e) => setSplitPstSize(parseSplitSize(e.target.value))}
                  />
                  <span style={{ whiteSpace: 'nowrap' }}>GB Size</span>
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

        <div style={section}>
          <div style={SECTION_TITLE}>Local Destination Path</div>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <input
              type="text"
              className="form-input"
              placeholder="Please select a destination folder..."
              aria-label="Destination folder"
              value={backupPath}
              disabled={locked}
              onChange={(e) => setBackupPath(e.target.value)}
            />
            <button type="button" className="btn btn-secondary" style={{ flexShrink: 0 }} disabled={locked} onClick={browse}>
              📁 Browse
            </button>
            {backupPath !== '' && (
              <button
                type="button"
                className="btn btn-secondary"
                style={{ flexShrink: 0, padding: '10px 14px' }}
                title="Clear destination path"
                disabled={locked}
                onClick={() => setBackupPath('')}
              >
                ✕
              </button>
            )}
          </div>
          <div style={{ marginTop: 8, fontSize: 13 }}>
            {backupPath !== '' ? (
              <span style={{ color: 'var(--text-muted)' }}>
                Backup will be saved to:{' '}
                <a
                  role="button"
                  tabIndex={0}
                  title="Click to open folder in explorer"
                  style={{ color: 'var(--primary)', cursor: 'pointer', wordBreak: 'break-all' }}
                  onClick={() => openFolder(backupPath)}
                >
                  {backupPath}
                </a>
              </span>
            ) : (
              <span style={{ color: 'var(--danger)', fontWeight: 700 }}>
                A destination folder is required to start the backup.
              </span>
            )}
          </div>
        </div>

        <div className="settings-action-container" style={{ display: 'flex', justifyContent: 'center' }}>
          <button type="button" className="btn btn-primary btn-start-backup" disabled={isBackingUpAny} onClick={onStartBackup}>
            Start Backup
          </button>
        </div>
      </div>
    </div>
  );
}
