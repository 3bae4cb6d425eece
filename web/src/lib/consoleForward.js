import { invoke } from './shell.js';

const LEVELS = { log: 'INFO', info: 'INFO', warn: 'WARN', error: 'ERROR' };

function argumentText(arg) {
  if (typeof arg === 'object') {
    try {
      const json = JSON.stringify(arg);
      return json === undefined ? String(arg) : json;
    } catch {
      return String(arg);
    }
  }
  return String(arg);
}

export function consoleMessage(args) {
  return args.map(argumentText).join(' ');
}

// Copies console.log/info/warn/error into the shell's frontend.log. Forwarding never writes
// to the console itself: a failure here would otherwise feed back into the forwarder.
export function forwardConsoleToShell(target = console, send = invoke) {
  for (const [method, level] of Object.entries(LEVELS)) {
    const original = target[method];
    target[method] = function forwarded(...args) {
      original.apply(target, args);
      try {
        Promise.resolve(send('frontend_log', { level, message: consoleMessage(args) })).catch(() => {});
      } catch {
        // dropped on purpose
      }
    };
  }
}
