import { describe, expect, it } from 'vitest';
import {
  batchBody,
  classifyBatchAnswer,
  demoCsv,
  exportCsv,
  exportFileName,
  failureReason,
  headerCheckState,
  newRow,
  parseImport,
  runButtonState,
} from './batchRules.js';

const row = (over) => ({ ...newRow(), email: 'a@x.org', appPassword: 'pw', imapServer: 'h', ...over });

describe('CSV files', () => {
  it('demo file', () => {
    expect(demoCsv()).toBe(
      'mail address,app password,imap Server,port\nuser1@example.com,kite907,imap.example.com,993\n',
    );
    expect(exportFileName(1700000000000)).toBe('exported_accounts_1700000000000.csv');
  });

  it('export writes every row as it stands, no line feed after the last', () => {
    const rows = [row({ status: 'success', selected: false }), row({ email: 'b,c@x.org', status: 'error' })];
    expect(exportCsv(rows)).toBe(
      'mail address,app password,imap server,port,status\na@x.org,pw,h,993,success\nb,c@x.org,pw,h,993,error',
    );
    expect(exportCsv([])).toBe('mail address,app password,imap server,port,status\n');
  });

  it.each([
    ['header only', 'mail address,app password\n', []],
    ['blank lines only', '\n  \n\n', []],
    ['first line is always the header', 'a@x.org,pw,h,143\nb@x.org,pw,h,144\n', [['b@x.org', 'pw', 'h', '144']]],
    [
      'CR LF, blanks, missing port, single piece, export status dropped',
      'h\r\n\r\n a@x.org , p w ,h\r\nsolo\r\nc@x.org,pw,h,995,success\r\n',
      [
        ['a@x.org', 'p w', 'h', '993'],
        ['solo', '', '', '993'],
        ['c@x.org', 'pw', 'h', '995'],
      ],
    ],
    ['quotes mean nothing', 'h\n"a@x.org","pw",h,1', [['"a@x.org"', '"pw"', 'h', '1']]],
  ])('import: %s', (_name, text, expected) => {
    const rows = parseImport(text);
    expect(rows.map((r) => [r.email, r.appPassword, r.imapServer, r.imapPort])).toEqual(expected);
    for (const r of rows) expect(r).toMatchObject({ status: 'pending', selected: true });
  });

  it('an exported field with a comma shifts columns on re-import', () => {
    const [back] = parseImport(exportCsv([row({ appPassword: 'p,w' })]));
    expect(back).toMatchObject({ appPassword: 'p', imapServer: 'w', imapPort: 'h' });
  });
});

describe('classifyBatchAnswer', () => {
  it.each([
    ['User added successfully!', 'success'],
    ['Account verified and added successfully!', 'success'],
    ['UNVERIFIED sender', 'success'],
    ['Successfully', 'success'],
    ['User already exists!', 'exists'],
    ['Account is already present!', 'error'],
    ['Invalid credentials', 'error'],
    ['', 'error'],
    [{ status: 'added' }, 'success'],
  ])('%j', (answer, expected) => {
    expect(classifyBatchAnswer(answer)).toBe(expected);
  });

  it('failure reason: the body, else the request error', () => {
    expect(failureReason({ response: { data: 'Login failed' } })).toBe('Login failed');
    expect(failureReason({ response: { data: { message: 'm' } } })).toBe('{"message":"m"}');
    expect(failureReason({ message: 'Network Error' })).toBe('Network Error');
  });

  it('sends fields untrimmed and the port as a number or null', () => {
    expect(batchBody(row({ email: ' a ', imapPort: '993x' }))).toEqual({
      email: ' a ', appPassword: 'pw', imapServer: 'h', imapPort: 993,
    });
    expect(batchBody(row({ imapPort: 'x' })).imapPort).toBeNull();
  });
});

describe('runButtonState', () => {
  it.each([
    ['counts selected rows still to do', [row(), row({ status: 'error' }), row({ status: 'success' }), row({ status: 'exists' }), row({ selected: false })], false, null, 'Verify and Add (2)', false],
    ['nothing to do', [row({ status: 'success' })], false, null, 'Verify and Add', true],
    ['an empty field in a row to do', [row(), row({ imapPort: '' })], false, null, 'Verify and Add (2)', true],
    ['blanks count as filled', [row({ appPassword: '  ' })], false, null, 'Verify and Add (1)', false],
    ['an empty field in a done row does not matter', [row(), row({ status: 'exists', email: '' })], false, null, 'Verify and Add (1)', false],
    ['while running', [row(), row(), row()], true, 1, 'Processing (2/3)...', true],
  ])('%s', (_name, rows, submitting, inWork, label, disabled) => {
    expect(runButtonState(rows, submitting, inWork)).toEqual({ label, disabled });
  });

  it('header box: all, some, none', () => {
    expect(headerCheckState([row(), row()])).toEqual({ checked: true, mixed: false });
    expect(headerCheckState([row(), row({ selected: false })])).toEqual({ checked: false, mixed: true });
    expect(headerCheckState([row({ selected: false })])).toEqual({ checked: false, mixed: false });
  });
});
