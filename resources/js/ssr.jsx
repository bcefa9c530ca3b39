// The server-side renderer: an HTTP server on the loopback address that renders each page object
// it is sent into head tags and body markup.
import { createInertiaApp } from '@inertiajs/react';
import createServer from '@inertiajs/react/server';
import { renderToString } from 'react-dom/server';
import { resolvePage } from './pages.js';

const pages = import.meta.glob('./Pages/*.jsx', { eager: true });

createServer(
  (page) =>
    createInertiaApp({
      page,
      render: renderToString,
      resolve: (name) => resolvePage(pages, name),
      serverHead: true,
      setup: ({ App, props }) => <App {...props} />,
    }),
  { host: '127.0.0.1', port: 13714 },
);
