import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router';
import { getAccountDetails, updateAccount } from '../../api/accounts.js';
import { useBackup } from '../../state/BackupContext.jsx';
import { accountBody, classifyUpdateAnswer, DEFAULT_PORT, requestFailureText } from './accountRules.js';
import './accounts.css';

export const DETAIL_ATTEMPTS = 11;
export const DETAIL_PAUSE_MS = 2000;
const SUCCESS_DELAY_MS = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Fetches the account's details, retrying while the backend is not there yet. The attempts
// outlive the page on purpose: leaving stops neither the waits nor the requests.
export async function fetchDetails(email) {
  for (let attempt = 1; attempt <= DETAIL_ATTEMPTS; attempt += 1) {
    try {
      const response = await getAccountDetails(email);
      const data = response.data;
      if (data && typeof data === 'object') return { found: true, data };
      return { found: false, text: 'Account not found.' };
    } catch (err) {
      console.warn(`[UpdateAccountPage] Failed to fetch details (attempt ${attempt}): ${err?.message}`);
      if (attempt < DETAIL_ATTEMPTS) await sleep(DETAIL_PAUSE_MS);
    }
  }
  return { found: false, text: 'Failed to fetch account details. Please check if service is running.' };
}

export default function UpdateAccountPage() {
  const { isBackendReady, setBackupAlert, setUiDisabled } = useBackup();
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const email = params.get('email') ?? '';

  const [form, setForm] = useState({ email, appPassword: '', imapServer: '', imapPort: DEFAULT_PORT });
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!email) navigate('/dashboard');
  }, [email, navigate]);

  useEffect(() => {
    if (!email || !isBackendReady) return;
    setLoading(true);
    fetchDetails(email).then((result) => {
      if (result.found) {
        const d = result.data;
        if (mounted.current) {
          setForm({
            email: d.email ?? '',
            appPassword: d.appPassword ?? '',
            imapServer: d.imapServer ?? '',
            imapPort: d.imapPort ?? DEFAULT_PORT,
          });
        }
      } else {
        setBackupAlert({ type: 'error', text: result.text });
        if (mounted.current) setForm({ email, appPassword: '', imapServer: '', imapPort: DEFAULT_PORT });
      }
      if (mounted.current) setLoading(false);
    });
  }, [email, isBackendReady, setBackupAlert]);

  const setField = (field, value) => setForm((current) => ({ ...current, [field]: value }));

  // One update per save: the second click of a double click can come after the answer, while
  // the success notice shows, so the form stays locked from the first click until a refusal
  // (or the dashboard) ends it.
  const inFlight = useRef(false);
  const save = async (event) => {
    event.preventDefault();
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    setUiDisabled(true);
    let updated = false;
    try {
      const response = await updateAccount(accountBody(form));
      const result = classifyUpdateAnswer(response.data);
      setBackupAlert({ type: result.type, text: result.text });
      if (result.kind === 'updated') {
        updated = true;
        if (mounted.current) setSaved(true);
        setTimeout(() => {
          setUiDisabled(false);
          navigate('/dashboard');
        }, SUCCESS_DELAY_MS);
      }
    } catch (err) {
      setBackupAlert({ type: 'error', text: requestFailureText(err, 'update') });
    } finally {
      if (mounted.current) setSaving(false);
      if (!updated) {
        inFlight.current = false;
        setUiDisabled(false);
      }
    }
  };

  const locked = saving || saved;
  if (!email) return null;
  if (loading) {
    return (
      <div className="account-loading">
        <span className="spinner spinner-muted" />
        <span>Loading account details...</span>
      </div>
    );
  }

  return (
    <div className="update-account-page">
      <div className="page-header">
        <h1 className="page-title">Update Account</h1>
        <p className="page-subtitle">
          Modify settings for <strong>{email}</strong>.
        </p>
      </div>
      <div className="card">
        <form onSubmit={save} className={locked ? 'form-loading' : undefined}>
          <div className="form-group">
            <label className="form-label" htmlFor="upd-email">Email Address</label>
            <input id="upd-email" type="email" className="form-input account-fixed-field" value={form.email} disabled />
          </div>
          <div className="form-group">
            <label className="form-label" htmlFor="upd-server">IMAP Server</label>
            <input id="upd-server" type="text" className="form-input" required value={form.imapServer}
              onChange={(e) => setField('imapServer', e.target.value)} />
          </div>
          <div className="form-group">
            <label className="form-label" htmlFor="upd-port">IMAP Port</label>
            <input id="upd-port" type="number" className="form-input" required value={form.imapPort}
              onChange={(e) => setField('imapPort', e.target.value)} />
          </div>
          <div className="form-group">
            <label className="form-label" htmlFor="upd-password">App Password</label>
            {/* The backend never hands the saved password out: empty keeps it, a new one is verified. */}
            <input id="upd-password" type="password" className="form-input" autoComplete="new-password"
              placeholder="Leave empty to keep the saved password"
              value={form.appPassword} onChange={(e) => setField('appPassword', e.target.value)} />
            <div className="account-field-note">
              Use an <strong>App Password</strong>, not your regular password.
            </div>
          </div>
          <div className="account-form-actions">
            <Link
              to="/dashboard"
              className={locked ? 'btn btn-secondary is-dimmed' : 'btn btn-secondary'}
              onClick={(e) => locked && e.preventDefault()}
            >
              Cancel
            </Link>
            <button type="submit" className="btn btn-primary account-form-main" disabled={locked}>
              {saving ? (
                <>
                  <span className="spinner" /> Verifying…
                </>
              ) : (
                'Update Account'
              )}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
