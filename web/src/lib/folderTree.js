// Walks the backend's folder tree: a list of top-level nodes, each with its fullName and its
// sub-folders under children. The dashboard's selection rules and the backup's start both
// read trees this way.
export function eachNode(tree, visit) {
  for (const node of tree ?? []) {
    visit(node);
    eachNode(node.children, visit);
  }
}

// Every fullName in pre-order: a node before its sub-folders, siblings in list order.
export function collectFullNames(tree) {
  const names = [];
  eachNode(tree, (node) => names.push(node.fullName));
  return names;
}
