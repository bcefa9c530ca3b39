// Colours the debug page's C++ excerpts once the page has loaded. The page is served for one
// failed request and has no other script, so a failure here leaves the excerpts plain.
import { createHighlighterCore } from 'shiki/core';
import { createJavaScriptRegexEngine } from 'shiki/engine/javascript';
import cpp from '@shikijs/langs/cpp';
import githubDark from '@shikijs/themes/github-dark';
import githubLight from '@shikijs/themes/github-light';
import './page.css';

const LANGUAGE = 'cpp';

// A line's text: its nodes after the line number, which is its first element.
function lineText(line) {
  const nodes = [...line.childNodes];
  const first = nodes.indexOf(line.firstElementChild);
  return nodes.slice(first + 1).map((node) => node.textContent).join('');
}

function tokenSpan(token) {
  const span = document.createElement('span');
  span.className = 'syntax-token';
  for (const [name, value] of Object.entries(token.htmlStyle ?? {})) span.style.setProperty(name, value);
  span.textContent = token.content;
  return span;
}

async function highlight() {
  const root = document.querySelector('.halvern-error');
  if (!root) return;
  const blocks = [...root.querySelectorAll('.source-code')].filter((block) => block.dataset.language === LANGUAGE);
  if (blocks.length === 0) return;
  const highlighter = await createHighlighterCore({
    langs: [cpp],
    themes: [githubLight, githubDark],
    engine: createJavaScriptRegexEngine(),
  });
  try {
    for (const block of blocks) {
      const lines = [...block.querySelectorAll('.source-line')];
      const { tokens } = highlighter.codeToTokens(lines.map(lineText).join('\n'), {
        lang: LANGUAGE,
        themes: { light: 'github-light', dark: 'github-dark' },
      });
      lines.forEach((line, index) => {
        line.replaceChildren(line.firstElementChild, ...(tokens[index] ?? []).map(tokenSpan));
      });
    }
  } finally {
    highlighter.dispose();
  }
}

highlight().catch(() => {});
