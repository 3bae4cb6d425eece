import { useEffect, useRef } from 'react';
import { Link } from 'react-router';
import { BadgeLogo, EyeIcon, EyeOffIcon } from '../../components/icons.jsx';
import { imapPresets, imapServerHelp, presetTooltip } from './accountRules.js';

const LOADING = { opacity: 0.5, pointerEvents: 'none', transition: 'opacity .3s ease' };

function PresetButton({ preset, active, onPick }) {
  return (
    <button
      type="button"
      title={presetTooltip(preset)}
      aria-label={preset.name}
      onClick={() => onPick(preset)}
      style={{
        flexShrink: 0,
        width: 52,
        height: 48,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        borderRadius: 10,
        cursor: 'pointer',
        background: active ? '#eff6ff' : '#f8fafc',
        border: `2px solid ${active ? 'var(--primary)' : '#e2e8f0'}`,
      }}
    >
      {preset.badge ? <BadgeLogo {...preset.badge} /> : <img src={preset.logo} alt="" width={32} height={32} />}
    </button>
  );
}

export function HelpBox({ onPick }) {
  return (
    <div
      className="imap-help-box"
      style={{
        flex: '0 1 420px',
        alignSelf: 'flex-start',
        maxWidth: 'calc(100vw - 532px)',
        background: '#fffef0',
        border: '1px solid #e9d97b',
        borderRadius: 12,
        boxShadow: '0 10px 25px -5px rgba(0,0,0,.1)',
        padding: 16,
      }}
    >
      <div style={{ fontWeight: 700, marginBottom: 10 }}>💡 IMAP Server Details</div>
      <table style={{ width: '100%', borderCollapse: 'collapse', fontSize: 13 }}>
        <thead>
          <tr style={{ background: '#fef9c3', textAlign: 'left' }}>
            <th style={{ padding: '6px 8px' }}>Provider</th>
            <th style={{ padding: '6px 8px' }}>Server</th>
            <th style={{ padding: '6px 8px' }}>Port</th>
          </tr>
        </thead>
        <tbody>
          {imapServerHelp.map((row, i) => (
            <tr
              key={row.provider}
              onClick={() => onPick(row)}
              style={{ cursor: 'pointer', background: i % 2 === 0 ? '#fff' : '#fefce8' }}
            >
              <td style={{ padding: '6px 8px' }}>{row.provider}</td>
              <td style={{ padding: '6px 8px', color: '#2563eb' }}>{row.host}</td>
              <td style={{ padding: '6px 8px' }}>{row.port}</td>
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
      <div
        style={{
          display: 'flex',
          justifyContent: 'center',
          gap: 8,
          overflowX: 'auto',
          paddingBottom: 4,
          marginBottom: 16,
          ...(locked ? LOADING : {}),
        }}
      >
        {imapPresets.map((preset) => (
          <PresetButton
            key={preset.name}
            preset={preset}
            active={form.imapServer === preset.host}
            onPick={(p) => applyServer(p.host, p.port)}
          />
        ))}
      </div>
      <form onSubmit={onSubmit} style={locked ? LOADING : undefined}>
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
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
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
              onClick={() => setShowHelp((v) => !v)}
              style={{
                width: 36,
                height: 36,
                flexShrink: 0,
                borderRadius: 8,
                cursor: 'pointer',
                fontWeight: 700,
                border: `1px solid ${showHelp ? '#3b82f6' : 'var(--border-color)'}`,
                background: showHelp ? '#eff6ff' : '#fff',
                color: showHelp ? '#2563eb' : '#64748b',
              }}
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
          <div style={{ position: 'relative' }}>
            <input
              id="acc-password"
              type={showPassword ? 'text' : 'password'}
              className="form-input"
              required
              placeholder="xxxx xxxx xxxx xxxx"
              autoComplete="current-password"
              style={{ paddingRight: 40 }}
              value={form.appPassword}
              onChange={(e) => setField('appPassword', e.target.value)}
            />
            <button
              type="button"
              title={showPassword ? 'Hide Password' : 'Show Password'}
              onClick={() => setShowPassword((v) => !v)}
              style={{
                position: 'absolute',
                right: 8,
                top: '50%',
                transform: 'translateY(-50%)',
                background: 'none',
                border: 'none',
                cursor: 'pointer',
                color: '#64748b',
                display: 'flex',
              }}
            >
              {showPassword ? <EyeOffIcon /> : <EyeIcon />}
            </button>
          </div>
        </div>
        <div style={{ display: 'flex', gap: 12 }}>
          <Link to="/dashboard" className="btn btn-danger" style={{ flex: 1 }}>
            Cancel
          </Link>
          <button type="submit" className="btn btn-primary" style={{ flex: 1 }} disabled={locked}>
            {submitting ? 'Verifying…' : 'Add Account'}
          </button>
        </div>
      </form>
    </div>
  );
}
