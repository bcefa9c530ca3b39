// Writers' text as readers see it, and how pages announce themselves: a title, excerpt and body of
// long unbroken words and URLs wrap instead of widening the page or being cut off; Hebrew reads
// right to left beside English; the tab's title follows the page after a client-side visit, Back
// (also to a page that a redirect chose), and an error page, and focus goes to the new heading.
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/journal_server.mjs';
import { checkPage, desktop, phone } from '../support/page_checks.mjs';
import { scratchJournal } from '../support/scratch_journal.mjs';

const shots = process.env.SCREENSHOT_DIR || tmpdir();
const longWord = `Unbrokenly${'long'.repeat(30)}`;
const url = `https://example.org/${'path/'.repeat(40)}end`;
const hebrew = 'הגשם הגיע ביום שלישי, ועד יום שישי השעועית טיפסה מעל המוטות.';
const post = {
  title: `${longWord} notes`,
  category: 'Field notes',
  excerpt: `Read more at ${url}`,
  body: `${hebrew}\n\nThe rain came in sideways on Tuesday: ${url}`,
};
let journal;
let browser;
let page;
let postId;

const at = (path) => page.waitForFunction((wanted) => window.location.pathname === wanted, {}, path);
const focusedText = () => page.evaluate(() => document.activeElement?.textContent.trim());

async function fill(selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(selector, text);
}

// Whether `selector`'s elements fit their boxes and the page doesn't scroll sideways, at both widths.
async function fitsAtBothWidths(selector) {
  for (const size of [desktop, phone]) {
    await page.setViewport(size);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(wide, false, `the page scrolls sideways at ${size.width}`);
    const cut = await page.$$eval(selector, (all) => all.filter((e) => e.scrollWidth > e.clientWidth).length);
    assert.equal(cut, 0, `${selector} cut off at ${size.width}`);
  }
  await page.setViewport(desktop);
}

before(async () => {
  journal = await scratchJournal(process.env.JOURNAL_EXECUTABLE);
  browser = await launchChromium(process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium');
  page = await browser.newPage();
  await page.setViewport(desktop);
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(`${journal.origin}/register`, { waitUntil: 'networkidle0' });
  await fill('#name', 'Ada Fenwick');
  await fill('#email', 'ada@example.org');
  await fill('#password', 'a long walk home');
  await fill('#password_confirmation', 'a long walk home');
  await page.click('main .form button[type="submit"]');
  await at('/studio');
  await page.click('a[href="/studio/posts/new"]');
  await at('/studio/posts/new');
  for (const [field, text] of Object.entries(post)) await fill(`#${field}`, text);
  await page.click('#published');
  await page.click('main .form button[type="submit"]');
  await at('/studio');
  const edit = await page.$eval('.studio tbody a[href$="/edit"]', (link) => link.getAttribute('href'));
  postId = Number(edit.match(/(\d+)\/edit$/)[1]);
});

after(async () => {
  if (browser) await browser.close();
  if (journal) await journal.stop();
});

test('long words and URLs wrap on the front page, the article and the studio', async () => {
  await fitsAtBothWidths('.studio__title, .table-scroll');
  await checkPage(page, shots, 'text-01-studio');
  await page.click('.site-name');
  await at('/');
  await page.waitForSelector('.card__title');
  await fitsAtBothWidths('.card__title, .card__excerpt');
  await checkPage(page, shots, 'text-02-journal');
  await page.click(`a[href="/posts/${postId}"]`);
  await at(`/posts/${postId}`);
  await page.waitForSelector('.article__body p');
  await fitsAtBothWidths('.article__title, .article__excerpt, .article__body p');
  await checkPage(page, shots, 'text-03-article');
});

test("writers' text reads in its own direction", async () => {
  await page.goto(`${journal.origin}/posts/${postId}`, { waitUntil: 'networkidle0' });
  const directions = await page.$$eval('.article__body p', (all) => all.map((p) => getComputedStyle(p).direction));
  assert.deepEqual(directions, ['rtl', 'ltr']);
  for (const selector of ['.article__title', '.article__excerpt', '.category', '.meta__author']) {
    assert.equal(await page.$eval(selector, (element) => element.getAttribute('dir')), 'auto', selector);
  }
});

test('the title and focus follow the page after visits, Back, a redirect and an error page', async () => {
  await page.goto(`${journal.origin}/`, { waitUntil: 'networkidle0' });
  await page.click(`a[href="/posts/${postId}"]`);
  await at(`/posts/${postId}`);
  await page.waitForFunction((title) => document.title.startsWith(title), {}, post.title);
  assert.equal(await focusedText(), post.title);
  await page.goBack();
  await at('/');
  await page.waitForFunction(() => document.title.startsWith('An independent journal'));
  assert.equal(await focusedText(), 'Latest writing');

  // Signed out from the editor, Back leads to the editor's address, which sends a guest to sign in.
  await page.click('nav a[href="/studio"]');
  await at('/studio');
  await page.click('a[href="/studio/posts/new"]');
  await at('/studio/posts/new');
  await page.click('.sign-out button');
  await at('/');
  await page.goBack();
  await at('/login');
  await page.waitForFunction(() => document.title.startsWith('Sign in'));
  assert.equal(await focusedText(), 'Sign in');
  await checkPage(page, shots, 'text-04-sign-in-after-back');

  // A post deleted elsewhere: its link now leads to the 404 page.
  await fill('#email', 'ada@example.org');
  await fill('#password', 'a long walk home');
  await page.click('main .form button[type="submit"]');
  // Signing in goes on to where the guest was sent away from.
  await at('/studio/posts/new');
  await page.click('nav a[href="/studio"]');
  await at('/studio');
  const other = await browser.newPage();
  other.on('dialog', (dialog) => dialog.accept());
  await other.goto(`${journal.origin}/studio`, { waitUntil: 'networkidle0' });
  await other.click('.studio tbody .inline-form button');
  await other.waitForSelector('.empty');
  await other.close();
  await page.click(`a[href="/studio/posts/${postId}/edit"]`);
  await page.waitForSelector('#error-title');
  await page.waitForFunction(() => document.title.startsWith('Not Found'));
  assert.equal(await focusedText(), 'Not Found');
  await checkPage(page, shots, 'text-05-not-found');
});
