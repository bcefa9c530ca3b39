// The forms' words for the answers that refuse a submit as a whole, among them the expired page's
// 419, which Chromium never gets from the journal (it sends Sec-Fetch-Site, trusted in place of
// the token) and so no browser test meets.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { refusalText, retryAfterSeconds } from '../../resources/js/components/refusals.js';

test('each refusal is said in the journal’s words, and other statuses are left to the error page', () => {
  const cases = [
    [{ status: 413 }, 'The post is over the journal’s limit of 2 MiB, so it wasn’t sent. Shorten it and try again.'],
    [{ status: 419 }, 'This page was open so long that it expired, so nothing was sent. Send it again.'],
    [{ status: 429, headers: { 'retry-after': '42' } }, 'Too many attempts. Try again in 42 seconds.'],
    [{ status: 429, headers: { 'retry-after': '1' } }, 'Too many attempts. Try again in 1 second.'],
    [{ status: 429, headers: {} }, 'Too many attempts. Try again in a minute.'],
    [{ status: 429, headers: { 'retry-after': 'soon' } }, 'Too many attempts. Try again in a minute.'],
    [{ status: 403 }, null],
    [{ status: 404 }, null],
    [{ status: 500 }, null],
  ];
  for (const [response, text] of cases) {
    assert.equal(refusalText(response, { noun: 'The post' }), text, JSON.stringify(response));
  }
});

test('Retry-After is read as seconds or as a date', () => {
  const now = Date.parse('Wed, 21 Oct 2026 07:28:00 GMT');
  assert.equal(retryAfterSeconds('120', now), 120);
  assert.equal(retryAfterSeconds(' 7 ', now), 7);
  assert.equal(retryAfterSeconds('Wed, 21 Oct 2026 07:28:30 GMT', now), 30);
  assert.equal(retryAfterSeconds('Wed, 21 Oct 2026 07:27:00 GMT', now), 0);
  assert.equal(retryAfterSeconds('-5', now), null);
  assert.equal(retryAfterSeconds(undefined, now), null);
});
