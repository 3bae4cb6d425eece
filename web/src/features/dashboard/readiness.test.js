import { afterEach, describe, expect, it, vi } from 'vitest';
import { waitForBackend } from './readiness.js';

describe('waitForBackend', () => {
  afterEach(() => vi.useRealTimers());

  it('gives up quietly after 16 requests, 2 s apart', async () => {
    vi.useFakeTimers();
    const ask = vi.fn(() => Promise.reject(new Error('down')));
    const result = waitForBackend(ask);
    await vi.advanceTimersByTimeAsync(0);
    expect(ask).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(ask).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(ask).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60000);
    expect(ask).toHaveBeenCalledTimes(16);
    expect(await result).toBe(false);
  });

  it('is ready at the first answer and stops asking once the page has gone', async () => {
    vi.useFakeTimers();
    let calls = 0;
    const ready = waitForBackend(() => (++calls < 3 ? Promise.reject(new Error('x')) : Promise.resolve()));
    await vi.advanceTimersByTimeAsync(4000);
    expect(await ready).toBe(true);
    expect(calls).toBe(3);

    let gone = false;
    const ask = vi.fn(() => Promise.reject(new Error('down')));
    const left = waitForBackend(ask, () => gone);
    await vi.advanceTimersByTimeAsync(0);
    gone = true;
    await vi.advanceTimersByTimeAsync(10000);
    expect(await left).toBe(false);
    expect(ask).toHaveBeenCalledTimes(1);
  });
});
