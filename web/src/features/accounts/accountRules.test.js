import { describe, expect, it } from 'vitest';
import {
  accountBody,
  classifyAddAnswer,
  classifyUpdateAnswer,
  prefillFor,
  requestFailureText,
} from './accountRules.js';

describe('prefillFor (welcome tiles)', () => {
  it.each([
    ['Gmail', 'imap.gmail.com'],
    ['Yahoo', 'imap.mail.yahoo.com'],
    ['Outlook', 'outlook.office365.com'],
    ['Zoho', 'imap.zoho.in'],
    ['iCloud', 'imap.mail.me.com'],
    ['Other', ''],
    ['Aol', 'imap.aol.com'],
  ])('%s fills %j', (provider, host) => {
    expect(prefillFor(provider)).toEqual({ imapServer: host, imapPort: 993 });
  });

  it.each(['Thunderbird', 'HostGator', 'GoDaddy', 'Office365', 'Amazon', 'Opera', undefined, ''])(
    '%s leaves the form alone',
    (provider) => {
      expect(prefillFor(provider)).toBeNull();
    },
  );
});

describe('classifyAddAnswer', () => {
  it.each([
    ['User added successfully!', 'success', 'User added successfully!'],
    ['Account verified and added successfully!', 'success', 'Account verified and added successfully!'],
    ['User already exists!', 'warning', 'Account is already present!'],
    ['Mailbox already present on server', 'warning', 'Account is already present!'],
    ['user added successfully!', 'error', 'user added successfully!'],
    ['User added successfully', 'error', 'User added successfully'],
    ['', 'error', ''],
    ['Invalid credentials', 'error', 'Invalid credentials'],
  ])('%j', (answer, type, text) => {
    expect(classifyAddAnswer(answer)).toMatchObject({ type, text });
  });

  it('reports a JSON answer as an error with some text', () => {
    const result = classifyAddAnswer({ ok: true });
    expect(result.type).toBe('error');
    expect(result.text).toContain('{"ok":true}');
    expect(classifyUpdateAnswer(42).type).toBe('error');
  });

  it('update accepts only its own sentence', () => {
    expect(classifyUpdateAnswer('Account updated successfully!').type).toBe('success');
    expect(classifyUpdateAnswer('User added successfully!').type).toBe('error');
  });
});

describe('requestFailureText', () => {
  const cases = [
    ['text body', { response: { data: 'Bad login' }, message: 'Request failed' }, 'Bad login', 'Bad login'],
    ['message', { response: { data: { message: 'Nope', error: 'E' } } }, 'Nope', 'Nope'],
    ['error field (add only)', { response: { data: { error: 'E' } } }, 'E', '{"error":"E"}'],
    ['other JSON', { response: { data: { code: 7 } } }, '{"code":7}', '{"code":7}'],
    ['no body', { message: 'Please wait server is starting' }, 'Please wait server is starting', 'Cannot reach the server.'],
    ['nothing at all', {}, 'Cannot reach the server.', 'Cannot reach the server.'],
  ];
  it.each(cases)('%s', (_name, error, onAdd, onUpdate) => {
    expect(requestFailureText(error, 'add')).toBe(onAdd);
    expect(requestFailureText(error, 'update')).toBe(onUpdate);
  });
});

describe('accountBody', () => {
  it.each([
    ['993', 993],
    ['143abc', 143],
    ['abc', null],
    ['', null],
  ])('port %j', (port, expected) => {
    const body = accountBody({ email: ' a@x.org ', appPassword: ' ab cd ', imapServer: ' h ', imapPort: port });
    expect(body).toEqual({ email: 'a@x.org', appPassword: 'ab cd', imapServer: 'h', imapPort: expected });
  });
});
