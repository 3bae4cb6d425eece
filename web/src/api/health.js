import { apiClient } from '../lib/apiClient.js';
import { READINESS_PATH } from '../lib/discovery.js';

export const checkHealth = () => apiClient.get(READINESS_PATH);
