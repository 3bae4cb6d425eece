import { parsePort } from '../../lib/port.js';

// Presets and help rows name each provider's public IMAP host for mail programs.
export const imapPresets = [
  { name: 'Gmail', host: 'imap.gmail.com', port: 993, logo: '/add-account/Gmail_icon_(2020).svg' },
  { name: 'iCloud', host: 'imap.mail.me.com', port: 993, logo: '/add-account/ICloud_logo.svg' },
  {
    name: 'Outlook',
    host: 'outlook.office365.com',
    port: 993,
    logo: '/add-account/Microsoft_Outlook_logo_(2024–2025).svg',
  },
  { name: 'Yahoo', host: 'imap.mail.yahoo.com', port: 993, badge: { fill: '#6001D2', text: 'Y!', size: 22 } },
  // Zoho's India-region host; the help box lists the main one.
  { name: 'Zoho', host: 'imap.zoho.in', port: 993, badge: { fill: '#E42527', text: 'ZOHO', size: 13 } },
  { name: 'Other', host: '', port: 993, logo: '/icons/more.png' },
];

export const imapServerHelp = [
  { provider: 'Gmail', host: 'imap.gmail.com', port: 993 },
  { provider: 'Yahoo Mail', host: 'imap.mail.yahoo.com', port: 993 },
  { provider: 'Zoho Mail', host: 'imap.zoho.com', port: 993 },
  { provider: 'Outlook', host: 'outlook.office365.com', port: 993 },
  { provider: 'AOL', host: 'imap.aol.com', port: 993 },
  { provider: 'iCloud', host: 'imap.mail.me.com', port: 993 },
];

export const DEFAULT_PORT = 993;

export function presetTooltip(preset) {
  return preset.name === 'Other' ? 'Other' : `Use ${preset.name} (${preset.host})`;
}

// What a welcome-page tile's provider fills in: a preset of that exact name, else the first
// help row that contains it; null leaves the form alone.
export function prefillFor(provider) {
  if (!provider) return null;
  const preset = imapPresets.find((p) => p.name === provider);
  if (preset) return { imapServer: preset.host, imapPort: preset.port };
  const wanted = String(provider).toLowerCase();
  const row = imapServerHelp.find((r) => r.provider.toLowerCase().includes(wanted));
  return row ? { imapServer: row.host, imapPort: row.port } : null;
}

export function accountBody(form) {
  return {
    email: String(form.email ?? '').trim(),
    appPassword: String(form.appPassword ?? '').trim(),
    imapServer: String(form.imapServer ?? '').trim(),
    imapPort: parsePort(form.imapPort),
  };
}

export const ADDED_SENTENCES = ['User added successfully!', 'Account verified and added successfully!'];
export const UPDATED_SENTENCE = 'Account updated successfully!';

// A success answer's body as the text the sentences are compared with. A body that is not
// text (JSON the client parsed) never matches a sentence.
export function answerText(data) {
  if (data === undefined || data === null) return { text: '', isText: true };
  if (typeof data === 'string') return { text: data, isText: true };
  return { text: JSON.stringify(data), isText: false };
}

// The single form's reading of an add answer: the notification it gives.
export function classifyAddAnswer(data) {
  const { text, isText } = answerText(data);
  if (!isText) return { kind: 'error', type: 'error', text: `Unexpected answer from the server: ${text}` };
  if (ADDED_SENTENCES.includes(text)) return { kind: 'added', type: 'success', text };
  if (text === 'User already exists!' || text.includes('already present')) {
    return { kind: 'exists', type: 'warning', text: 'Account is already present!' };
  }
  return { kind: 'error', type: 'error', text };
}

export function classifyUpdateAnswer(data) {
  const { text, isText } = answerText(data);
  if (!isText) return { kind: 'error', type: 'error', text: `Unexpected answer from the server: ${text}` };
  if (text === UPDATED_SENTENCE) return { kind: 'updated', type: 'success', text };
  return { kind: 'error', type: 'error', text };
}

// A failed account request, in the order the pages report it. The update page knows neither
// the body's `error` nor the client's own message.
export function requestFailureText(error, page = 'add') {
  const body = error?.response?.data;
  const hasBody = body !== undefined && body !== null && body !== '';
  if (hasBody) {
    if (typeof body === 'string') return body;
    if (typeof body === 'object' && body.message) return String(body.message);
    if (page === 'add' && typeof body === 'object' && body.error) return String(body.error);
    return JSON.stringify(body);
  }
  if (page === 'add' && error?.message) return String(error.message);
  return 'Cannot reach the server.';
}
