// The browser's entry: reads the page that the server embedded in the document and renders it
// into the element beside it (hydrating it when the server already rendered the markup).
import { createInertiaApp } from '@inertiajs/react';
import { resolvePage } from './pages.js';

const pages = import.meta.glob('./Pages/*.jsx');

createInertiaApp({
  resolve: (name) => resolvePage(pages, name),
});
