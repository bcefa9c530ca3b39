// Opens the journal's Error page in Debian's Chromium with the real Inertia client: the page shows
// the component, its link to the front page makes an Inertia visit (a JSON answer, no document
// load), and once the asset manifest changes (APP_DEBUG=true reads it again) the next visit gets
// the 409 and the client loads the page whole. `journal serve` runs in a scratch base holding the
// built public/, the root view and a migrated database. Screenshots go to SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchChromium, serveJournal } from '../support/journal_server.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const journal = process.env.JOURNAL_EXECUTABLE;
const chromium = process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium';
const shots = process.env.SCREENSHOT_DIR || tmpdir();

mkdirSync(shots, { recursive: true });
const base = mkdtempSync(join(tmpdir(), 'journal-browser-'));
let served;
let origin;
let browser;

before(async () => {
  mkdirSync(join(base, 'resources/views'), { recursive: true });
  cpSync(join(root, 'resources/views/app.html'), join(base, 'resources/views/app.html'));
  cpSync(join(root, 'public/build'), join(base, 'public/build'), { recursive: true });
  // The front page reads the journal's posts and starts a session: a migrated database and a key.
  mkdirSync(join(base, 'storage/app'), { recursive: true });
  const env = {
    PATH: '/usr/bin:/bin', APP_DEBUG: 'true', APP_ENV: 'local', NO_COLOR: '1',
    APP_KEY: `base64:${randomBytes(32).toString('base64')}`, DB_CONNECTION: 'sqlite',
    SESSION_DRIVER: 'database', CACHE_STORE: 'database',
  };
  const migrated = spawnSync(journal, ['migrate'], { cwd: base, env, encoding: 'utf8' });
  assert.equal(migrated.status, 0, `journal migrate:\n${migrated.stdout}${migrated.stderr}`);
  served = serveJournal(journal, { cwd: base, env });
  const port = await served.port;
  // The trusted-host check lets the default application URL's host pass.
  origin = `http://localhost:${port}`;
  browser = await launchChromium(chromium);
});

after(async () => {
  if (browser) await browser.close();
  if (served) await served.stop();
  rmSync(base, { recursive: true, force: true });
});

test('the Error page, an Inertia visit from its link, and a full load after the assets change', async () => {
  const page = await browser.newPage();
  const answers = [];
  page.on('response', (response) => {
    const request = response.request();
    answers.push({
      url: response.url(),
      status: response.status(),
      inertia: request.headers()['x-inertia'] === 'true',
      type: response.headers()['content-type'] || '',
      document: request.resourceType() === 'document',
    });
  });

  const first = await page.goto(`${origin}/nope`, { waitUntil: 'networkidle0' });
  assert.equal(first.status(), 404);
  await page.waitForSelector('#error-title');
  assert.equal(await page.$eval('#error-title', (element) => element.textContent), 'Not Found');
  await page.screenshot({ path: join(shots, 'inertia-error-page.png') });

  // A marker that survives client-side visits only.
  await page.evaluate(() => (window.sameDocument = true));
  answers.length = 0;
  await Promise.all([
    page.waitForResponse((response) => response.url() === `${origin}/`),
    page.click('a[href="/"]'),
  ]);
  await page.waitForFunction(() => window.location.pathname === '/');
  const visit = answers.find((answer) => answer.url === `${origin}/`);
  assert.deepEqual(
    { inertia: visit.inertia, json: visit.type.startsWith('application/json'), document: visit.document },
    { inertia: true, json: true, document: false },
  );
  assert.equal(await page.evaluate(() => window.sameDocument), true);
  // The front page of a journal with nothing published yet.
  await page.waitForSelector('.empty');
  await page.screenshot({ path: join(shots, 'inertia-after-visit.png') });

  // New assets: the manifest's bytes change, and so does the version.
  const manifest = join(base, 'public/build/manifest.json');
  const entries = JSON.parse(readFileSync(manifest, 'utf8'));
  entries['changed.js'] = { file: 'assets/changed.js' };
  writeFileSync(manifest, JSON.stringify(entries));
  answers.length = 0;
  await Promise.all([page.waitForNavigation({ waitUntil: 'networkidle0' }), page.click('a[href="/"]')]);
  const conflict = answers.find((answer) => answer.status === 409);
  assert.ok(conflict, JSON.stringify(answers));
  assert.equal(conflict.inertia, true);
  assert.ok(answers.some((answer) => answer.document && answer.url === `${origin}/`), JSON.stringify(answers));
  assert.equal(await page.evaluate(() => window.sameDocument), undefined);
  await page.waitForSelector('.empty');
  await page.screenshot({ path: join(shots, 'inertia-after-reload.png') });
});
