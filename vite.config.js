// The journal's front end, built twice: `vite build` writes the browser's bundle and its manifest
// to public/build (served under /build/), and `vite build --ssr` writes the server-side renderer
// that `node bootstrap/ssr/app.js` runs.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

export default defineConfig(({ isSsrBuild }) => ({
  plugins: [react()],
  // The output itself sits in public/, so there is no separate folder of files to copy.
  publicDir: false,
  base: '/build/',
  logLevel: 'warn',
  build: isSsrBuild
    ? {
        outDir: 'bootstrap/ssr',
        emptyOutDir: true,
        reportCompressedSize: false,
        rolldownOptions: {
          input: 'resources/js/ssr.jsx',
          output: { entryFileNames: 'app.js' },
        },
      }
    : {
        outDir: 'public/build',
        emptyOutDir: true,
        manifest: 'manifest.json',
        reportCompressedSize: false,
        rolldownOptions: { input: 'resources/js/app.jsx' },
      },
}));
