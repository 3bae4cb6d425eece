import { useEffect, useState } from 'react';
import { HashRouter } from 'react-router';
import { BackupProvider } from '../state/BackupContext.jsx';
import { setBackendBaseUrl } from '../lib/apiClient.js';
import { discoverBackend, PORT_COMMAND } from '../lib/discovery.js';
import AppShell from './AppShell.jsx';

// Once per page load, even when strict mode mounts the root twice.
let discoveryStarted = false;

async function runDiscovery(onReady) {
  try {
    const { port, baseUrl } = await discoverBackend();
    setBackendBaseUrl(baseUrl);
    console.group('🚀 Norlume Backend Diagnostic');
    console.log('%cSystem Status:', 'font-weight: bold; color: #2563eb;', 'Connected');
    console.table({
      'Backend Port': port,
      'Base URL': baseUrl,
      Environment: 'Production',
      Source: PORT_COMMAND,
    });
    console.groupEnd();
    onReady();
  } catch (err) {
    console.group('%c❌ Backend Connection Failed', 'color: #ef4444; font-weight: bold;');
    console.error('Error Details:', err);
    console.log('Troubleshooting: Ensure the Java backend is not blocked by a firewall.');
    console.groupEnd();
  }
}

export default function AppRoot() {
  const [isExternalReady, setIsExternalReady] = useState(false);

  useEffect(() => {
    if (discoveryStarted) return;
    discoveryStarted = true;
    runDiscovery(() => setIsExternalReady(true));
  }, []);

  return (
    <HashRouter>
      <BackupProvider isExternalReady={isExternalReady}>
        <AppShell />
      </BackupProvider>
    </HashRouter>
  );
}
