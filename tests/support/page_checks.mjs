// What the browser tests check on every state of a page: axe-core finds no accessibility
// violation, and a full-page screenshot is kept at a desktop's and a phone's width, to look at.
// axe-core needs the page's scripts on: a page read without them only gets its screenshots.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export const desktop = { width: 1280, height: 800 };
// Width and height only: a change of the mobile or touch emulation would load the page again.
export const phone = { width: 390, height: 844 };

// axe-core's violations of the page as it stands, as readable lines: none is the pass. Evaluated
// over the DevTools protocol, which the page's content security policy doesn't govern.
export async function violations(page) {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

// Keeps screenshots of the page at both widths, `name`.png and `name`-phone.png in `dir`, each
// after `check` (given the suffix) has looked at it; leaves the page at the width it had.
export async function screenshots(page, dir, name, check = async () => {}) {
  const before = page.viewport();
  for (const [size, suffix] of [[desktop, ''], [phone, '-phone']]) {
    await page.setViewport(size);
    await check(suffix);
    await page.screenshot({ path: join(dir, `${name}${suffix}.png`), fullPage: true });
  }
  if (before) await page.setViewport(before);
}

// The screenshots, each width's page first passing axe-core.
export function checkPage(page, dir, name) {
  return screenshots(page, dir, name, async (suffix) => {
    assert.deepEqual(await violations(page), [], `axe-core on ${name}${suffix}`);
  });
}
