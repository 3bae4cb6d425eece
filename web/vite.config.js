import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const publicDir = fileURLToPath(new URL('./public/', import.meta.url));

// The welcome page's two small header pictures travel inside the script as data URLs, so
// the page never fetches them. Their files stay in public/ with the rest of the artwork.
const WELCOME_ICONS = { connectedIcon: 'welcome_icons/connected.jpg', helpIcon: 'welcome_icons/help.jpg' };
const BLANK_GIF = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';

function welcomeIcons() {
  const id = 'virtual:welcome-icons';
  return {
    name: 'welcome-icons',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(resolved) {
      if (resolved !== `\0${id}`) return null;
      const lines = Object.entries(WELCOME_ICONS).map(([name, file]) => {
        const path = publicDir + file;
        this.addWatchFile(path);
        if (!existsSync(path)) {
          this.warn(`${file} is missing; a blank picture stands in`);
          return `export const ${name} = ${JSON.stringify(BLANK_GIF)};`;
        }
        const uri = `data:image/jpeg;base64,${readFileSync(path).toString('base64')}`;
        return `export const ${name} = ${JSON.stringify(uri)};`;
      });
      return lines.join('\n');
    },
  };
}

// The pages are served from the program's embedded table under its own origin,
// so every reference stays relative.
export default defineConfig({
  base: './',
  plugins: [react(), welcomeIcons()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
  },
});
