import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installGuards } from './lib/guards.js';
import { forwardConsoleToShell } from './lib/consoleForward.js';
import AppRoot from './app/AppRoot.jsx';
import './styles/index.css';

installGuards(document);
forwardConsoleToShell();

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
