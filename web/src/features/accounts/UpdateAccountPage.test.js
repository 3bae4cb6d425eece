import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush, holdRequests } from '../../lib/testing/heldRequests.js';
import { fetchDetails } from './UpdateAccountPage.jsx';

describe('fetchDetails', () => {
  let requests;
  afterEach(() => {
    requests.restore();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('tries 11 times, 2 s apart, then gives up with the service message', async () => {
    vi.useFakeTimers();
    requests = holdRequests();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = fetchDetails('a+b&c@x.org');
    for (let attempt = 1; attempt <= 11; attempt += 1) {
      await vi.advanceTimersByTimeAsync(0);
      expect(requests).toHaveLength(attempt);
      requests[attempt - 1].fail('Network Error');
      await vi.advanceTimersByTimeAsync(1999);
      expect(requests).toHaveLength(attempt);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(await result).toEqual({
      found: false,
      text: 'Failed to fetch account details. Please check if service is running.',
    });
    expect(requests[0].url).toBe('/api/account-details?email=a%2Bb%26c%40x.org');
    expect(warn.mock.calls.map((c) => c.join(' '))).toEqual(
      Array.from({ length: 11 }, (_, i) => `[UpdateAccountPage] Failed to fetch details (attempt ${i + 1}): Network Error`),
    );
  });

  it.each([
    ['', { found: false, text: 'Account not found.' }],
    [{ email: 'a@x.org', imapPort: 993 }, { found: true, data: { email: 'a@x.org', imapPort: 993 } }],
  ])('answer %j', async (body, expected) => {
    requests = holdRequests();
    const result = fetchDetails('a@x.org');
    await flush();
    requests[0].reply(200, body);
    expect(await result).toEqual(expected);
  });
});
