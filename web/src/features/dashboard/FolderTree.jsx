import { useState } from 'react';
import { descendantNames, folderIconFor } from './folderRules.js';
import './dashboard.css';

function FolderIcon({ node, hasChildren }) {
  const icon = folderIconFor(node.name);
  if (icon) return <img className="folder-icon" src={icon} alt="" width={18} height={18} />;
  if (hasChildren) {
    return (
      <span className="folder-icon folder-icon-text" aria-hidden="true">
        📁
      </span>
    );
  }
  return <img className="folder-icon" src="/folder/email.png" alt="" width={18} height={18} />;
}

export function FolderTreeNode({ node, selectedFolders, onToggleSelection, disabled }) {
  const [open, setOpen] = useState(false);
  const children = node.children ?? [];
  const hasChildren = children.length > 0;
  const hasBox = node.selectable !== false || hasChildren;
  const ticked = (selectedFolders ?? []).includes(node.fullName);
  const classes = ['folder-row', ticked && 'selected', disabled && 'disabled'].filter(Boolean).join(' ');

  const onBoxChange = () => {
    if (disabled) return;
    onToggleSelection(node.fullName, descendantNames(node));
  };

  return (
    <div className="folder-node">
      <div className={classes} onClick={() => setOpen((v) => !v)}>
        <span className="folder-toggle">{hasChildren ? (open ? '▼' : '▶') : ''}</span>
        {hasBox ? (
          <input
            type="checkbox"
            className="folder-checkbox"
            checked={ticked}
            disabled={disabled}
            onClick={(event) => event.stopPropagation()}
            onChange={onBoxChange}
            aria-label={`Select ${node.name}`}
          />
        ) : (
          <span className="folder-checkbox-placeholder" />
        )}
        <FolderIcon node={node} hasChildren={hasChildren} />
        <span className="folder-name">{node.name}</span>
        {Number(node.messageCount) > 0 && <span className="folder-count">{node.messageCount}</span>}
      </div>
      {open && hasChildren && (
        <div className="folder-children">
          {children.map((child) => (
            <FolderTreeNode
              key={child.fullName}
              node={child}
              selectedFolders={selectedFolders}
              onToggleSelection={onToggleSelection}
              disabled={disabled}
            />
          ))}
        </div>
      )}
    </div>
  );
}

export function FolderTree({ folders, selectedFolders, onToggleSelection, disabled }) {
  if (!folders || folders.length === 0) {
    return <div className="folder-tree-empty">No folders found.</div>;
  }
  return (
    <div className="folder-tree-container">
      {folders.map((node) => (
        <FolderTreeNode
          key={node.fullName}
          node={node}
          selectedFolders={selectedFolders}
          onToggleSelection={onToggleSelection}
          disabled={disabled}
        />
      ))}
    </div>
  );
}

export default FolderTree;
