import { useEffect, useRef } from 'react';
import { Link } from 'react-router';
import { BadgeLogo, EyeIcon, EyeOffIcon } from '../../components/icons.jsx';
import { imapPresets, imapServerHelp, presetTooltip } from './accountRules.js';
import './accounts.css';

function PresetButton({ preset, active, onPick }) {
  return (
    <button
      type="button"
      title={presetTooltip(preset)}
      aria-label={preset.name}
      className={active ? 'account-preset is-active' : 'account-preset'}
      onClick={() => onPick(preset)}
    >
      {preset.badge ? <BadgeLogo {...preset.badge} /> : <img src={preset.logo} alt="" width={32} height={32} />}
    </button>
  );
}

export function HelpBox({ onPick }) {
  return (
    <div className="imap-help-box">
      <div className="imap-help-title">💡 IMAP Server Details</div>
      <table className="imap-help-table">
        <thead>
          <tr>
            <th>Provider</th>
            <th>Server</th>
            <th>Port</th>
          </tr>
        </thead>
        <tbody>
          {imapServerHelp.map((row) => (
            <tr key={row.provider} onClick={() => onPick(row)}>
              <td>{row.provider}</td>
              <td className="imap-help-host">{row.host}</td>
              <td>{row.port}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export default function SingleAccountForm({
  form,
  setField,
  applyServer,
  submitting,
  locked,
  showPassword,
  setShowPassword,
  showHelp,
  setShowHelp,
  onSubmit,
}) {
  const emailRef = useRef(null);
  useEffect(() => {
    emailRef.current?.focus();
  }, []);

  return (
    <div>
      <div className={locked ? 'account-presets form-loading' : 'account-presets'}>
        {imapPresets.map((preset) => (
          <PresetButton
            key={preset.name}
            preset={preset}
            active={form.imapServer === preset.host}
            onPick={(p) => applyServer(p.host, p.port)}
          />
        ))}
      </div>
      <form onSubmit={onSubmit} className={locked ? 'form-loading' : undefined}>
        <div className="form-group">
          <label className="form-label" htmlFor="acc-email">Email Address</label>
          <input
            id="acc-email"
            ref={emailRef}
            type="email"
            className="form-input"
            required
            placeholder="name@example.com"
            value={form.email}
            onChange={(e) => setField('email', e.target.value)}
          />
        </div>
        <div className="form-group">
          <label className="form-label" htmlFor="acc-server">IMAP Server</label>
          <div className="account-server">
            <input
              id="acc-server"
              type="text"
              className="form-input"
              required
              placeholder="imap.example.com"
              value={form.imapServer}
              onChange={(e) => setField('imapServer', e.target.value)}
            />
            <button
              type="button"
              aria-label="IMAP server help"
              className={showHelp ? 'account-help-toggle is-active' : 'account-help-toggle'}
              onClick={() => setShowHelp((v) => !v)}
            >
              ?
            </button>
          </div>
        </div>
        <div className="form-group">
          <label className="form-label" htmlFor="acc-port">IMAP Port</label>
          <input
            id="acc-port"
            type="number"
            className="form-input"
            required
            value={form.imapPort}
            onChange={(e) => setField('imapPort', e.target.value)}
          />
        </div>
        <div className="form-group">
          <label className="form-label" htmlFor="acc-password">App Password</label>
          <div className="account-password">
            <input
              id="acc-password"
              type={showPassword ? 'text' : 'password'}
              className="form-input account-password-input"
              required
              placeholder="xxxx xxxx xxxx xxxx"
              autoComplete="current-password"
              value={form.appPassword}
              onChange={(e) => setField('appPassword', e.target.value)}
            />
            <button
              type="button"
              title={showPassword ? 'Hide Password' : 'Show Password'}
              className="account-reveal"
              onClick={() => setShowPassword((v) => !v)}
            >
              {showPassword ? <EyeOffIcon /> : <EyeIcon />}
            </button>
          </div>
        </div>
        <div className="account-form-actions">
          <Link to="/dashboard" className="btn btn-danger">
            Cancel
          </Link>
          <button type="submit" className="btn btn-primary" disabled={locked}>
            {submitting ? 'Verifying…' : 'Add Account'}
          </button>
        </div>
      </form>
    </div>
  );
}
