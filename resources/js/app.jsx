// The browser's entry: reads the page that the server embedded in the document and renders it
// into the element beside it (hydrating it when the server already rendered the markup). The
// server sends each page's head tags as the `head` prop; `serverHead` puts them in the document
// head on the first load and again after every visit, so the tab's title follows the page.
import { createInertiaApp, router } from '@inertiajs/react';
import '../css/app.css';
import { followPageChanges } from './components/visits.js';
import { resolvePage } from './pages.js';

const pages = import.meta.glob('./Pages/*.jsx');

createInertiaApp({
  resolve: (name) => resolvePage(pages, name),
  serverHead: true,
});
followPageChanges(router);
