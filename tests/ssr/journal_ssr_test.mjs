// `journal serve` with INERTIA_SSR=true: while the built renderer (bootstrap/ssr/app.js) runs on
// 127.0.0.1:13714 a first visit's app element holds its markup; once it is stopped the page goes
// out with the container for the client to render, and the journal warns once.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { serveJournal } from '../support/journal_server.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const journal = process.env.JOURNAL_EXECUTABLE;
const renderer = 'http://127.0.0.1:13714';
const base = mkdtempSync(join(tmpdir(), 'journal-ssr-'));

let ssr;
let ssrExited;
let served;
let origin;

async function healthy() {
  try {
    return (await fetch(`${renderer}/health`)).ok;
  } catch {
    return false;
  }
}

function visit(path) {
  // The trusted-host check lets the default application URL's host pass.
  return fetch(`${origin}${path}`, { headers: { host: 'localhost' } });
}

before(async () => {
  assert.equal(await healthy(), false, `something already answers on ${renderer}`);
  mkdirSync(join(base, 'resources/views'), { recursive: true });
  cpSync(join(root, 'resources/views/app.html'), join(base, 'resources/views/app.html'));
  cpSync(join(root, 'public/build'), join(base, 'public/build'), { recursive: true });
  cpSync(join(root, 'bootstrap/ssr'), join(base, 'bootstrap/ssr'), { recursive: true });

  ssr = spawn(process.execPath, ['bootstrap/ssr/app.js'], { cwd: root, stdio: 'ignore' });
  ssrExited = new Promise((resolve) => ssr.once('exit', resolve));
  let down = false;
  ssrExited.then(() => (down = true));
  let up = false;
  for (let attempt = 0; attempt < 300 && !down && !up; ++attempt) {
    up = await healthy();
    if (!up) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(up, 'the renderer never answered /health');

  served = serveJournal(journal, {
    cwd: base,
    env: { PATH: '/usr/bin:/bin', INERTIA_SSR: 'true', APP_ENV: 'local', NO_COLOR: '1' },
  });
  const port = await served.port;
  origin = `http://127.0.0.1:${port}`;
});

after(async () => {
  if (ssr && ssr.exitCode === null && ssr.signalCode === null) process.kill(ssr.pid, 'SIGTERM');
  if (ssr) await ssrExited;
  if (served) await served.stop();
  rmSync(base, { recursive: true, force: true });
});

test('first visits are rendered by the server while it runs, by the client once it is gone', async () => {
  const rendered = await visit('/nope');
  assert.equal(rendered.status, 404);
  const html = await rendered.text();
  assert.match(html, /<div [^>]*id="app"[^>]*><a class="skip-link"[^]*<main [^>]*>[^]*<h1 id="error-title">Not Found<\/h1>/);
  assert.match(html, /<script data-page="app" type="application\/json">\{"component":"Error",/);

  process.kill(ssr.pid, 'SIGTERM');
  await ssrExited;
  for (let i = 0; i < 2; ++i) {
    const page = await (await visit('/nope')).text();
    assert.match(page, /<script data-page="app" type="application\/json">\{"component":"Error",.*<\/script><div id="app"><\/div>/s);
    assert.doesNotMatch(page, /<main/);
  }
  const warned = served.output.split('\n').filter((line) => line.includes('the Inertia SSR server is unreachable; rendering on the client'));
  assert.equal(warned.length, 1, served.output);
});
