import { describe, expect, it } from 'vitest';
import { badgeStyle, cardState, sortHistory } from './historyRules.js';

describe('sortHistory', () => {
  it('newest first on a copy, equal times in stored order', () => {
    const stored = [
      { id: 1, timestamp: '2024-01-01T10:00:00.000Z' },
      { id: 2, timestamp: '2024-03-01T10:00:00.000Z' },
      { id: 3, timestamp: '2024-01-01T10:00:00.000Z' },
      { id: 4, timestamp: '2024-02-01T10:00:00.000Z' },
      { id: 5, timestamp: 'not a date' },
    ];
    const snapshot = stored.map((r) => r.id);
    expect(sortHistory(stored).map((r) => r.id)).toEqual([2, 4, 1, 3, 5]);
    expect(stored.map((r) => r.id)).toEqual(snapshot);
    expect(sortHistory(undefined)).toEqual([]);
  });
});

describe('cardState and badges', () => {
  it.each([
    [{ status: 'RUNNING' }, { finished: false, final: false, failed: false, colour: 'var(--primary)' }],
    [{ status: 'CANCELLED' }, { finished: false, final: true, failed: false, colour: 'var(--primary)' }],
    [{ status: 'CANCELLED', finished: true }, { finished: true, final: true, failed: false, colour: 'var(--success)' }],
    [{ status: 'FAILED', finished: true }, { finished: true, final: true, failed: true, colour: 'var(--danger)' }],
    [undefined, { finished: false, final: false, failed: false, colour: 'var(--primary)' }],
  ])('%j', (status, expected) => {
    expect(cardState(status)).toEqual(expected);
  });

  it.each([
    ['Success', '#dcfce7'],
    ['Cancelled', '#fef9c3'],
    ['Failed', '#fee2e2'],
    ['anything', '#fee2e2'],
  ])('%s badge', (status, background) => {
    expect(badgeStyle(status).background).toBe(background);
  });
});
