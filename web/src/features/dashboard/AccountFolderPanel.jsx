import { useEffect, useRef, useState } from 'react';
import { listFolders } from '../../api/folders.js';
import { FolderTree } from './FolderTree.jsx';
import { FALLBACK_TREE, selectionSummary } from './folderRules.js';
import './dashboard.css';

export const MUTED_SPINNER = { borderTopColor: 'var(--text-muted)' };

// One open account's folder tree. Only the newest request of the panel may set its tree and
// loading flag; an answer that outlives the panel still fills the shared cache.
export default function AccountFolderPanel({
  acc,
  activeBackup,
  folderCache,
  setFolderCache,
  selectedFolders,
  onToggleSelection,
}) {
  const cached = folderCache?.[acc];
  const [tree, setTree] = useState(cached ?? null);
  const [loading, setLoading] = useState(false);
  const newestStamp = useRef(null);

  useEffect(() => {
    if (cached) {
      setTree(cached);
      return;
    }
    const stamp = { acc, time: Date.now() };
    newestStamp.current = stamp;
    setLoading(true);
    listFolders(acc)
      .then((response) => {
        if (newestStamp.current !== stamp || !Array.isArray(response.data)) return;
        setTree(response.data);
        setFolderCache((current) => ({ ...current, [acc]: response.data }));
      })
      .catch((err) => {
        console.error(`Failed to fetch folders for ${acc}:`, err);
        if (newestStamp.current === stamp) setTree(FALLBACK_TREE);
      })
      .finally(() => {
        if (newestStamp.current === stamp) setLoading(false);
      });
  }, [acc, activeBackup, cached, setFolderCache]);

  if (loading) {
    return (
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '12px 16px', color: 'var(--text-muted)' }}>
        <span className="spinner" style={MUTED_SPINNER} />
        <span>Fetching folders...</span>
      </div>
    );
  }

  return (
    <div style={{ padding: '8px 16px 12px' }}>
      <div style={{ maxHeight: 400, overflowY: 'auto' }}>
        <FolderTree
          folders={tree ?? []}
          selectedFolders={selectedFolders}
          onToggleSelection={onToggleSelection}
          disabled={Boolean(activeBackup)}
        />
      </div>
      <div style={{ marginTop: 8, fontSize: 13, color: 'var(--text-muted)' }}>
        Selected: <strong style={{ color: 'var(--text-main)' }}>{selectionSummary(tree ?? [], selectedFolders)}</strong>
      </div>
    </div>
  );
}
