const FINAL = ['COMPLETED', 'FAILED', 'CANCELLED', 'FINISHED'];

// Newest first on a copy; records of the same moment keep their stored order (stable sort).
export function sortHistory(history) {
  const time = (record) => {
    const value = new Date(record?.timestamp).getTime();
    return Number.isNaN(value) ? -Infinity : value;
  };
  return [...(history ?? [])].sort((a, b) => {
    const diff = time(b) - time(a);
    return Number.isNaN(diff) || diff === 0 ? 0 : diff;
  });
}

export function cardState(serverStatus) {
  const status = serverStatus ?? {};
  const finished = status.finished === true;
  const final = finished || FINAL.includes(status.status);
  const failed = status.status === 'FAILED';
  const colour = failed ? 'var(--danger)' : finished ? 'var(--success)' : 'var(--primary)';
  return { finished, final, failed, colour };
}

export const BADGE_STYLES = {
  Success: { background: '#dcfce7', color: '#166534' },
  Cancelled: { background: '#fef9c3', color: '#854d0e' },
};
const FAILED_BADGE = { background: '#fee2e2', color: '#991b1b' };

export function badgeStyle(status) {
  return BADGE_STYLES[status] ?? FAILED_BADGE;
}
