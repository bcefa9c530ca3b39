// Finds the page component that the server names, among the files of ./Pages.
export function resolvePage(pages, name) {
  const page = pages[`./Pages/${name}.jsx`];
  if (!page) {
    throw new Error(`No page component named "${name}" in resources/js/Pages`);
  }
  return typeof page === 'function' ? page() : page;
}
