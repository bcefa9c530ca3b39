// The journal's forms as a writer meets them: a refused registration keeps both passwords and
// focuses the field in error; a refused post focuses its first invalid field, marks it, says why on
// the form and keeps the page where it was; a post over the 2 MiB limit is refused on the form,
// which keeps its text; leaving the editor with changes asks first. (Chromium sends Sec-Fetch-Site,
// which the journal trusts in place of the form's token, so it never meets the expired page's 419:
// tests/front_end/refusals_test.mjs checks what the forms say to it.)
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/journal_server.mjs';
import { checkPage, phone } from '../support/page_checks.mjs';
import { scratchJournal } from '../support/scratch_journal.mjs';

const shots = process.env.SCREENSHOT_DIR || tmpdir();
const danger = 'rgb(161, 29, 29)';
let journal;
let browser;
let page;

const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
const value = (selector) => page.$eval(selector, (control) => control.value);
const notice = () => page.$eval('[role="alert"]', (region) => region.textContent);

async function fill(selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(selector, text);
}

// Sets a long value as a paste would, without typing it key by key.
async function paste(selector, text) {
  await page.$eval(
    selector,
    (control, pasted) => {
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(control), 'value').set;
      setter.call(control, pasted);
      control.dispatchEvent(new Event('input', { bubbles: true }));
    },
    text,
  );
}

// Sends the form from its button by the keyboard: a click would aim at where the button was
// before the page laid out a long pasted text.
async function submit(path) {
  await page.focus('main .form button[type="submit"]');
  const [response] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === path && r.request().method() === 'POST'),
    page.keyboard.press('Enter'),
  ]);
  return response;
}

// The editor in a tab of its own, the last one closed without asking about what it held.
async function newPost() {
  await page.close();
  page = await browser.newPage();
  await page.setViewport(phone);
  await page.goto(`${journal.origin}/studio/posts/new`, { waitUntil: 'networkidle0' });
  await fill('#title', 'Notes from the allotment');
  await fill('#category', 'Field notes');
  await fill('#excerpt', 'What a wet week does to the beans.');
}

before(async () => {
  journal = await scratchJournal(process.env.JOURNAL_EXECUTABLE);
  browser = await launchChromium(process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium');
  page = await browser.newPage();
  await page.setViewport(phone);
});

after(async () => {
  if (browser) await browser.close();
  if (journal) await journal.stop();
});

test('a refused registration keeps both passwords and focuses the field in error', async () => {
  await page.goto(`${journal.origin}/register`, { waitUntil: 'networkidle0' });
  assert.equal(await page.$eval('#name-hint', (hint) => hint.textContent), 'Up to 80 characters.');
  await fill('#name', 'Ada Fenwick');
  await fill('#email', 'ada@example.org');
  await fill('#password', 'short');
  await fill('#password_confirmation', 'short');
  await submit('/register');
  await page.waitForSelector('#password-error');
  assert.equal(await focused(), 'password');
  assert.deepEqual([await value('#password'), await value('#password_confirmation')], ['short', 'short']);
  assert.equal(await notice(), 'Not sent: one field needs a change.');
  await checkPage(page, shots, 'forms-01-register-refused');
  await fill('#password', 'a long walk home');
  await fill('#password_confirmation', 'a long walk home');
  await submit('/register');
  await page.waitForFunction(() => window.location.pathname === '/studio');
});

test('a refused post marks and focuses its first invalid field and keeps the page where it was', async () => {
  await page.goto(`${journal.origin}/studio/posts/new`, { waitUntil: 'networkidle0' });
  const hints = await page.$$eval('.field__hint', (all) => all.map((hint) => hint.textContent));
  assert.deepEqual(
    hints.map((hint) => hint.match(/up to ([\d,]+) characters/i)?.[1]),
    ['160', '40', '320', '50,000'],
  );
  await submit('/studio/posts');
  await page.waitForSelector('#title-error');
  assert.equal(await focused(), 'title');
  assert.equal(await notice(), 'Not sent: 4 fields need a change.');
  // Text inputs show the invalid style as the text areas do.
  for (const id of ['title', 'category', 'excerpt', 'body']) {
    assert.equal(await page.$eval(`#${id}`, (control) => getComputedStyle(control).borderTopColor), danger, id);
  }
  await checkPage(page, shots, 'forms-02-editor-refused');

  await newPost();
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const scrolled = await page.evaluate(() => window.scrollY);
  assert.ok(scrolled > 0);
  await submit('/studio/posts');
  await page.waitForSelector('#body-error');
  assert.equal(await focused(), 'body');
  assert.ok((await page.evaluate(() => window.scrollY)) > 0, 'the page went back to the top');
  const inView = await page.$eval('#body-error', (error) => error.getBoundingClientRect().bottom <= window.innerHeight);
  assert.ok(inView, "the body's error is below the screen");
  assert.equal(await value('#title'), 'Notes from the allotment');
});

test('a post over the 2 MiB limit is refused on the form, which keeps its text', async () => {
  await newPost();
  const body = 'All the rain of the autumn.\n'.repeat(80000);
  await paste('#body', body);
  const refused = await submit('/studio/posts');
  assert.equal(refused.status(), 413);
  await page.waitForSelector('#body-error');
  assert.match(await notice(), /^The post is over the journal’s limit of 2 MiB/);
  assert.equal(await page.$eval('#body-error', (error) => error.textContent), await notice());
  assert.equal(await focused(), 'body');
  assert.equal((await value('#body')).length, body.length);
  assert.equal(await value('#title'), 'Notes from the allotment');
  await paste('#body', 'Rain.');
  await checkPage(page, shots, 'forms-03-editor-too-large');
});

test('leaving the editor with unsaved changes asks first', async () => {
  await newPost();
  const asked = [];
  const answer = (accept) => page.once('dialog', (dialog) => {
    asked.push(dialog.message());
    return accept ? dialog.accept() : dialog.dismiss();
  });
  answer(false);
  await page.click('.form__actions a[href="/studio"]');
  while (asked.length < 1) await new Promise((resolve) => setImmediate(resolve));
  assert.match(asked[0], /^Leave the editor\? The changes you haven’t saved will be lost\.$/);
  assert.equal(await page.evaluate(() => window.location.pathname), '/studio/posts/new');
  assert.equal(await value('#title'), 'Notes from the allotment');
  answer(true);
  await page.click('.form__actions a[href="/studio"]');
  await page.waitForFunction(() => window.location.pathname === '/studio');
  assert.equal(asked.length, 2);
  // Nothing to lose: no question.
  await page.click('a[href="/studio/posts/new"]');
  await page.waitForFunction(() => window.location.pathname === '/studio/posts/new');
  await page.click('.form__actions a[href="/studio"]');
  await page.waitForFunction(() => window.location.pathname === '/studio');
  assert.equal(asked.length, 2);
});
