import { invoke } from './shell.js';

// The framework's dialog plugin: questions and the folder picker. Both reject when the shell
// cannot show them; callers choose their own fallback.
export function askQuestion(message, { title, kind = 'warning', okLabel, cancelLabel } = {}) {
  const args = { message, title, kind };
  if (okLabel) args.okLabel = okLabel;
  if (cancelLabel) args.cancelLabel = cancelLabel;
  return invoke('plugin:dialog|ask', args).then((answer) => answer === true);
}

export function pickFolder(title) {
  return invoke('plugin:dialog|open', { options: { directory: true, multiple: false, title } });
}

// The window's alert and confirm. In the program the dialog plugin's page script puts native
// dialogs behind them (confirm then answers with a promise); elsewhere they are the browser's.
export function showAlert(message) {
  try {
    window.alert(message);
  } catch (err) {
    console.error('Alert failed:', err);
  }
}

export async function confirmWindow(message) {
  return (await Promise.resolve(window.confirm(message))) === true;
}
