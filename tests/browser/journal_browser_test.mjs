// The journal in Debian's Chromium, as its readers and writers use it: a visitor reads the front
// page and an article (a client-side visit, no document load); registers, after a field error;
// drafts a post, publishes it and finds it first on the front page; edits it; a second writer gets
// the 403 page for it; the first signs in again and deletes it; a sixth wrong sign-in in a row
// is refused on the form, which says when to try again. `journal serve` runs on a free port in a
// scratch base, migrated and seeded. Every page state passes axe-core, and its screenshots at a
// desktop's and a phone's width go to SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchChromium, serveJournal } from '../support/journal_server.mjs';
import { checkPage, desktop } from '../support/page_checks.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const journal = process.env.JOURNAL_EXECUTABLE;
const chromium = process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium';
const shots = process.env.SCREENSHOT_DIR || join(root, 'build/screenshots');

const base = mkdtempSync(join(tmpdir(), 'journal-browser-'));
const env = {
  PATH: '/usr/bin:/bin',
  NO_COLOR: '1',
  APP_ENV: 'local',
  APP_NAME: 'Marrowvale Journal',
  APP_KEY: `base64:${randomBytes(32).toString('base64')}`,
  DB_CONNECTION: 'sqlite',
  SESSION_DRIVER: 'database',
  CACHE_STORE: 'database',
  // The cheapest cost: the test signs in and registers often, and checks no hash.
  BCRYPT_ROUNDS: '4',
};
const first = { name: 'Ada Fenwick', email: 'ada@example.org', password: 'a long walk home' };
const second = { name: 'Basil Orr', email: 'basil@example.org', password: 'another evening' };
const post = {
  title: 'Notes from the allotment',
  category: 'Field notes',
  excerpt: 'What a wet week does to the beans.',
  body: 'The rain came in sideways on Tuesday.\n\nBy Friday the beans had climbed past the canes.',
};

let served;
let origin;
let browser;
let page;
let postId;
const answers = [];

function run(...args) {
  const done = spawnSync(journal, args, { cwd: base, env, encoding: 'utf8' });
  assert.equal(done.status, 0, `journal ${args.join(' ')}:\n${done.stdout}${done.stderr}`);
}

function shot(name) {
  return checkPage(page, shots, name);
}

async function text(selector) {
  await page.waitForSelector(selector);
  return page.$eval(selector, (element) => element.textContent.trim());
}

async function at(path) {
  await page.waitForFunction((wanted) => window.location.pathname === wanted, {}, path);
}

// Types into a controlled input after emptying it, as a person would.
async function fill(selector, value) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(selector, value);
}

async function statusNotice() {
  return text('[role="status"]');
}

// Runs `act` and answers the response of the first request to `path` it causes.
async function answerTo(path, method, act) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === path && r.request().method() === method),
    act(),
  ]);
  return response;
}

async function signOut() {
  await answerTo('/logout', 'POST', () => page.click('.sign-out button'));
  await at('/');
  await page.waitForSelector('a[href="/login"]');
}

async function register(who) {
  await page.click('nav a[href="/register"]');
  await at('/register');
  await fill('#name', who.name);
  await fill('#email', who.email);
  await fill('#password', who.password);
  await fill('#password_confirmation', who.password);
  await answerTo('/register', 'POST', () => page.click('main .form button[type="submit"]'));
  await at('/studio');
}

// The same browsing session throughout: a page load replaces the window and loses this mark.
async function assertNoReload() {
  assert.equal(await page.evaluate(() => window.sameDocument), true, 'the page was loaded again');
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  mkdirSync(join(base, 'resources'), { recursive: true });
  mkdirSync(join(base, 'storage/app'), { recursive: true });
  mkdirSync(join(base, 'storage/logs'), { recursive: true });
  cpSync(join(root, 'resources/views'), join(base, 'resources/views'), { recursive: true });
  cpSync(join(root, 'public'), join(base, 'public'), { recursive: true });
  run('migrate');
  run('db:seed');
  served = serveJournal(journal, { cwd: base, env });
  const port = await served.port;
  // The trusted-host check lets the default application URL's host pass.
  origin = `http://localhost:${port}`;
  browser = await launchChromium(chromium);
  page = await browser.newPage();
  await page.setViewport(desktop);
  page.on('response', (response) => {
    const request = response.request();
    answers.push({
      path: new URL(response.url()).pathname,
      method: request.method(),
      status: response.status(),
      inertia: request.headers()['x-inertia'] === 'true',
      document: request.resourceType() === 'document',
    });
  });
  page.on('pageerror', (error) => {
    served.output += `\npage error: ${error.message}`;
  });
  // Deleting asks first; the writer agrees.
  page.on('dialog', (dialog) => dialog.accept());
});

