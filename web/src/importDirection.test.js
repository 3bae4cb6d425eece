import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The pages import one way: app/ (routes and the pages that compose features) -> features/ ->
// components/, lib/, api/, state/. This scan keeps it so; src/README.md says why.
const SRC = dirname(fileURLToPath(import.meta.url));

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(js|jsx|ts|tsx)$/.test(entry.name) ? [path] : [];
  });
}

// Static imports, re-exports and dynamic imports of relative paths, resolved to src/-relative
// paths split into their parts.
function relativeImports(file, text) {
  const found = [];
  const pattern = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g;
  for (const match of text.matchAll(pattern)) {
    found.push(relative(SRC, resolve(dirname(file), match[1])).split(sep));
  }
  return found;
}

// Why an import from `from` (src/-relative parts) of `to` breaks the direction, or null.
function crossing(from, to) {
  const [fromTop, fromFeature] = from;
  const [toTop, toFeature] = to;
  const shared = ['components', 'lib', 'api', 'state'];
  if (fromTop === 'features') {
    if (toTop === 'app') return 'a feature does not import the pages that compose it';
    if (toTop === 'features' && toFeature !== fromFeature) return 'a feature does not import another feature';
    if (to.join('/') === 'lib/apiClient.js') return 'a feature reaches the backend through src/api/';
  }
  if (shared.includes(fromTop) && (toTop === 'features' || toTop === 'app')) {
    return 'shared code does not import features or pages';
  }
  return null;
}

describe('import direction', () => {
  it.each([
    ['feature to its own file', ['features', 'batch', 'BatchPanel.jsx'], ['features', 'batch', 'batchRules.js'], null],
    ['feature to shared code', ['features', 'batch', 'batchRules.js'], ['lib', 'port.js'], null],
    ['page to two features', ['app', 'pages', 'AddAccountPage.jsx'], ['features', 'batch', 'BatchPanel.jsx'], null],
    ['feature to another feature', ['features', 'accounts', 'A.jsx'], ['features', 'batch', 'B.jsx'], 'another feature'],
    ['feature to a page', ['features', 'dashboard', 'A.jsx'], ['app', 'pages', 'P.jsx'], 'the pages'],
    ['feature to the HTTP client', ['features', 'history', 'A.jsx'], ['lib', 'apiClient.js'], 'src/api/'],
    ['component to a feature', ['components', 'Toast.jsx'], ['features', 'backup', 'B.jsx'], 'shared code'],
  ])('%s', (_name, from, to, expected) => {
    const why = crossing(from, to);
    if (expected === null) expect(why).toBeNull();
    else expect(why).toContain(expected);
  });

  it('holds for every file under src/', () => {
    const broken = [];
    for (const file of sourceFiles(SRC)) {
      const from = relative(SRC, file).split(sep);
      for (const to of relativeImports(file, readFileSync(file, 'utf8'))) {
        const why = crossing(from, to);
        if (why) broken.push(`${from.join('/')} imports ${to.join('/')}: ${why}`);
      }
    }
    expect(broken).toEqual([]);
  });
});
