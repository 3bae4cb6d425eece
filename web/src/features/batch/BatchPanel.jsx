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

const STATUS_LABELS = {
  pending: 'Pending',
  success: '✓ Success',
  exists: '⚠️ Already Present',
  error: '✕ Failed',
};

function StatusLabel({ row }) {
  const status = Object.hasOwn(STATUS_LABELS, row.status ?? '') ? row.status : 'pending';
  return (
    <span className={`batch-status-${status}`} title={row.status === 'error' ? row.error : undefined}>
      {STATUS_LABELS[status]}
    </span>
  );
}

function HeaderButton({ icon, alt, children, onClick }) {
  return (
    <button type="button" className="btn btn-secondary batch-head-btn" onClick={onClick}>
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
  const rowClass = (index, row) =>
    [index === rowInWork && 'is-in-work', row.status === 'success' && 'is-done'].filter(Boolean).join(' ') || undefined;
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
      <div className="batch-head">
        <div>
          <div className="section-title">Batch Account Management</div>
          <div className="batch-hint">
            {hasRows ? 'Verify your account details before processing.' : 'Choose how you want to add multiple accounts.'}
          </div>
        </div>
        <div className={locked ? 'batch-head-actions is-faded' : 'batch-head-actions'}>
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
          <input ref={fileInput} type="file" accept=".csv" className="batch-file" onChange={onImport} data-testid="csv-input" />
        </div>
      </div>

      {hasRows && (
        <div className="table-responsive batch-scroll">
          <table className="table batch-table">
            <thead>
              <tr>
                <th className="batch-check-col">
                  <HeaderCheckbox rows={rows} onChange={(on) => setRows((current) => current.map((r) => ({ ...r, selected: on })))} />
                </th>
                <th>mail address</th>
                <th>
                  <span className="batch-password-head">
                    app password
                    <button
                      type="button"
                      className="batch-bare-btn batch-reveal"
                      title={showPasswords ? 'Hide All Passwords' : 'Show All Passwords'}
                      onClick={() => setShowPasswords((v) => !v)}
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
                <tr key={index} className={rowClass(index, row)}>
                  <td>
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
                      <td>{cellInput(index, 'email', { type: 'email', placeholder: 'user@example.com', 'aria-label': 'mail address' })}</td>
                      <td>
                        {cellInput(index, 'appPassword', {
                          type: showPasswords ? 'text' : 'password',
                          placeholder: 'xxxx xxxx...',
                          autoComplete: 'current-password',
                          'aria-label': 'app password',
                        })}
                      </td>
                      <td>{cellInput(index, 'imapServer', { type: 'text', placeholder: 'imap.example.com', 'aria-label': 'imap server' })}</td>
                      <td>{cellInput(index, 'imapPort', { type: 'text', className: 'table-input batch-port', 'aria-label': 'port' })}</td>
                    </>
                  ) : (
                    <>
                      <td>{row.email}</td>
                      <td>{showPasswords ? row.appPassword : '••••••••'}</td>
                      <td>{row.imapServer}</td>
                      <td>{row.imapPort}</td>
                    </>
                  )}
                  <td>
                    <StatusLabel row={row} />
                  </td>
                  {editable && (
                    <td>
                      <button
                        type="button"
                        className="batch-bare-btn batch-delete"
                        title="Delete row"
                        disabled={locked || rows.length === 1}
                        onClick={() => setRows((current) => current.filter((_, i) => i !== index))}
                      >
                        <img src="folder/delete.png" alt="Delete" width={16} height={16} />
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
        <div className="batch-foot">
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
