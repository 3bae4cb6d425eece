import { apiClient } from '../apiClient.js';

// Stands in for the network under apiClient so a test decides when and how each request is
// answered: the one helper for every test that holds requests. Returns the list of pending
// requests; each has url, method, data, reply(status, body) and fail(message or Error).
export function holdRequests() {
  const pending = [];
  const previous = apiClient.defaults.adapter;
  apiClient.defaults.adapter = (config) =>
    new Promise((resolve, reject) => {
      pending.push({
        url: config.url,
        method: config.method,
        data: config.data === undefined ? undefined : JSON.parse(config.data),
        reply: (status, body) => {
          const data = typeof body === 'string' ? body : JSON.stringify(body);
          const response = { status, statusText: String(status), headers: {}, config, data, request: {} };
          if (status >= 200 && status < 300) resolve(response);
          else reject(Object.assign(new Error(`Request failed with status code ${status}`), { response, config }));
        },
        fail: (reason = 'Network Error') =>
          reject(Object.assign(reason instanceof Error ? reason : new Error(reason), { config })),
      });
    });
  pending.restore = () => {
    apiClient.defaults.adapter = previous;
  };
  return pending;
}

// Lets queued promise callbacks run.
export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
