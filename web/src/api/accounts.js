import { apiClient } from '../lib/apiClient.js';

// The account list and the account forms' requests. Each returns the client's promise, so
// callers read `response.data` and the client's errors as they always have.

export const listAccounts = () => apiClient.get('/api/accounts');

export const getAccountDetails = (email) => apiClient.get(`/api/account-details?email=${encodeURIComponent(email)}`);

export const addAccount = (body) => apiClient.post('/api/add-account', body);

export const updateAccount = (body) => apiClient.post('/api/update-account', body);

export const deleteAccount = (email) => apiClient.post('/api/delete-account', { email });
