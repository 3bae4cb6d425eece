const LONG_PATH_PREFIX = '\\\\?\\';

// Destination folders travel to the backend in Windows long-path form. The text is trimmed
// first; a path that already carries the prefix is not prefixed twice.
export function toLongPath(path) {
  const trimmed = String(path ?? '').trim();
  return trimmed.startsWith(LONG_PATH_PREFIX) ? trimmed : LONG_PATH_PREFIX + trimmed;
}
