// What follows a client-side visit that shows another page (a link, Back and Forward, a redirect,
// an error page): the tab's title becomes the new page's, and focus goes to its heading, so a
// screen reader says where the reader has arrived, as a page load would. The client already sets
// the head after most visits, but not after those that replace the history entry (a redirect that
// Back led to, say), so this listens for every visit that succeeds too. A visit that stays on the
// page (a refused form) leaves the title, and focus where the form put it.

// The text of the page's title element among its head tags, or null.
function titleOf(page) {
  const tags = Array.isArray(page.props?.head) ? page.props.head : [];
  const tag = tags.find((element) => typeof element === 'string' && element.trim().startsWith('<title'));
  if (!tag) return null;
  const template = document.createElement('template');
  template.innerHTML = tag;
  return template.content.querySelector('title')?.textContent ?? null;
}

export function followPageChanges(router) {
  let shown = null;
  const arrived = (event) => {
    const { page } = event.detail;
    const now = `${page.component} ${page.url}`;
    const moved = shown !== null && shown !== now;
    shown = now;
    if (!moved) return;
    const title = titleOf(page);
    if (title !== null) document.title = title;
    const heading = document.querySelector('main h1');
    if (!heading) return;
    heading.setAttribute('tabindex', '-1');
    heading.focus({ preventScroll: true });
  };
  router.on('navigate', arrived);
  router.on('success', arrived);
}
