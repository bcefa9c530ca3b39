// Starts the built server-side renderer (bootstrap/ssr/app.js), as the journal's first visits
// reach it on 127.0.0.1:13714, and has it render the Error page of a 404.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

const root = fileURLToPath(new URL('../..', import.meta.url));
const origin = 'http://127.0.0.1:13714';

let server;
let exited;
let output = '';

async function healthy() {
  try {
    const answer = await fetch(`${origin}/health`);
    return answer.ok && (await answer.json()).status === 'OK';
  } catch {
    return false;
  }
}

before(async () => {
  // Another renderer on the port would answer in place of this one.
  assert.equal(await healthy(), false, `something already answers on ${origin}`);
  server = spawn(process.execPath, ['bootstrap/ssr/app.js'], { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
  server.stdout.on('data', (chunk) => (output += chunk));
  server.stderr.on('data', (chunk) => (output += chunk));
  exited = new Promise((resolve) => server.once('exit', (code, signal) => resolve({ code, signal })));
  // Up to 300 tries, 100 ms apart; a server that exits ends the wait at once.
  let down = false;
  exited.then(() => (down = true));
  for (let attempt = 0; attempt < 300 && !down; ++attempt) {
    if (await healthy()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`the renderer never answered /health; its output:\n${output}`);
});

after(async () => {
  if (!server) return;
  if (server.exitCode === null && server.signalCode === null) process.kill(server.pid, 'SIGTERM');
  await exited;
});

test('renders the Error page of a page object into its markup and head', async () => {
  const page = {
    component: 'Error',
    props: {
      errors: {},
      name: 'Halvern',
      user: null,
      status: null,
      head: ['<title data-inertia="title">Not Found · Halvern</title>'],
      error: { status: 404, message: 'Not Found' },
    },
    url: '/nope',
    version: '',
    sharedProps: ['errors', 'name', 'user', 'status', 'head'],
  };
  const answer = await fetch(`${origin}/render`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(page),
  });
  assert.equal(answer.status, 200, output);
  assert.match(answer.headers.get('content-type'), /^application\/json/);
  const { head, body } = await answer.json();

  assert.ok(Array.isArray(head), `head is ${JSON.stringify(head)}`);
  assert.ok(head.every((tag) => typeof tag === 'string'), `head is ${JSON.stringify(head)}`);

  // The page object for the client to hydrate from, then the server's markup of the page.
  const container = body.match(/^<script data-page="app" type="application\/json">(.*?)<\/script>/s);
  assert.ok(container, body);
  assert.deepEqual(JSON.parse(container[1]), page);
  const markup = body.slice(container[0].length);
  assert.match(markup, /^<div data-server-rendered="true" id="app">.*<\/div>$/s);
  assert.match(markup, /<h1 id="error-title">Not Found<\/h1>/);
  assert.match(markup, /<p>Error 404<\/p>/);
  assert.match(markup, /<a href="\/">Go to the front page<\/a>/);
});
