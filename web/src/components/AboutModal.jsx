import { useEffect } from 'react';
import { useBackup } from '../state/BackupContext.jsx';
import { getActiveProduct, makerContact } from '../lib/products.js';
import './AboutModal.css';

function LinkRow({ label, href, text, external }) {
  return (
    <div className="about-modal-link-row">
      <b>{label}</b>
      <a
        className="about-modal-link"
        href={href}
        {...(external ? { target: '_blank', rel: 'noopener noreferrer' } : {})}
      >
        {text}
      </a>
    </div>
  );
}

function AboutBox({ onClose }) {
  const product = getActiveProduct();

  useEffect(() => {
    const onKeyDown = (event) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [onClose]);

  return (
    <div
      className="about-modal-overlay"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="about-modal-container" role="dialog" aria-label={product.name}>
        <div className="about-modal-header">
          <div className="about-modal-brand">
            <img className="about-modal-icon" src="/app.ico" alt="App Icon" />
            <span className="about-modal-title">{product.name}</span>
          </div>
          <button type="button" className="about-modal-close-x" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="about-modal-content">
          <div className="about-modal-logo-container">
            <img className="about-modal-logo" src="/app.ico" alt="App Logo" />
          </div>
          <h2 className="about-modal-app-title">{product.name} version 1.0.0.1</h2>
          <div className="about-modal-links-container">
            <LinkRow label="Sales :- " href={`mailto:${makerContact.salesEmail}`} text={makerContact.salesEmail} />
            <LinkRow
              label="Support :- "
              href={`mailto:${makerContact.supportEmail}`}
              text={makerContact.supportEmail}
            />
            <LinkRow
              label="Contact :- "
              href={makerContact.contactPageUrl}
              text={makerContact.contactPageUrl}
              external
            />
            <LinkRow label="Home :- " href={product.homePageUrl} text={product.homePageUrl} external />
          </div>
          <button type="button" className="about-modal-btn-close" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

export default function AboutModal() {
  const { showAboutModal, setShowAboutModal } = useBackup();
  if (!showAboutModal) return null;
  return <AboutBox onClose={() => setShowAboutModal(false)} />;
}
