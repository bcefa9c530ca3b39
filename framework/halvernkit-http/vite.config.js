// The debug error page's assets: one stylesheet and one classic script (no module loading, no
// chunks), which the build embeds in the executable and the page writes inline.
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [tailwindcss()],
  publicDir: false,
  logLevel: 'warn',
  build: {
    outDir: 'build/debug-page',
    emptyOutDir: true,
    reportCompressedSize: false,
    lib: {
      entry: 'resources/debug-page/page.js',
      formats: ['iife'],
      name: 'halvernDebugPage',
      fileName: () => 'debug-page.js',
      cssFileName: 'debug-page',
    },
  },
});
