import { useEffect, useRef, useState } from 'react';
import { listFolders } from '../../api/folders.js';
import { FolderTree } from './FolderTree.jsx';
import { FALLBACK_TREE, selectionSummary } from './folderRules.js';
import './dashboard.css';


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
      <div className="folder-panel-loading">
        <span className="spinner spinner-muted" />
        <span>Fetching folders...</span>
      </div>
    );
  }

  return (
    <div className="folder-panel">
      <div className="folder-panel-scroll">
        <FolderTree
          folders={tree ?? []}
          selectedFolders={selectedFolders}
          onToggleSelection={onToggleSelection}
          disabled={Boolean(activeBackup)}
        />
      </div>
      <div className="folder-panel-summary">
        Selected: <strong>{selectionSummary(tree ?? [], selectedFolders)}</strong>
      </div>
    </div>
  );
}
