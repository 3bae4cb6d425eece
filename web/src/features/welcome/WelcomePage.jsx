import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { connectedIcon, helpIcon } from 'virtual:welcome-icons';
import { useBackup } from '../../state/BackupContext.jsx';
import { getActiveProduct, makerContact } from '../../lib/products.js';
import { invoke } from '../../lib/shell.js';
import { welcomeProviders, MINI_TILE_COUNT } from './providers.js';
import { useAccountProbe } from './useAccountProbe.js';
import './welcome.css';

const PREREQUISITES = [
  'Enter valid credentials for your email account including Email ID, Password, Host, and Port.',
  'Make a third-party app password if Two-Step Verification is enabled.',
  "Learn how to add accounts if your IMAP Account doesn't create app passwords.",
  'For more details, visit our Help Center.',
];

const STEPS = [
  {
    title: 'Connect Your Account',
    text: 'You need to safely sign in to your email account with the help of IMAP credentials to begin the backup process.',
  },
  {
    title: 'Select What to Back Up',
    text: 'Choose particular folders and emails, and apply filters to back up the data you require.',
  },
  { title: 'Select Format and Destination', text: 'Choose the file format and where you want to save your backup.' },
  { title: 'Start Your Backup', text: 'Begin the process and let Norlume safely back up data.' },
];

// Outside pages open in the user's browser; a failure shows nothing.
function openExternal(url) {
  invoke('plugin:shell|open', { path: url }).catch(() => {});
}

function EnvelopeCheckIcon() {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M21 12V6a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h8" />
      <path d="m3 7 9 6 9-6" />
      <path d="m16 19 2 2 4-4" />
    </svg>
  );
}

function GearIcon() {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z" />
    </svg>
  );
}

