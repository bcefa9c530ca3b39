// The journal as the browser tests of its pages run it: `journal serve` on a free port in a scratch
// base holding the root view and the built front end, migrated and seeded, with a random key; with
// `renderer`, the built server-side renderer runs beside it (on its fixed port: such a test takes
// that port's lock) and the journal renders pages through it. `source` is the folder the view and
// the front end are taken from: the repository unless a benchmark measures another build.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveJournal } from './journal_server.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const rendererUrl = 'http://127.0.0.1:13714';

async function rendererUp() {
  try {
    return (await fetch(`${rendererUrl}/health`)).ok;
  } catch {
    return false;
  }
}

// Resolves once the journal answers; `stop()` ends what was started and removes the base.
export async function scratchJournal(journal, { renderer = false, env: extra = {}, source = root } = {}) {
  const base = mkdtempSync(join(tmpdir(), 'journal-pages-'));
  const env = {
    PATH: '/usr/bin:/bin', NO_COLOR: '1', APP_ENV: 'local', APP_NAME: 'Marrowvale Journal',
    APP_KEY: `base64:${randomBytes(32).toString('base64')}`, DB_CONNECTION: 'sqlite', SESSION_DRIVER: 'database',
    CACHE_STORE: 'database', BCRYPT_ROUNDS: '4', INERTIA_SSR: renderer ? 'true' : 'false', ...extra,
  };
  const started = { base, served: null, ssr: null };
  started.stop = async () => {
    if (started.served) await started.served.stop();
    if (started.ssr && started.ssr.exitCode === null) {
      const gone = new Promise((resolve) => started.ssr.once('exit', resolve));
      started.ssr.kill('SIGTERM');
      await gone;
    }
    rmSync(base, { recursive: true, force: true });
  };
  mkdirSync(join(base, 'storage/app'), { recursive: true });
  mkdirSync(join(base, 'storage/logs'), { recursive: true });
  cpSync(join(source, 'resources/views'), join(base, 'resources/views'), { recursive: true });
  cpSync(join(source, 'public'), join(base, 'public'), { recursive: true });
  for (const command of ['migrate', 'db:seed']) {
    const done = spawnSync(journal, [command], { cwd: base, env, encoding: 'utf8' });
    assert.equal(done.status, 0, `journal ${command}:\n${done.stdout}${done.stderr}`);
  }
  if (renderer) {
    assert.equal(await rendererUp(), false, `something already answers on ${rendererUrl}`);
    cpSync(join(source, 'bootstrap/ssr'), join(base, 'bootstrap/ssr'), { recursive: true });
    // The renderer's imports resolve from its own folder up.
    symlinkSync(join(root, 'node_modules'), join(base, 'node_modules'));
    started.ssr = spawn(process.execPath, ['bootstrap/ssr/app.js'], { cwd: base, stdio: 'ignore' });
    let up = false;
    for (let attempt = 0; attempt < 300 && !up && started.ssr.exitCode === null; ++attempt) {
      up = await rendererUp();
      if (!up) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(up, 'the renderer never answered /health');
  }
  started.served = serveJournal(journal, { cwd: base, env });
  // The trusted-host check lets the default application URL's host pass.
  started.origin = `http://localhost:${await started.served.port}`;
  return started;
}
