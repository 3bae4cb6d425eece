import { parsePort } from '../../lib/port.js';

export const DEMO_FILE_NAME = 'batch_accounts_demo.csv';
const DEMO_HEADER = 'mail address,app password,imap Server,port';
const EXPORT_HEADER = 'mail address,app password,imap server,port,status';
const DEMO_ROW = 'user1@example.com,kite907,imap.example.com,993';

export function newRow() {
  return { email: '', appPassword: '', imapServer: '', imapPort: '993', status: 'pending', selected: true };
}

export function demoCsv() {
  return `${DEMO_HEADER}\n${DEMO_ROW}\n`;
}

export function exportFileName(now = Date.now()) {
  return `exported_accounts_${now}.csv`;
}

// Fields are written as they stand: no quoting, so a comma inside a field shifts columns on
// re-import.
export function exportCsv(rows) {
  const lines = rows.map((r) => [r.email, r.appPassword, r.imapServer, r.imapPort, r.status].join(','));
  return `${EXPORT_HEADER}\n${lines.join('\n')}`;
}

// The first non-blank line is a header whatever it holds; pieces beyond the fourth (the
// export's status) are dropped.
export function parseImport(text) {
  const lines = String(text ?? '')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .slice(1);
  return lines.map((line) => {
    const [email = '', appPassword = '', imapServer = '', imapPort = ''] = line
      .split(',')
      .map((piece) => piece.trim());
    return { email, appPassword, imapServer, imapPort: imapPort || '993', status: 'pending', selected: true };
  });
}

// The batch reads answers loosely; "already present" alone is not "exists" here.
export function classifyBatchAnswer(data) {
  const lower = bodyText(data).toLowerCase();
  if (lower.includes('success') || lower.includes('added') || lower.includes('verified')) return 'success';
  if (lower.includes('already exists')) return 'exists';
  return 'error';
}

export function bodyText(data) {
  if (data === undefined || data === null) return '';
  return typeof data === 'string' ? data : JSON.stringify(data);
}

export function failureReason(error) {
  const body = error?.response?.data;
  if (body !== undefined && body !== null && body !== '') return bodyText(body);
  return String(error?.message ?? '');
}

// Rows taken by the row body as they stand: only the port is read, as a number.
export function batchBody(row) {
  return {
    email: row.email,
    appPassword: row.appPassword,
    imapServer: row.imapServer,
    imapPort: parsePort(row.imapPort),
  };
}

const isDone = (row) => row.status === 'success' || row.status === 'exists';

export function rowsToRun(rows) {
  return rows.filter((row) => row.selected && !isDone(row));
}

export function isRowDone(row) {
  return isDone(row);
}

export function runButtonState(rows, submitting, rowInWork) {
  const todo = rowsToRun(rows);
  if (submitting) {
    const position = rowInWork === null || rowInWork === undefined ? 0 : rowInWork + 1;
    return { label: `Processing (${position}/${rows.length})...`, disabled: true };
  }
  const label = todo.length > 0 ? `Verify and Add (${todo.length})` : 'Verify and Add';
  const incomplete = todo.some((row) => [row.email, row.appPassword, row.imapServer, row.imapPort].some((v) => !v));
  return { label, disabled: todo.length === 0 || incomplete };
}

export function headerCheckState(rows) {
  const selected = rows.filter((row) => row.selected).length;
  return { checked: rows.length > 0 && selected === rows.length, mixed: selected > 0 && selected < rows.length };
}
