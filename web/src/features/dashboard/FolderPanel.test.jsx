import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import AccountFolderPanel from './AccountFolderPanel.jsx';
import { FolderTreeNode } from './FolderTree.jsx';
import { flush, holdRequests } from '../../lib/testing/heldRequests.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let container;
let root;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const render = (element) => act(() => root.render(element));
const text = () => container.textContent;

describe('FolderTreeNode', () => {
  const cases = [
    ['selectable leaf', { name: 'INBOX', fullName: 'INBOX' }, true],
    ['unselectable leaf', { name: 'X', fullName: 'X', selectable: false }, false],
    ['unselectable parent', { name: '[Gmail]', fullName: '[Gmail]', selectable: false, children: [{ name: 'A', fullName: '[Gmail]/A' }] }, true],
  ];
  it.each(cases)('%s: box shown = %s', (_name, node, hasBox) => {
    render(<FolderTreeNode node={node} selectedFolders={[]} onToggleSelection={() => {}} disabled={false} />);
    expect(Boolean(container.querySelector('input[type=checkbox]'))).toBe(hasBox);
    expect(Boolean(container.querySelector('.folder-checkbox-placeholder'))).toBe(!hasBox);
  });

  it('the row opens and closes, the box toggles the folder with its descendants in pre-order', () => {
    const onToggle = vi.fn();
    const node = {
      name: 'Work',
      fullName: 'Work',
      messageCount: 0,
      children: [{ name: 'A', fullName: 'Work/A', children: [{ name: 'B', fullName: 'Work/A/B' }] }, { name: 'C', fullName: 'Work/C' }],
    };
    render(<FolderTreeNode node={node} selectedFolders={['Work']} onToggleSelection={onToggle} disabled={false} />);
    const box = container.querySelector('input');
    act(() => box.click());
    expect(onToggle).toHaveBeenCalledWith('Work', ['Work/A', 'Work/A/B', 'Work/C']);
    expect(container.querySelectorAll('.folder-row')).toHaveLength(1);
    expect(container.querySelector('.folder-row').className).toBe('folder-row selected');
    act(() => container.querySelector('.folder-row').click());
    expect(container.querySelectorAll('.folder-row')).toHaveLength(3);
    expect(container.querySelector('.folder-toggle').textContent).toBe('▼');
    expect(container.querySelector('.folder-count')).toBeNull();
  });

  it('a disabled tree ignores the box', () => {
    const onToggle = vi.fn();
    render(<FolderTreeNode node={{ name: 'I', fullName: 'I' }} selectedFolders={[]} onToggleSelection={onToggle} disabled />);
    act(() => container.querySelector('input').click());
    expect(onToggle).not.toHaveBeenCalled();
    expect(container.querySelector('.folder-row').classList.contains('disabled')).toBe(true);
  });
});

describe('AccountFolderPanel loading', () => {
  let requests;
  beforeEach(() => {
    requests = holdRequests();
  });
  afterEach(() => requests.restore());

  // The panel with the shared cache held in a wrapper, so the test can read it and change the
  // active entry the way polling does.
  function Harness({ activeBackup, cacheRef }) {
    const [cache, setCache] = useState({});
    cacheRef.current = cache;
    return (
      <AccountFolderPanel
        acc="a@x.org"
        activeBackup={activeBackup}
        folderCache={cache}
        setFolderCache={setCache}
        selectedFolders={['INBOX']}
        onToggleSelection={() => {}}
      />
    );
  }

  it('only the newest request sets the tree and clears the spinner', async () => {
    const cacheRef = {};
    render(<Harness activeBackup={null} cacheRef={cacheRef} />);
    render(<Harness activeBackup={{ serverStatus: { status: 'RUNNING' } }} cacheRef={cacheRef} />);
    expect(requests.map((r) => r.url)).toEqual(['/api/folders?email=a%40x.org', '/api/folders?email=a%40x.org']);

    await act(async () => {
      requests[0].reply(200, [{ name: 'Old', fullName: 'Old' }]);
      await flush();
    });
    expect(text()).toContain('Fetching folders...');
    expect(cacheRef.current).toEqual({});

    await act(async () => {
      requests[1].reply(200, [{ name: 'INBOX', fullName: 'INBOX', messageCount: 1204 }]);
      await flush();
    });
    expect(text()).toContain('INBOX');
    expect(text()).not.toContain('Old');
    expect(text()).toContain('Selected: 1 folder (1,204 messages)');
    expect(cacheRef.current['a@x.org']).toHaveLength(1);
  });

  it('a failed load shows the fallback Inbox and leaves the cache empty', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const cacheRef = {};
    render(<Harness activeBackup={null} cacheRef={cacheRef} />);
    await act(async () => {
      requests[0].fail();
      await flush();
    });
    expect(container.querySelector('.folder-icon').getAttribute('src')).toBe('/folder/inbox.png');
    expect(container.querySelector('.folder-count')).toBeNull();
    expect(cacheRef.current).toEqual({});
    expect(errors.mock.calls[0][0]).toBe('Failed to fetch folders for a@x.org:');
    errors.mockRestore();
  });

  it('an answer that is not a list leaves the panel as it was', async () => {
    const cacheRef = {};
    render(<Harness activeBackup={null} cacheRef={cacheRef} />);
    await act(async () => {
      requests[0].reply(200, { folders: [] });
      await flush();
    });
    expect(text()).toContain('No folders found.');
    expect(cacheRef.current).toEqual({});
  });
});
