// How the pages write dates and reading times. Dates are shown in UTC, the zone the server writes
// them in, so the server-rendered markup and the browser's agree.
const day = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' });
const time = new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', hour12: false, timeZone: 'UTC' });

// "28 November 2026".
export function formatDate(text) {
  return day.format(new Date(text));
}

// "28 November 2026 at 09:00 UTC".
export function formatDateTime(text) {
  const instant = new Date(text);
  return `${day.format(instant)} at ${time.format(instant)} UTC`;
}

export function readingTime(minutes) {
  return `${minutes} min read`;
}

// A body's paragraphs: the text between blank lines, each kept as text.
export function paragraphs(body) {
  return (body || '')
    .replace(/\r\n?/g, '\n')
    .split(/\n[ \t\u00a0]*\n/)
    .map((paragraph) => paragraph.trim())
    .filter((paragraph) => paragraph.length > 0);
}