// Closes each menu when a mouse button goes down outside its button and panel. Closing a
// closed menu changes nothing, so the listener needs no knowledge of which menu is open.
function useOutsidePress(menus) {
  const latest = useRef(menus);
  latest.current = menus;
  useEffect(() => {
    const onMouseDown = (event) => {
      for (const { ref, close } of latest.current) {
        if (ref.current && !ref.current.contains(event.target)) close();
      }
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, []);
}

function ProviderMenu({ label, onChoose }) {
  return (
    <div className="nav-dropdown-menu" role="menu" aria-label={label}>
      {welcomeProviders.map((tile) => (
        <button key={tile.name} type="button" className="nav-dropdown-item" onClick={() => onChoose(tile)}>
          <img src={tile.icon} alt={tile.name} />
          <span>{tile.name}</span>
        </button>
      ))}
    </div>
  );
}

function HelpMenu({ onHome, onAbout, onContact }) {
  const items = [
    { label: 'Home', icon: '/help/home.png', action: onHome },
    { label: 'About us', icon: '/help/about.png', action: onAbout },
    { label: 'Contact us', icon: '/help/contact.png', action: onContact },
  ];
  return (
    <div className="nav-dropdown-menu help-menu" role="menu" aria-label="Help">
      {items.map((item) => (
        <button key={item.label} type="button" className="nav-dropdown-item" onClick={item.action}>
          <img src={item.icon} alt="" />
          <span>{item.label}</span>
        </button>
      ))}
    </div>
  );
}

function ProviderSlider() {
  const pills = [...welcomeProviders, ...welcomeProviders];
  return (
    <div className="provider-slider">
      <div className="slider-track">
        {pills.map((tile, index) => (
          <div key={`${tile.name}-${index}`} className="provider-pill" aria-hidden={index >= welcomeProviders.length}>
            <img src={tile.icon} alt={tile.name} />
            <span>{tile.provider}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export default function WelcomePage() {
  const navigate = useNavigate();
  const { setShowAboutModal } = useBackup();
  const product = getActiveProduct();
  const accountsExist = useAccountProbe();

  const [providerMenuOpen, setProviderMenuOpen] = useState(false);
  const [helpMenuOpen, setHelpMenuOpen] = useState(false);
  const providerRef = useRef(null);
  const helpRef = useRef(null);
  useOutsidePress([
    { ref: providerRef, close: () => setProviderMenuOpen(false) },
    { ref: helpRef, close: () => setHelpMenuOpen(false) },
  ]);

  const toolName = `${product.provider} Backup Tool`;
  const connectWith = (tile) => navigate('/add-account', { state: { provider: tile.provider } });
  const fromHelp = (action) => () => {
    setHelpMenuOpen(false);
    action();
  };

  return (
    <div className="welcome-page">
      <nav className="welcome-nav">
        <img className="app-logo" src="/applogo/norlumeblue.png" alt="Norlume" />
        <div className="nav-right">
          <div className="nav-dropdown" ref={providerRef}>
            <button
              type="button"
              className={`nav-link dropdown-toggle${providerMenuOpen ? ' active' : ''}`}
              onClick={() => setProviderMenuOpen((open) => !open)}
            >
              {toolName} <span className="arrow">▼</span>
            </button>
            {providerMenuOpen && <ProviderMenu label={toolName} onChoose={connectWith} />}
          </div>
          <div className="nav-dropdown" ref={helpRef}>
            <button
              type="button"
              className={`nav-link dropdown-toggle${helpMenuOpen ? ' active' : ''}`}
              onClick={() => setHelpMenuOpen((open) => !open)}
            >
              Help <span className="arrow">▼</span>
            </button>
            {helpMenuOpen && (
              <HelpMenu
                onHome={fromHelp(() => openExternal(product.homePageUrl))}
                onAbout={fromHelp(() => setShowAboutModal(true))}
                onContact={fromHelp(() => openExternal(makerContact.contactPageUrl))}
              />
            )}
          </div>
        </div>
      </nav>

      <div className="welcome-container">
        <section className="hero-section">
          <h1 className="main-title">Welcome to {toolName}</h1>
          <p className="main-subtitle">Backup and export your emails to various file formats with ease.</p>
        </section>

        <ProviderSlider />

        <div className="welcome-grid">
          <div className="card connect-card">
            <div className="card-header">
              <div className="header-icon blue-bg">
                <img src={connectedIcon} alt="Connected" />
              </div>
              <div>
                <h2 className="card-title">Connect Your Account</h2>
                <p className="card-desc">Select your email provider to connect and back up your emails securely.</p>
              </div>
            </div>
            <div className="provider-selection">
              {welcomeProviders.slice(0, MINI_TILE_COUNT).map((tile, index) => (
                <button
                  key={tile.name}
                  type="button"
                  className={index === MINI_TILE_COUNT - 1 ? 'provider-mini-pill extra-provider' : 'provider-mini-pill'}
                  title={tile.provider}
                  onClick={() => connectWith(tile)}
                >
                  <img src={tile.icon} alt={tile.name} />
                  <span>{tile.provider}</span>
                </button>
              ))}
            </div>
            <div className="card-actions">
              {accountsExist && (
                <button type="button" className="secondary-action-btn" onClick={() => navigate('/dashboard')}>
                  Connected Account
                </button>
              )}
              <button type="button" className="primary-action-btn" onClick={() => navigate('/add-account')}>
                Connect
              </button>
            </div>
          </div>

          <div className="bottom-cards-row">
            <div className="card info-card">
              <div className="card-header-small">
                <span className="header-icon-small blue-text">
                  <EnvelopeCheckIcon />
                </span>
                <h3 className="card-title-small">Prerequisites</h3>
              </div>
              <ul className="info-list">
                {PREREQUISITES.map((line) => (
                  <li key={line}>{line}</li>
                ))}
              </ul>
            </div>

            <div className="card steps-card">
              <div className="card-header-small">
                <span className="header-icon-small blue-text">
                  <GearIcon />
                </span>
                <h3 className="card-title-small">Backup Your Data in 4 Simple Steps</h3>
              </div>
              <div className="step-list-compact">
                {STEPS.map((step, index) => (
                  <div key={step.title} className="step-item-mini">
                    <span className="step-number">{index + 1}</span>
                    <div className="step-content">
                      <strong>{step.title}</strong>
                      <p>{step.text}</p>
                    </div>
                  </div>
                ))}
              </div>
            </div>

            <div className="card help-card">
              <div className="card-header-small">
                <div className="header-icon blue-bg">
                  <img src={helpIcon} alt="Help" />
                </div>
                <h3 className="card-title-small">Need Help?</h3>
              </div>
              <div className="illustration-box">
                <img className="support-img" src="/support_agent.png" alt="Support Agent" />
              </div>
              <p className="help-text">
                Explore guides, FAQs, and support in our Help Center. Chat live with us for quick help.
              </p>
              <button type="button" className="primary-action-btn help-btn" onClick={() => openExternal(product.homePageUrl)}>
                Visit Help Center
              </button>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
