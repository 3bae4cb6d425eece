// Keeps the web view from reloading, zooming, printing, searching and opening its developer
// tools. Letters compare in lower case; the zoom keys compare by their exact value.
const PLAIN_KEYS = ['F5', 'F12', 'F3'];
const CTRL_LETTERS = ['r', 'u', 's', 'p', 'f'];
const CTRL_SHIFT_LETTERS = ['i', 'j'];
const ZOOM_KEYS = ['=', '-', '0', '+'];

export function isGuardedKey(event) {
  const key = event.key ?? '';
  if (PLAIN_KEYS.includes(key)) return true;
  if (!(event.ctrlKey || event.metaKey)) return false;
  const lower = key.toLowerCase();
  if (CTRL_LETTERS.includes(lower)) return true;
  if (event.shiftKey && CTRL_SHIFT_LETTERS.includes(lower)) return true;
  return ZOOM_KEYS.includes(key);
}

export function installGuards(doc = document) {
  doc.addEventListener('keydown', (event) => {
    if (isGuardedKey(event)) event.preventDefault();
  });
  doc.addEventListener(
    'wheel',
    (event) => {
      if (event.ctrlKey) event.preventDefault();
    },
    { passive: false },
  );
  doc.addEventListener('contextmenu', (event) => {
    const tag = event.target?.tagName;
    if (tag !== 'INPUT' && tag !== 'TEXTAREA') event.preventDefault();
  });
}
