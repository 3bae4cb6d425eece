import { Link, useLocation } from 'react-router';
import { useBackup } from '../state/BackupContext.jsx';
import { getActiveProduct } from '../lib/products.js';
import './NavSidebar.css';

const ENTRIES = [
  { to: '/', label: 'Home', icon: '/navbar/home (1).png' },
  { to: '/dashboard', label: 'Dashboard', icon: '/navbar/dashboard.png' },
  { to: '/add-account', label: 'Add Account', icon: '/navbar/add-user.png' },
  { to: '/backup', label: 'Summary', icon: '/navbar/history.png' },
];

export default function NavSidebar() {
  const { pathname } = useLocation();
  const { uiDisabled, backupStatus, isStartingBackup } = useBackup();
  const disabled = uiDisabled || backupStatus === 'PROCESSING' || isStartingBackup;
  const fade = { opacity: disabled ? 0.5 : 1, transition: 'opacity 0.3s' };

  return (
    <aside className="sidebar" style={disabled ? { pointerEvents: 'none' } : undefined}>
      <div className="sidebar-header" style={fade}>
        <span className="sidebar-title">{getActiveProduct().name}</span>
      </div>
      <nav className="sidebar-nav" style={fade}>
        {ENTRIES.map((entry) => {
          const active = pathname === entry.to;
          return (
            <Link
              key={entry.to}
              to={disabled ? '#' : entry.to}
              className={active ? 'sidebar-link active' : 'sidebar-link'}
            >
              <span className="sidebar-icon">
                <img src={entry.icon} alt={entry.label} />
              </span>
              <span className="sidebar-text">{entry.label}</span>
            </Link>
          );
        })}
      </nav>
    </aside>
  );
}
