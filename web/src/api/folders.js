import { apiClient } from '../lib/apiClient.js';

// An account's folder tree. A backup asks with its id, so the backend can tie the listing to
// that run.
export function listFolders(email, backupId) {
  const query = `email=${encodeURIComponent(email)}`;
  if (backupId === undefined) return apiClient.get(`/api/folders?${query}`);
  return apiClient.get(`/api/folders?${query}&backupId=${encodeURIComponent(backupId)}`);
}
