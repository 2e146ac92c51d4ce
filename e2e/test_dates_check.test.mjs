// The check of the tests' date texts, and the parts the tests build them from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { offendingLines } from './test_dates_check.mjs';
import { zonedDate, zonedStamp } from './harness.mjs';

test('a date text made from a locale\'s whole format is found; one made from parts or ISO passes', () => {
  const cases = [
    ["new Intl.DateTimeFormat('en-CA', { timeZone: z }).format(new Date(ms))", [1]],
    ["const f = new Intl.DateTimeFormat('sv-SE', { hour: '2-digit' })\n  .format(d);", [1]],
    ['d.toLocaleDateString("en-GB")', [1]],
    ["x.toLocaleTimeString('ar-EG')", [1]],
    ["new Date(ms).toLocaleString('en-US')", [1]],
    ["for (const x of new Intl.DateTimeFormat('en-CA', o).formatToParts(d)) p[x.type] = x.value;", []],
    ['new Date(ms).toISOString().slice(0, 10)', []],
    ["n.toLocaleString('en-US', { maximumFractionDigits: 2 })", []]
  ];
  for (const [src, want] of cases) assert.deepEqual(offendingLines(src), want, src);
});

test('zoned texts come from the parts, on both sides of a summer-time change', () => {
  // Cairo moved its clocks on the last Friday of April 2025 (00:00 became 01:00).
  const cases = [
    [Date.UTC(2025, 3, 24, 21, 59, 59), 'Africa/Cairo', '2025-04-24 23:59:59'],
    [Date.UTC(2025, 3, 24, 22, 0, 0), 'Africa/Cairo', '2025-04-25 01:00:00'],
    [Date.UTC(2026, 11, 25, 23, 30, 0), 'Asia/Tokyo', '2026-12-26 08:30:00'],
    [Date.UTC(2026, 11, 25, 0, 0, 0), 'UTC', '2026-12-25 00:00:00']
  ];
  for (const [ms, zone, want] of cases) {
    assert.equal(zonedStamp(ms, zone), want, zone);
    assert.equal(zonedDate(ms, zone), want.slice(0, 10), zone);
  }
});
