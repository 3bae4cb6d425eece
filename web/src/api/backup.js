import { apiClient } from '../lib/apiClient.js';

// A backup's start, cancel and status. The start's endpoint depends on the format, which the
// caller picks.

export const startBackupRequest = (endpoint, body) => apiClient.post(endpoint, body);

export const cancelBackupRequest = (backupId) =>
  apiClient.post(`/api/backup/cancel?backupId=${encodeURIComponent(backupId)}`);

export const getBackupStatus = (backupId) =>
  apiClient.get(`/api/backup/status?backupId=${encodeURIComponent(backupId)}`);
