import { useRef, useState } from 'react';
import { useBackup } from '../../state/BackupContext.jsx';
import { EyeIcon, EyeOffIcon } from '../../components/icons.jsx';
import {
  DEMO_FILE_NAME,
  demoCsv,
  exportCsv,
  exportFileName,
  headerCheckState,
  isRowDone,
  newRow,
  parseImport,
  rowsToRun,
  runButtonState,
} from './batchRules.js';
import { offerDownload } from './download.js';
import { runBatch, summaryAlert } from './runBatch.js';
import './batch.css';

const HEAD_BTN = { padding: '6px 12px', fontSize: 12 };
// Tints the black outline icon to the danger red (#ef4444).
const RED_ICON = { filter: 'invert(36%) sepia(84%) saturate(2718%) hue-rotate(343deg) brightness(97%) contrast(94%)' };
const CELL = { padding: '8px 10px', verticalAlign: 'middle' };

const STATUS_LABELS = {
  pending: { text: 'Pending', style: { color: '#64748b' } },
  success: { text: '✓ Success', style: { color: '#10b981', fontWeight: 700 } },
  exists: { text: '⚠️ Already Present', style: { color: '#f59e0b', fontWeight: 700 } },
  error: { text: '✕ Failed', style: { color: '#ef4444' } },
};

function StatusLabel({ row }) {
  const label = STATUS_LABELS[row.status] ?? STATUS_LABELS.pending;
  return (
    <span style={label.style} title={row.status === 'error' ? row.error : undefined}>
      {label.text}
    </span>
  );
}

function HeaderButton({ icon, alt, children, onClick }) {
  return (
    <button type="button" className="btn btn-secondary" style={HEAD_BTN} onClick={onClick}>
      <img src={icon} alt={alt} width={14} height={14} />
      {children}
    </button>
  );
}

