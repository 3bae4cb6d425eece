// The account forms' port field, single and batch alike: a port from its leading digits, so
// "993 (SSL)" reads as 993; null when there are none.
export function parsePort(value) {
  const match = /^\s*(\d+)/.exec(String(value ?? ''));
  return match ? Number.parseInt(match[1], 10) : null;
}
