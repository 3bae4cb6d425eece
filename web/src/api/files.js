import { apiClient } from '../lib/apiClient.js';

// The backend's own folder picker and file manager, for when the shell's are not there.

export const browseFolder = () => apiClient.get('/api/browse');

// The path goes as given: callers decide whether it needs the long-path form first.
export const openFolderRequest = (path) => apiClient.get(`/api/open-folder?path=${encodeURIComponent(path)}`);
