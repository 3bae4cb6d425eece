import axios from 'axios';
import { invoke } from './shell.js';

export const PORT_COMMAND = 'get_backend_port';
export const READINESS_PATH = '/api/health';
export const MAX_ATTEMPTS = 300;
export const ATTEMPT_TIMEOUT_MS = 1000;
export const RETRY_PAUSE_MS = 1000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function isReady(baseUrl, timeout) {
  try {
    // The plain client: absolute address, no response filter, body ignored.
    await axios.get(`${baseUrl}${READINESS_PATH}`, { timeout });
    return true;
  } catch {
    return false;
  }
}

// Asks the shell for the backend's port and probes 127.0.0.1 first, then [::1], until one
// answers with a 2xx status. Resolves with { port, baseUrl }; rejects after the last attempt.
export async function discoverBackend() {
  const port = await invoke(PORT_COMMAND);
  if (port === null || port === undefined || String(port) === '') {
    throw new Error('Received empty port from backend');
  }
  for (let failed = 0; failed < MAX_ATTEMPTS; ) {
    const ipv4 = `http://127.0.0.1:${port}`;
    if (await isReady(ipv4, ATTEMPT_TIMEOUT_MS)) return { port, baseUrl: ipv4 };
    const ipv6 = `http://[::1]:${port}`;
    if (await isReady(ipv6, ATTEMPT_TIMEOUT_MS)) {
      console.warn('IPv4 Loopback (127.0.0.1) failed. Falling back to IPv6 loopback ([::1]).');
      return { port, baseUrl: ipv6 };
    }
    failed += 1;
    console.warn(`Backend not ready yet on port ${port}. Retrying... (${failed}/${MAX_ATTEMPTS})`);
    if (failed < MAX_ATTEMPTS) await sleep(RETRY_PAUSE_MS);
  }
  throw new Error(`Backend did not become ready on port ${port} after ${MAX_ATTEMPTS} attempts`);
}
