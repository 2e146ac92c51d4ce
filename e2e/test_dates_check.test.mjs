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
  // Berlin moves its clocks on the last Sunday of March (02:00 becomes 03:00), by a rule
  // every Node's zone data knows; Cairo's summer time since 2023 is missing from the zone
  // data of Debian 12's own Node 18.
  const cases = [
    [Date.UTC(2025, 2, 30, 0, 59, 59), 'Europe/Berlin', '2025-03-30 01:59:59'],
    [Date.UTC(2025, 2, 30, 1, 0, 0), 'Europe/Berlin', '2025-03-30 03:00:00'],
    [Date.UTC(2026, 11, 25, 23, 30, 0), 'Asia/Tokyo', '2026-12-26 08:30:00'],
    [Date.UTC(2026, 11, 25, 0, 0, 0), 'UTC', '2026-12-25 00:00:00']
  ];
  for (const [ms, zone, want] of cases) {
    assert.equal(zonedStamp(ms, zone), want, zone);
    assert.equal(zonedDate(ms, zone), want.slice(0, 10), zone);
  }
});
