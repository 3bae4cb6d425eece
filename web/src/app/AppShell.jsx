import { useEffect } from 'react';
import { useLocation } from 'react-router';
import { useBackup } from '../state/BackupContext.jsx';
import { invoke } from '../lib/shell.js';
import NavSidebar from '../components/NavSidebar.jsx';
import AboutModal from '../components/AboutModal.jsx';
import Toast from '../components/Toast.jsx';
import AppRoutes from './AppRoutes.jsx';

function useLogFolderKey() {
  useEffect(() => {
    const onKeyDown = (event) => {
      if (event.ctrlKey && event.shiftKey && (event.key ?? '').toLowerCase() === 'l') {
        invoke('open_logs').catch((err) => console.error('Failed to open logs:', err));
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}

export default function AppShell() {
  const { pathname } = useLocation();
  const { globalBackupAlert, setBackupAlert } = useBackup();
  useLogFolderKey();

  const isWelcome = pathname === '/';
  const isExit = pathname === '/exit-dialog';
  const framed = !isWelcome && !isExit;
  const classes = ['app-container', isWelcome && 'welcome-mode', isExit && 'exit-dialog-mode']
    .filter(Boolean)
    .join(' ');

  return (
    <div className={classes}>
      {framed && <NavSidebar />}
      <main className="main-content">
        {framed && (
          <img className="frame-logo" src="/applogo/norlumeblue.png" alt="Norlume Logo" />
        )}
        <AppRoutes />
      </main>
      {globalBackupAlert && !isExit && (
        <Toast alert={globalBackupAlert} onClose={() => setBackupAlert(null)} />
      )}
      {!isExit && <AboutModal />}
    </div>
  );
}