after(async () => {
  if (browser) await browser.close();
  if (served) await served.stop();
  rmSync(base, { recursive: true, force: true });
});

test('a visitor reads the front page, then an article through a client-side visit', async () => {
  const loaded = await page.goto(`${origin}/`, { waitUntil: 'networkidle0' });
  assert.equal(loaded.status(), 200, served.output);
  const titles = await page.$$eval('.card__title', (cards) => cards.map((card) => card.textContent));
  assert.deepEqual(titles, [
    'A morning without a clock',
    'The quiet at the water’s edge',
    'The roads we take home',
    'A field guide to getting a little lost',
  ]);
  assert.match(await page.title(), /An independent journal/);
  assert.equal(await text('.card .meta time'), '28 November 2026');
  assert.match(await text('.card .meta'), /Marrowvale Editors · 28 November 2026 · 1 min read/);
  await shot('01-journal');

  await page.evaluate(() => (window.sameDocument = true));
  answers.length = 0;
  await page.click('.card__title a');
  await at('/posts/1');
  assert.equal(await text('.article__title'), 'A morning without a clock');
  const visit = answers.find((answer) => answer.path === '/posts/1');
  assert.deepEqual({ inertia: visit.inertia, document: visit.document }, { inertia: true, document: false });
  await assertNoReload();
  await page.waitForFunction(() => document.title.includes('A morning without a clock'));
  const description = await page.$eval('meta[name="description"]', (meta) => meta.content);
  assert.match(description, /^On waking early/);
  assert.equal((await page.$$('.article__body p')).length, 3);
  await shot('02-article');
});

test('a visitor registers after a field error, and lands in the studio signed in', async () => {
  await page.click('nav a[href="/register"]');
  await at('/register');
  await page.waitForFunction(() => document.title.includes('Create an account'));
  await fill('#name', first.name);
  await fill('#email', first.email);
  await fill('#password', 'short');
  await fill('#password_confirmation', 'short');
  const refused = await answerTo('/register', 'POST', () => page.click('main .form button[type="submit"]'));
  assert.notEqual(refused.status(), 500, served.output);
  assert.equal(await text('#password-error'), 'The password field must be at least 8 characters.');
  assert.equal(await page.$eval('#email', (input) => input.value), first.email);
  await shot('04-register-error');

  await fill('#password', first.password);
  await fill('#password_confirmation', first.password);
  await answerTo('/register', 'POST', () => page.click('main .form button[type="submit"]'));
  await at('/studio');
  assert.equal(await text('.nav__user'), first.name);
  await page.waitForSelector('.empty');
  await assertNoReload();
  await shot('05-studio-empty');
});

test('a writer drafts a post, publishes it and finds it first on the front page', async () => {
  await page.click('a[href="/studio/posts/new"]');
  await at('/studio/posts/new');
  await fill('#title', post.title);
  await fill('#category', post.category);
  await fill('#excerpt', post.excerpt);
  await fill('#body', post.body);
  assert.equal(await page.$eval('#published', (box) => box.checked), false);
  await shot('06-editor-new');
  await answerTo('/studio/posts', 'POST', () => page.click('main .form button[type="submit"]'));
  await at('/studio');
  assert.equal(await statusNotice(), 'Post created.');
  assert.equal(await text('.studio tbody .studio__title'), post.title);
  assert.equal(await text('.studio tbody .badge'), 'Draft');
  const edit = await page.$eval('.studio tbody a[href$="/edit"]', (link) => link.getAttribute('href'));
  postId = Number(edit.match(/\/studio\/posts\/(\d+)\/edit/)[1]);
  await shot('07-studio-draft');

  await page.click(`a[href="/studio/posts/${postId}/edit"]`);
  await at(`/studio/posts/${postId}/edit`);
  assert.equal(await page.$eval('#title', (input) => input.value), post.title);
  await page.click('#published');
  await answerTo(`/studio/posts/${postId}`, 'PUT', () => page.click('main .form button[type="submit"]'));
  await at('/studio');
  assert.equal(await statusNotice(), 'Changes saved.');
  assert.match(await text('.studio tbody td'), /^Published \d{1,2} \w+ \d{4}$/);
  await shot('08-studio-published');

  await page.click('.site-name');
  await at('/');
  await page.waitForSelector('.card__title');
  assert.equal(await text('.card__title'), post.title);
  assert.match(await text('.card .meta'), new RegExp(`^${first.name} · `));
  await assertNoReload();
  await shot('09-journal-with-post');
});

