// The journal's pages on a slow phone, in headless Chromium: a 150 ms round trip, 1.6 Mbit/s down
// and 750 kbit/s up, the CPU four times slower. For `/` and `/posts/1` the first contentful paint
// of a first visit (an empty cache), and the bytes that a first and a repeat visit of `/` move
// (all of them, and those of its scripts and style sheets), first with the pages rendered in the
// browser, then on the server (`node bootstrap/ssr/app.js` beside `journal serve`). Each figure is
// the median of RUNS visits (3 by default). The targets: a paint within 1.0 s with server
// rendering, and at most 10 KB of scripts and styles on a repeat visit.
//
// Usage: JOURNAL_EXECUTABLE=build/journal node bench/pages_phone.mjs
// SOURCE_ROOT names where the built front end (public/, bootstrap/ssr/) and the root view are
// taken from (the repository by default), so a build of another revision can be measured too.
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../tests/support/journal_server.mjs';
import { scratchJournal } from '../tests/support/scratch_journal.mjs';

const repository = fileURLToPath(new URL('..', import.meta.url));
const source = resolve(process.env.SOURCE_ROOT || repository);
const journal = resolve(process.env.JOURNAL_EXECUTABLE || join(repository, 'build/journal'));
const chromium = process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium';
const runs = Number(process.env.RUNS || 3);
const phone = { download: 1.6e6 / 8, upload: 750e3 / 8, latency: 150 };
// Production's settings where they matter here: the manifest read once, no debug page.
const env = { APP_DEBUG: 'false', LOG_LEVEL: 'error' };

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// One visit of `path` in `context` as the phone: the paint, and the bytes it moved.
async function visit(context, origin, path) {
  const page = await context.newPage();
  const client = await page.createCDPSession();
  await client.send('Network.enable');
  await client.send('Network.emulateNetworkConditions', {
    offline: false, latency: phone.latency, downloadThroughput: phone.download, uploadThroughput: phone.upload,
  });
  await client.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  await page.setViewport({ width: 390, height: 844, isMobile: true, deviceScaleFactor: 2 });
  const kinds = new Map();
  const moved = { all: 0, code: 0 };
  client.on('Network.responseReceived', (event) => kinds.set(event.requestId, event.type));
  client.on('Network.loadingFinished', (event) => {
    moved.all += event.encodedDataLength;
    const kind = kinds.get(event.requestId);
    if (kind === 'Script' || kind === 'Stylesheet') moved.code += event.encodedDataLength;
  });
  await page.goto(`${origin}${path}`, { waitUntil: 'networkidle0', timeout: 120000 });
  const paint = await page.evaluate(
    () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? Number.NaN,
  );
  await page.close();
  return { paint, ...moved };
}

async function measure(browser, origin) {
  const figures = { home: [], article: [], first: [], firstCode: [], repeat: [], repeatCode: [] };
  for (let run = 0; run < runs; ++run) {
    const context = await browser.createBrowserContext();
    const first = await visit(context, origin, '/');
    const repeat = await visit(context, origin, '/');
    await context.close();
    const fresh = await browser.createBrowserContext();
    const article = await visit(fresh, origin, '/posts/1');
    await fresh.close();
    figures.home.push(first.paint);
    figures.article.push(article.paint);
    figures.first.push(first.all);
    figures.firstCode.push(first.code);
    figures.repeat.push(repeat.all);
    figures.repeatCode.push(repeat.code);
  }
  return Object.fromEntries(Object.entries(figures).map(([name, values]) => [name, median(values)]));
}

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const kilobytes = (bytes) => `${(bytes / 1000).toFixed(1)} KB`;

let browser;
try {
  browser = await launchChromium(chromium);
  const rows = [];
  for (const rendered of [false, true]) {
    const journalRun = await scratchJournal(journal, { renderer: rendered, env, source });
    try {
      rows.push({ rendered, ...(await measure(browser, journalRun.origin)) });
    } finally {
      await journalRun.stop();
    }
  }

  console.log(`The journal on a slow phone (150 ms, 1.6 Mbit/s, CPU 4x), median of ${runs}:`);
  console.log('rendered       paint /   paint /posts/1   first visit (scripts, styles)   repeat visit (scripts, styles)');
  for (const row of rows) {
    console.log(
      `${(row.rendered ? 'on the server' : 'in the browser').padEnd(15)}${seconds(row.home).padStart(7)}` +
        `${seconds(row.article).padStart(17)}   ${kilobytes(row.first).padStart(9)} (${kilobytes(row.firstCode)})` +
        `${''.padStart(12)}${kilobytes(row.repeat).padStart(9)} (${kilobytes(row.repeatCode)})`,
    );
  }
  const server = rows.find((row) => row.rendered);
  const paintMet = Math.max(server.home, server.article) <= 1000;
  const repeatMet = Math.max(...rows.map((row) => row.repeatCode)) <= 10000;
  console.log(`paint within 1.0 s with server rendering: ${paintMet ? 'yes' : 'no'}`);
  console.log(`repeat visit within 10 KB of scripts and styles: ${repeatMet ? 'yes' : 'no'}`);
} finally {
  if (browser) await browser.close();
}
