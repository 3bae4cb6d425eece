import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The pages are served from the program's embedded table under its own origin,
// so every reference stays relative.
export default defineConfig({
  base: './',
  plugins: [react()],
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