function HeaderCheckbox({ rows, onChange }) {
  const { checked, mixed } = headerCheckState(rows);
  return (
    <input
      type="checkbox"
      aria-label="Select all rows"
      checked={checked}
      ref={(el) => {
        if (el) el.indeterminate = mixed;
      }}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}

export default function BatchPanel({ rows, setRows, editable, setEditable, submitting, setSubmitting, locked, send, mounted }) {
  const { setBackupAlert } = useBackup();
  const [showPasswords, setShowPasswords] = useState(false);
  const [rowInWork, setRowInWork] = useState(null);
  const fileInput = useRef(null);

  const updateRow = (index, changes) =>
    setRows((current) => current.map((row, i) => (i === index ? { ...row, ...changes } : row)));

  const onImport = (event) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    setEditable(false);
    file.text().then((text) => setRows(parseImport(text)));
  };

  const onDemo = () => {
    offerDownload(DEMO_FILE_NAME, demoCsv());
    setBackupAlert({ type: 'success', text: 'Demo CSV file downloaded successfully to your Downloads folder!' });
  };

  const onExport = () => {
    if (rows.length === 0) return;
    offerDownload(exportFileName(Date.now()), exportCsv(rows));
  };

  const run = async () => {
    if (rowsToRun(rows).length === 0 || !send.begin()) return;
    setSubmitting(true);
    const counters = await runBatch(rows, {
      onStart: (index) => mounted.current && setRowInWork(index),
      onRow: (index, changes) => mounted.current && updateRow(index, changes),
    });
    if (mounted.current) {
      setRowInWork(null);
      setSubmitting(false);
    }
    const alert = summaryAlert(counters);
    if (alert) setBackupAlert(alert);
    send.finish(counters.failed === 0 && counters.ready > 0);
  };

  const button = runButtonState(rows, submitting, rowInWork);
  const hasRows = rows.length > 0;

  const cellInput = (index, field, props = {}) => (
    <input
      className="table-input"
      value={rows[index][field]}
      onChange={(e) => updateRow(index, { [field]: e.target.value })}
      {...props}
    />
  );

  return (
    <form onSubmit={(e) => e.preventDefault()}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: 12, flexWrap: 'wrap', marginBottom: 16 }}>
        <div>
          <div className="section-title">Batch Account Management</div>
          <div style={{ fontSize: 13, color: 'var(--text-muted)' }}>
            {hasRows ? 'Verify your account details before processing.' : 'Choose how you want to add multiple accounts.'}
          </div>
        </div>
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', ...(locked ? { opacity: 0.5, pointerEvents: 'none' } : {}) }}>
          {editable && (
            <HeaderButton icon="Batch_Mode/add.png" alt="Add Row" onClick={() => setRows((current) => [...current, newRow()])}>
              Add Row
            </HeaderButton>
          )}
          {hasRows && (
            <HeaderButton icon="Batch_Mode/export.png" alt="Export" onClick={onExport}>
              Export to CSV
            </HeaderButton>
          )}
          {hasRows && !editable && (
            <HeaderButton
              icon="Batch_Mode/add.png"
              alt="Create"
              onClick={() => {
                setRows([newRow()]);
                setEditable(true);
              }}
            >
              Create Table
            </HeaderButton>
          )}
          <HeaderButton icon="Batch_Mode/import.png" alt="Import" onClick={() => fileInput.current?.click()}>
            Import CSV file
          </HeaderButton>
          <HeaderButton icon="Batch_Mode/downloads.png" alt="Download" onClick={onDemo}>
            Demo CSV file
          </HeaderButton>
          <input ref={fileInput} type="file" accept=".csv" style={{ display: 'none' }} onChange={onImport} data-testid="csv-input" />
        </div>
      </div>

      {hasRows && (
        <div
          className="table-responsive"
          style={{ maxHeight: 300, overflowY: 'auto', border: '1px solid #e2e8f0', borderRadius: 8, fontSize: 13 }}
        >
          <table className="table batch-table">
            <thead style={{ position: 'sticky', top: 0, zIndex: 1, background: '#f1f5f9' }}>
              <tr>
                <th style={{ width: 40 }}>
                  <HeaderCheckbox rows={rows} onChange={(on) => setRows((current) => current.map((r) => ({ ...r, selected: on })))} />
                </th>
                <th>mail address</th>
                <th>
                  <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
                    app password
                    <button
                      type="button"
                      title={showPasswords ? 'Hide All Passwords' : 'Show All Passwords'}
                      onClick={() => setShowPasswords((v) => !v)}
                      style={{ background: 'none', border: 'none', cursor: 'pointer', color: '#64748b', display: 'flex' }}
                    >
                      {showPasswords ? <EyeOffIcon /> : <EyeIcon />}
                    </button>
                  </span>
                </th>
                <th>imap server</th>
                <th>port</th>
                <th>status</th>
                {editable && <th>Action</th>}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, index) => (
                <tr
                  key={index}
                  style={{ background: index === rowInWork ? '#eff6ff' : '#fff', opacity: row.status === 'success' ? 0.6 : 1 }}
                >
                  <td style={CELL}>
                    <input
                      type="checkbox"
                      aria-label={`Select row ${index + 1}`}
                      checked={row.selected}
                      disabled={locked || isRowDone(row)}
                      onChange={(e) => updateRow(index, { selected: e.target.checked })}
                    />
                  </td>
                  {editable ? (
                    <>
                      <td style={CELL}>{cellInput(index, 'email', { type: 'email', placeholder: 'user@example.com', 'aria-label': 'mail address' })}</td>
                      <td style={CELL}>
                        {cellInput(index, 'appPassword', {
                          type: showPasswords ? 'text' : 'password',
                          placeholder: 'xxxx xxxx...',
                          autoComplete: 'current-password',
                          'aria-label': 'app password',
                        })}
                      </td>
                      <td style={CELL}>{cellInput(index, 'imapServer', { type: 'text', placeholder: 'imap.example.com', 'aria-label': 'imap server' })}</td>
                      <td style={CELL}>{cellInput(index, 'imapPort', { type: 'text', style: { width: 60, textAlign: 'center' }, 'aria-label': 'port' })}</td>
                    </>
                  ) : (
                    <>
                      <td style={CELL}>{row.email}</td>
                      <td style={CELL}>{showPasswords ? row.appPassword : '••••••••'}</td>
                      <td style={CELL}>{row.imapServer}</td>
                      <td style={CELL}>{row.imapPort}</td>
                    </>
                  )}
                  <td style={CELL}>
                    <StatusLabel row={row} />
                  </td>
                  {editable && (
                    <td style={CELL}>
                      <button
                        type="button"
                        title="Delete row"
                        disabled={locked || rows.length === 1}
                        onClick={() => setRows((current) => current.filter((_, i) => i !== index))}
                        style={{ background: 'none', border: 'none', cursor: 'pointer', color: '#ef4444', display: 'flex' }}
                      >
                        <img src="folder/delete.png" alt="Delete" width={16} height={16} style={RED_ICON} />
                      </button>
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}

      {hasRows && (
        <div style={{ display: 'flex', justifyContent: 'center', gap: 12, marginTop: 16 }}>
          <button type="button" className="btn btn-secondary" disabled={locked} onClick={() => setRows([])}>
            Clear All
          </button>
          <button type="button" className="btn btn-primary" disabled={button.disabled || locked} onClick={run}>
            {button.label}
          </button>
        </div>
      )}
    </form>
  );
}
