import axios, { AxiosError } from 'axios';

export const SERVER_STARTING = 'Please wait server is starting';

// The backend client of every page. It has no base URL until AppRoot has found the backend;
// until then relative requests reach the pages' own origin, which answers unknown paths with
// the entry page. The filter below turns that answer into a failure without a status, so
// callers that retry on "no status" keep retrying until the backend is known.
export const apiClient = axios.create({
  headers: { 'Content-Type': 'application/json' },
});

export function isEntryPageAnswer(data) {
  return typeof data === 'string' && data.trim().toLowerCase().startsWith('<!doctype html>');
}

apiClient.interceptors.response.use((response) => {
  if (isEntryPageAnswer(response.data)) {
    return Promise.reject(new AxiosError(SERVER_STARTING, undefined, response.config, response.request));
  }
  return response;
});

export function setBackendBaseUrl(baseUrl) {
  apiClient.defaults.baseURL = baseUrl;
  axios.defaults.baseURL = baseUrl;
}