test('a writer edits the post', async () => {
  await page.click('nav a[href="/studio"]');
  await at('/studio');
  await page.click(`a[href="/studio/posts/${postId}/edit"]`);
  await at(`/studio/posts/${postId}/edit`);
  assert.equal(await page.$eval('#published', (box) => box.checked), true);
  await fill('#title', `${post.title}, revised`);
  await shot('10-editor-edit');
  await answerTo(`/studio/posts/${postId}`, 'PUT', () => page.click('main .form button[type="submit"]'));
  await at('/studio');
  assert.equal(await statusNotice(), 'Changes saved.');
  assert.equal(await text('.studio tbody .studio__title'), `${post.title}, revised`);
  await assertNoReload();
});

test('another writer gets the 403 page for that post', async () => {
  await signOut();
  await register(second);
  assert.equal(await text('.nav__user'), second.name);
  const refused = await page.goto(`${origin}/studio/posts/${postId}/edit`, { waitUntil: 'networkidle0' });
  assert.equal(refused.status(), 403);
  assert.equal(await text('#error-title'), 'This action is unauthorized.');
  await shot('11-forbidden');
  await page.evaluate(() => (window.sameDocument = true));
  await signOut();
  await assertNoReload();
  await shot('12-signed-out');
});

test('the writer signs in again and deletes the post', async () => {
  await page.click('nav a[href="/login"]');
  await at('/login');
  await fill('#email', first.email);
  await fill('#password', first.password);
  await answerTo('/login', 'POST', () => page.click('main .form button[type="submit"]'));
  await at('/studio');
  await page.click('.studio tbody .inline-form button');
  await page.waitForSelector('.empty');
  assert.equal(await statusNotice(), 'Post deleted.');
  await assertNoReload();
  await shot('13-studio-deleted');
  await signOut();
});

test('five wrong sign-ins are refused beside the field, and the sixth is refused on the form', async () => {
  await page.click('nav a[href="/login"]');
  await at('/login');
  for (let attempt = 1; attempt <= 5; ++attempt) {
    await fill('#email', first.email);
    await fill('#password', `wrong password ${attempt}`);
    const refused = await answerTo('/login', 'POST', () => page.click('main .form button[type="submit"]'));
    assert.notEqual(refused.status(), 429, `attempt ${attempt}`);
    await page.waitForSelector('#email-error');
    assert.equal(await text('#email-error'), 'These credentials do not match our records.');
  }
  await shot('14-sign-in-error');
  await fill('#email', first.email);
  await fill('#password', first.password);
  const limited = await answerTo('/login', 'POST', () => page.click('main .form button[type="submit"]'));
  assert.equal(limited.status(), 429);
  const wait = Number(limited.headers()['retry-after']);
  assert.ok(wait > 0, `Retry-After: ${limited.headers()['retry-after']}`);
  await page.waitForFunction(() => document.querySelector('[role="alert"]')?.textContent.startsWith('Too many'));
  assert.match(await text('[role="alert"]'), new RegExp(`^Too many attempts\\. Try again in ${wait} seconds?\\.$`));
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'alert');
  assert.equal(await page.$eval('#email', (input) => input.value), first.email);
  assert.equal(await page.$('#error-title'), null);
  assert.match(await page.title(), /^Sign in/);
  await assertNoReload();
  await shot('15-too-many-attempts');
});
