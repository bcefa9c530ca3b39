// What the journal's forms say to an answer that refuses a submit as a whole, in the journal's
// words: a request over the server's size limit, an expired page, too many attempts.

// Retry-After as whole seconds from now: a number of seconds or an HTTP date; none otherwise.
export function retryAfterSeconds(value, now = Date.now()) {
  const text = String(value ?? '').trim();
  if (/^\d+$/.test(text)) return Number(text);
  // An HTTP date starts with its day's name; anything else Date.parse might take is no date here.
  const at = /^[A-Za-z]{3}, /.test(text) ? Date.parse(text) : Number.NaN;
  return Number.isNaN(at) ? null : Math.max(0, Math.ceil((at - now) / 1000));
}

// What the journal says about a refused answer that no field owns, or null for one it leaves to
// its error page.
export function refusalText(response, { noun }) {
  switch (response.status) {
    case 413:
      return `${noun} is over the journal’s limit of 2 MiB, so it wasn’t sent. Shorten it and try again.`;
    case 419:
      return 'This page was open so long that it expired, so nothing was sent. Send it again.';
    case 429: {
      const wait = retryAfterSeconds(response.headers?.['retry-after']);
      if (wait === null) return 'Too many attempts. Try again in a minute.';
      return `Too many attempts. Try again in ${wait} ${wait === 1 ? 'second' : 'seconds'}.`;
    }
    default:
      return null;
  }
}
