export const READINESS_TRIES = 16;
export const READINESS_PAUSE_MS = 2000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Asks whether the backend answers, up to 16 times 2 s apart. Resolves true on the first
// answer, false after the last failure or once `stopped()` says the page has gone.
export async function waitForBackend(ask, stopped = () => false) {
  for (let attempt = 1; attempt <= READINESS_TRIES; attempt += 1) {
    if (stopped()) return false;
    try {
      await ask();
      return !stopped();
    } catch {
      if (attempt < READINESS_TRIES) await sleep(READINESS_PAUSE_MS);
    }
  }
  return false;
}
