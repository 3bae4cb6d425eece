import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { apiClient } from '../lib/apiClient.js';
import { BackupProvider, useBackup } from '../state/BackupContext.jsx';
import AppShell from './AppShell.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root;
let container;
beforeEach(() => {
  // Pages that ask the backend on mount get no answer here.
  apiClient.defaults.adapter = () => new Promise(() => {});
  window.__nativeBridge = { invoke: () => new Promise(() => {}) };
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__nativeBridge;
});

function renderShell(path) {
  const store = { current: null };
  function Grab() {
    store.current = useBackup();
    return null;
  }
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() =>
    root.render(
      <MemoryRouter initialEntries={[path]}>
        <BackupProvider>
          <Grab />
          <AppShell />
        </BackupProvider>
      </MemoryRouter>,
    ),
  );
  return store;
}

describe('notification area', () => {
  test.each([
    ['success', '✅'],
    ['error', '❌'],
    ['warning', '⚠️'],
    ['info', 'ℹ️'],
    ['other', 'ℹ️'],
  ])('a %s notification shows %s, its text and a close button that clears it', (type, icon) => {
    const store = renderShell('/');
    act(() => store.current.setBackupAlert({ type, text: 'Saved 3 messages', persist: true }));
    const toast = container.querySelector('.toast-container > .toast');
    expect(toast.className).toBe(`toast toast-${type}`);
    expect(toast.querySelector('.toast-icon').textContent).toBe(icon);
    expect(toast.querySelector('.toast-content > .toast-message').textContent).toBe('Saved 3 messages');
    const close = toast.querySelector('button.toast-close');
    expect(close.textContent).toBe('✕');
    act(() => close.click());
    expect(store.current.globalBackupAlert).toBeNull();
    expect(container.querySelector('.toast-container')).toBeNull();
  });

  test('the exit page shows no notification and no About box', () => {
    const store = renderShell('/exit-dialog');
    act(() => {
      store.current.setBackupAlert({ type: 'info', text: 'hidden', persist: true });
      store.current.setShowAboutModal(true);
    });
    expect(container.querySelector('.toast-container')).toBeNull();
    expect(container.querySelector('.about-modal-overlay')).toBeNull();
    expect(container.querySelector('.exit-dialog-container')).not.toBeNull();
  });
});
