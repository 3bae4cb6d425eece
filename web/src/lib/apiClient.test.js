import { AxiosError } from 'axios';
import { afterEach, describe, expect, test } from 'vitest';
import { apiClient, SERVER_STARTING } from './apiClient.js';

// Answers every request with `status` and the raw text `body`, as the browser would hand it
// to axios before its JSON parsing.
function answerWith(status, body) {
  apiClient.defaults.adapter = (config) => {
    const response = { data: body, status, statusText: String(status), headers: {}, config };
    response.data = config.transformResponse.reduce((data, fn) => fn.call(config, data, response.headers, status), body);
    if (status >= 200 && status < 300) return Promise.resolve(response);
    return Promise.reject(new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_RESPONSE', config, null, response));
  };
}

afterEach(() => {
  delete apiClient.defaults.adapter;
});

describe('apiClient response filter', () => {
  test.each([
    ['  \n<!DOCTYPE html><html><body>entry page</body></html>'],
    ['<!doctype html>\n<html lang="en">'],
  ])('a successful entry-page answer %j fails without a status', async (body) => {
    answerWith(200, body);
    const err = await apiClient.get('/api/accounts').catch((e) => e);
    expect(err).toBeInstanceOf(AxiosError);
    expect(err.message).toBe(SERVER_STARTING);
    expect(err.response).toBeUndefined();
    expect(err.status).toBeUndefined();
  });

  test.each([
    [200, '["a@example.test"]', ['a@example.test']],
    [200, 'User added successfully!', 'User added successfully!'],
    [200, '42', 42],
    [200, '<html>not a doctype page</html>', '<html>not a doctype page</html>'],
  ])('a %i answer %j reaches the caller as %j', async (status, body, expected) => {
    answerWith(status, body);
    const response = await apiClient.get('/x');
    expect(response.data).toEqual(expected);
  });

  test('an HTML error page keeps its status', async () => {
    answerWith(502, '<!doctype html><title>Bad gateway</title>');
    const err = await apiClient.get('/x').catch((e) => e);
    expect(err.response.status).toBe(502);
  });

  test('requests carry the JSON content type', () => {
    expect(apiClient.defaults.headers['Content-Type']).toBe('application/json');
    expect(apiClient.defaults.timeout).toBe(0);
  });
});
