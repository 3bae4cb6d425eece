import { useEffect, useState } from 'react';
import { listAccounts } from '../../api/accounts.js';

export const PROBE_RETRY_MS = 2000;

// A failure without a status (no backend yet, or the entry page answering in its place) and
// the backend's 500/503 while it starts are worth another try; anything else is final.
export function shouldRetryProbe(err) {
  const status = err?.response?.status;
  return status === undefined || status === 500 || status === 503;
}

// Asks the backend whether it holds accounts, until it gets an answer. Leaving the page
// cancels a pending retry and drops a late answer.
export function useAccountProbe() {
  const [accountsExist, setAccountsExist] = useState(false);

  useEffect(() => {
    let cancelled = false;
    let timer;
    const attempt = async () => {
      try {
        const response = await listAccounts();
        if (cancelled) return;
        if (Array.isArray(response.data) && response.data.length > 0) setAccountsExist(true);
      } catch (err) {
        if (cancelled) return;
        if (shouldRetryProbe(err)) {
          timer = setTimeout(attempt, PROBE_RETRY_MS);
        } else {
          console.error('Failed to fetch accounts:', err);
        }
      }
    };
    attempt();
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, []);

  return accountsExist;
}
