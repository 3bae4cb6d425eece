import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installGuards } from './lib/guards.js';
import { forwardConsoleToShell } from './lib/consoleForward.js';
// The shared sheet first: the features' own sheets, loaded with their components, follow it.
import './styles/index.css';
import AppRoot from './app/AppRoot.jsx';

installGuards(document);
forwardConsoleToShell();

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
