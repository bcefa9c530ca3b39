// The journal's front end, built twice: `vite build` writes the browser's bundle and its manifest
// to public/build (served under /build/), and `vite build --ssr` writes the server-side renderer
// that `node bootstrap/ssr/app.js` runs. The browser's text files get a Brotli (".br") and a gzip
// (".gz") copy beside them, which the journal's file server sends to browsers that accept them.
import react from '@vitejs/plugin-react';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { defineConfig } from 'vite';

const compressible = /\.(css|js|mjs|svg|html|map|txt)$/;

// Writes each compressible output file's ".br" and ".gz" copies, where they are smaller.
function compressedCopies() {
  return {
    name: 'journal-compressed-copies',
    apply: 'build',
    writeBundle(options, bundle) {
      for (const name of Object.keys(bundle)) {
        if (!compressible.test(name)) continue;
        const path = join(options.dir, name);
        const bytes = readFileSync(path);
        const copies = {
          br: brotliCompressSync(bytes, {
            params: {
              [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
              [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
            },
          }),
          gz: gzipSync(bytes, { level: 9 }),
        };
        for (const [suffix, compressed] of Object.entries(copies)) {
          if (compressed.length < bytes.length) writeFileSync(`${path}.${suffix}`, compressed);
        }
      }
    },
  };
}

export default defineConfig(({ isSsrBuild }) => ({
  plugins: isSsrBuild ? [react()] : [react(), compressedCopies()],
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
