import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { addAccount } from '../../api/accounts.js';
import { getActiveProduct } from '../../lib/products.js';
import { useBackup } from '../../state/BackupContext.jsx';
import {
  accountBody,
  classifyAddAnswer,
  DEFAULT_PORT,
  prefillFor,
  requestFailureText,
} from '../../features/accounts/accountRules.js';
import SingleAccountForm, { HelpBox } from '../../features/accounts/SingleAccountForm.jsx';
import BatchPanel from '../../features/batch/BatchPanel.jsx';
import { newRow } from '../../features/batch/batchRules.js';
import './AddAccountPage.css';

export const SUCCESS_DELAY_MS = 1500;
const emptyForm = () => ({ email: '', appPassword: '', imapServer: '', imapPort: DEFAULT_PORT });

// One add per click, in both modes: from the first click until a refusal comes back or the
// dashboard takes over, the form stays locked. The form empties on success, but a filler (or
// the user) can put the account back during the notice, and a second send would turn the
// notice into "already present".
function useOneSend(navigate, setUiDisabled) {
  const inFlight = useRef(false);
  const [leaving, setLeaving] = useState(false);
  const begin = () => {
    if (inFlight.current) return false;
    inFlight.current = true;
    setUiDisabled(true);
    return true;
  };
  const finish = (added) => {
    if (!added) {
      inFlight.current = false;
      setUiDisabled(false);
      return;
    }
    setLeaving(true);
    setTimeout(() => {
      setUiDisabled(false);
      navigate('/dashboard');
    }, SUCCESS_DELAY_MS);
  };
  return { leaving, begin, finish };
}

export default function AddAccountPage() {
  const { setBackupAlert, setUiDisabled } = useBackup();
  const location = useLocation();
  const navigate = useNavigate();

  const [mode, setMode] = useState('single');
  const [form, setForm] = useState(emptyForm);
  const [submitting, setSubmitting] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [showHelp, setShowHelp] = useState(false);
  const [rows, setRows] = useState([]);
  const [editable, setEditable] = useState(false);
  const send = useOneSend(navigate, setUiDisabled);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setField = (field, value) => setForm((current) => ({ ...current, [field]: value }));
  const applyServer = (host, port) => setForm((current) => ({ ...current, imapServer: host, imapPort: port }));

  useEffect(() => {
    const fill = prefillFor(location.state?.provider);
    if (fill) applyServer(fill.imapServer, fill.imapPort);
  }, [location.state]);

  const switchMode = (next) => {
    if (next === mode) return;
    if (next === 'single') {
      setRows([]);
      setEditable(false);
      setForm(emptyForm());
    } else {
      setShowHelp(false);
      if (rows.length === 0) {
        setRows([newRow()]);
        setEditable(true);
      }
    }
    setMode(next);
  };

  const submitSingle = async (event) => {
    event.preventDefault();
    if (!send.begin()) return;
    setSubmitting(true);
    let added = false;
    try {
      const response = await addAccount(accountBody(form));
      const result = classifyAddAnswer(response.data);
      setBackupAlert({ type: result.type, text: result.text });
      if (result.kind === 'added') {
        added = true;
        if (mounted.current) setForm(emptyForm());
      }
    } catch (err) {
      setBackupAlert({ type: 'error', text: requestFailureText(err, 'add') });
    } finally {
      if (mounted.current) setSubmitting(false);
      send.finish(added);
    }
  };

  const single = mode === 'single';
  const locked = submitting || send.leaving;
  return (
    <div className="add-account-page">
      <div className="page-header">
        <h1 className="page-title">Add {getActiveProduct().provider} Account</h1>
        <p className="page-subtitle">Choose a mode to add your accounts.</p>
      </div>
      <div className="add-account-columns">
      <div className={single ? 'add-account-main' : 'add-account-main is-wide'}>
        <div role="radiogroup" className={locked ? 'add-account-modes is-faded' : 'add-account-modes'}>
          {[
            ['single', 'Single Mode'],
            ['batch', 'Batch Mode'],
          ].map(([value, label]) => (
            <label key={value} className="add-account-mode">
              <input type="radio" name="accountMode" value={value} checked={mode === value} onChange={() => switchMode(value)} />
              {label}
            </label>
          ))}
        </div>
        <div className="card">
          {single ? (
            <SingleAccountForm
              form={form}
              setField={setField}
              applyServer={applyServer}
              submitting={submitting}
              locked={locked}
              showPassword={showPassword}
              setShowPassword={setShowPassword}
              showHelp={showHelp}
              setShowHelp={setShowHelp}
              onSubmit={submitSingle}
            />
          ) : (
            <BatchPanel
              rows={rows}
              setRows={setRows}
              editable={editable}
              setEditable={setEditable}
              submitting={submitting}
              setSubmitting={setSubmitting}
              locked={locked}
              send={send}
              mounted={mounted}
            />
          )}
        </div>
      </div>
      {single && showHelp && <HelpBox onPick={(row) => applyServer(row.host, row.port)} />}
      </div>
    </div>
  );
}
