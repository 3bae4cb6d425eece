import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, test } from 'vitest';
import { BackupProvider, useBackup } from '../state/BackupContext.jsx';
import NavSidebar from './NavSidebar.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root;
let container;
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function renderSidebar(path) {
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
          <NavSidebar />
        </BackupProvider>
      </MemoryRouter>,
    ),
  );
  const links = () =>
    [...container.querySelectorAll('.sidebar-link')].map((a) => ({
      label: a.textContent,
      href: a.getAttribute('href'),
      active: a.classList.contains('active'),
    }));
  return { store, links, sidebar: () => container.querySelector('.sidebar') };
}

describe('NavSidebar', () => {
  test.each([
    ['/dashboard', 'Dashboard'],
    ['/add-account', 'Add Account'],
    ['/backup', 'Summary'],
    ['/update-account', null],
    ['/dashboard/extra', null],
  ])('on %s the active entry is %s', (path, active) => {
    const { links } = renderSidebar(path);
    expect(links().map((l) => l.label)).toEqual(['Home', 'Dashboard', 'Add Account', 'Summary']);
    expect(links().filter((l) => l.active).map((l) => l.label)).toEqual(active ? [active] : []);
    expect(links().map((l) => l.href)).toEqual(['/', '/dashboard', '/add-account', '/backup']);
    expect(container.querySelector('.sidebar-title').textContent).toBe('Norlume Parcelo');
  });

  test.each([
    ['an account form is sent', (s) => s.setUiDisabled(true)],
    ['the start flow runs', (s) => s.setIsStartingBackup(true)],
    ['a backup is active', (s) => s.startBackup({ email: 'ann@example.test', path: '' })],
  ])('is disabled while %s: links go nowhere, no pointer events, dimmed', (_, disable) => {
    const { store, links, sidebar } = renderSidebar('/backup');
    expect(sidebar().style.pointerEvents).toBe('');
    act(() => disable(store.current));
    expect(sidebar().style.pointerEvents).toBe('none');
    expect(new Set(links().map((l) => l.href))).toEqual(new Set(['/backup']));
    expect(links().find((l) => l.active).label).toBe('Summary');
    for (const part of ['.sidebar-header', '.sidebar-nav']) {
      expect(container.querySelector(part).style.opacity).toBe('0.5');
    }
  });
});
