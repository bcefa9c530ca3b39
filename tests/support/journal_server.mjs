// What the browser and SSR tests share: `journal serve` on a free port, and headless Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

// Starts `journal serve --port 0` in `cwd` with `env`. The handle gathers the server's output in
// `output` (a test may append to it), resolves `port` once the server names its address (rejects
// if it exits first), and `stop()` ends the server and waits for it. Returned before the port is
// known, so a test's `after` can stop a server that never came up.
export function serveJournal(journal, { cwd, env }) {
  const server = spawn(journal, ['serve', '--port', '0'], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => server.once('exit', resolve));
  const handle = {
    output: '',
    async stop() {
      if (server.exitCode === null && server.signalCode === null) process.kill(server.pid, 'SIGTERM');
      await exited;
    },
  };
  handle.port = new Promise((resolve, reject) => {
    const seen = (chunk) => {
      handle.output += chunk;
      const found = handle.output.match(/127\.0\.0\.1:(\d+)/);
      if (found) resolve(Number(found[1]));
    };
    server.stdout.on('data', seen);
    server.stderr.on('data', seen);
    exited.then(() => reject(new Error(`journal serve exited:\n${handle.output}`)));
  });
  return handle;
}

// Headless Chromium from `executablePath`, with a profile of its own and nothing that reaches out.
export function launchChromium(executablePath) {
  return puppeteer.launch({
    executablePath,
    headless: true,
    userDataDir: mkdtempSync(join(tmpdir(), 'journal-chromium-')),
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
    ],
  });
}
