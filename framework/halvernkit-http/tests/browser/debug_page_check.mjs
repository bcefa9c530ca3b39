// Opens the debug page that debug_page_sample writes in headless Chromium, under a light and a dark
// colour scheme, and checks that the page's script coloured its C++ excerpt: every line keeps its
// number and its text, the text is split into coloured tokens, and the colours follow the scheme.
// Leaves debug-page-light.png and debug-page-dark.png in the output directory to look at.
// Usage: node debug_page_check.mjs <sample executable> <output directory> <chromium>
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [sample, outDir, executablePath] = process.argv.slice(2);
if (!sample || !outDir || !executablePath) {
  console.error('usage: node debug_page_check.mjs <sample executable> <output directory> <chromium>');
  process.exit(2);
}

const failures = [];
function check(condition, message) {
  if (!condition) failures.push(message);
}

mkdirSync(outDir, { recursive: true });
const html = execFileSync(sample, { encoding: 'utf8', maxBuffer: 16 << 20 });
const file = join(resolve(outDir), 'debug-page.html');
writeFileSync(file, html);

// The excerpt's lines as the server wrote them, before the script changed them.
function writtenLines(source) {
  const page = new DOMParser().parseFromString(source, 'text/html');
  return [...page.querySelectorAll('.source-code .source-line')].map((line) =>
    [...line.childNodes].slice(1).map((node) => node.textContent).join(''),
  );
}

// What the page shows once highlighted: each line's number, text, tokens and their colours.
function shownLines() {
  return [...document.querySelectorAll('.source-code .source-line')].map((line) => {
    const tokens = [...line.children].slice(1);
    return {
      numbered: line.firstElementChild?.className === 'line-number',
      text: [...line.childNodes].slice(1).map((node) => node.textContent).join(''),
      tokens: tokens.length,
      plain: tokens.filter((token) => token.className !== 'syntax-token').length,
      colours: tokens.map((token) => getComputedStyle(token).color),
      marked: line.hasAttribute('aria-current'),
    };
  });
}

const browser = await chromium.launch({ executablePath, headless: true, args: ['--disable-gpu'] });
const coloursOf = {};
try {
  for (const scheme of ['light', 'dark']) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 1000 }, colorScheme: scheme });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(pathToFileURL(file).href);
    await page.waitForSelector('.source-code[data-language="cpp"] .syntax-token', { timeout: 30_000 });
    const written = await page.evaluate(writtenLines, html);
    const shown = await page.evaluate(shownLines);
    const text = await page.evaluate(() => getComputedStyle(document.querySelector('.halvern-error')).color);
    check(errors.length === 0, `${scheme}: script errors: ${errors.join('; ')}`);
    check(written.length > 0 && shown.length === written.length, `${scheme}: ${shown.length} lines shown, ${written.length} written`);
    shown.forEach((line, index) => {
      check(line.numbered, `${scheme}: line ${index + 1} lost its number`);
      check(line.text === written[index], `${scheme}: line ${index + 1} reads ${JSON.stringify(line.text)}`);
      check(line.plain === 0, `${scheme}: line ${index + 1} holds ${line.plain} elements that are not tokens`);
      if (line.text.trim() !== '') check(line.tokens > 0, `${scheme}: line ${index + 1} has no tokens`);
    });
    check(shown.filter((line) => line.marked).length === 1, `${scheme}: not exactly one marked line`);
    const colours = shown.flatMap((line) => line.colours);
    check(new Set(colours).size >= 4, `${scheme}: only the colours ${[...new Set(colours)].join(', ')}`);
    coloursOf[scheme] = { colours, text };
    await page.screenshot({ path: join(outDir, `debug-page-${scheme}.png`) });
    await page.close();
  }
} finally {
  await browser.close();
}

// The same tokens in both schemes, but coloured by each scheme's theme, and the page's text too.
const { light, dark } = coloursOf;
check(light.colours.length === dark.colours.length, 'the schemes split the lines into different tokens');
const differing = light.colours.filter((colour, index) => colour !== dark.colours[index]).length;
check(differing >= light.colours.length / 2, `only ${differing} of ${light.colours.length} tokens change colour in the dark`);
check(light.text !== dark.text, `the page's text is ${light.text} in both schemes`);

if (failures.length > 0) {
  for (const failure of failures) console.error(failure);
  process.exit(1);
}
console.log(`debug page highlighted in both schemes; screenshots in ${outDir}`);
