// How the journal's pages arrive, with the server-side renderer running beside `journal serve`: a
// reader with scripts off still reads the front page and an article; the bundle goes out
// compressed and cached for a year, so a repeat visit fetches no script or style sheet again; and
// the favicon is there, so no load ends in a 404. axe-core checks the rendered page once its scripts
// have taken it over.
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/journal_server.mjs';
import { checkPage, desktop, screenshots } from '../support/page_checks.mjs';
import { scratchJournal } from '../support/scratch_journal.mjs';

const shots = process.env.SCREENSHOT_DIR || tmpdir();
let journal;
let browser;

before(async () => {
  journal = await scratchJournal(process.env.JOURNAL_EXECUTABLE, { renderer: true });
  browser = await launchChromium(process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium');
});

after(async () => {
  if (browser) await browser.close();
  if (journal) await journal.stop();
});

test('with scripts off, the front page and an article show their text', async () => {
  const page = await browser.newPage();
  await page.setViewport(desktop);
  await page.setJavaScriptEnabled(false);
  await page.goto(`${journal.origin}/`, { waitUntil: 'networkidle0' });
  const titles = await page.$$eval('.card__title', (cards) => cards.map((card) => card.textContent));
  assert.equal(titles.length, 4);
  assert.equal(titles[0], 'A morning without a clock');
  assert.match(await page.title(), /An independent journal/);
  await screenshots(page, shots, 'arrive-01-journal-no-script');

  await page.goto(`${journal.origin}/posts/1`, { waitUntil: 'networkidle0' });
  assert.equal(await page.$eval('.article__title', (title) => title.textContent), 'A morning without a clock');
  assert.equal((await page.$$('.article__body p')).length, 3);
  assert.match(await page.title(), /^A morning without a clock/);
  await screenshots(page, shots, 'arrive-02-article-no-script');
  await page.close();
});

test('the bundle arrives compressed and cached for a year, and a repeat visit fetches none of it', async () => {
  const context = await browser.createBrowserContext();
  const answers = [];
  const watch = (page) =>
    page.on('response', (response) =>
      answers.push({
        path: new URL(response.url()).pathname,
        kind: response.request().resourceType(),
        status: response.status(),
        headers: response.headers(),
        cached: response.fromCache(),
      }),
    );
  const first = await context.newPage();
  watch(first);
  await first.goto(`${journal.origin}/`, { waitUntil: 'networkidle0' });
  assert.deepEqual(answers.filter((answer) => answer.status >= 400), []);
  const favicon = answers.find((answer) => answer.path === '/favicon.svg');
  assert.deepEqual([favicon?.status, favicon?.headers['content-type']], [200, 'image/svg+xml']);
  const bundle = answers.find((answer) => /^\/build\/assets\/app-.*\.js$/.test(answer.path));
  assert.ok(bundle, JSON.stringify(answers.map((answer) => answer.path)));
  assert.equal(bundle.headers['content-encoding'], 'br');
  assert.equal(bundle.headers['cache-control'], 'public, max-age=31536000, immutable');
  assert.equal(bundle.headers.vary, 'Accept-Encoding');
  assert.match(bundle.headers.etag, /^".+"$/);
  await checkPage(first, shots, 'arrive-03-journal');

  answers.length = 0;
  const again = await context.newPage();
  watch(again);
  await again.goto(`${journal.origin}/`, { waitUntil: 'networkidle0' });
  const code = answers.filter((answer) => answer.kind === 'script' || answer.kind === 'stylesheet');
  assert.ok(code.length > 0);
  assert.deepEqual(code.filter((answer) => !answer.cached).map((answer) => answer.path), []);
  await context.close();
});
