// The tests build every date and time text from an instant's parts (formatToParts) or from
// the ISO form, never from a locale's whole format: Debian 12's own Node 18 (ICU 72, CLDR 42)
// writes some locales' dates otherwise than a newer Node does (en-CA: 12/25/2026 there,
// 2026-12-25 here), so an expected text made that way fails on one of them.
// Usage: node test_dates_check.mjs <source root>; lists each offending line and exits 1.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const root = path.resolve(process.argv[2] || path.join(path.dirname(self), '..'));
const folders = ['e2e', 'service/tests'];

// A whole-format call: DateTimeFormat(...).format(...) (formatToParts passes), and a Date's
// toLocaleDateString / toLocaleTimeString, or toLocaleString on a Date made in place.
const PATTERNS = [
  /DateTimeFormat\([^;]*?\)\s*\.format\s*\(/,
  /\.toLocale(Date|Time)String\s*\(/,
  /new Date\([^;]*?\)\s*\.toLocaleString\s*\(/
];

export function offendingLines(text) {
  // A call may run over two lines (a chained .format on the next one).
  const lines = text.split('\n');
  const out = [];
  lines.forEach((line, i) => {
    const pair = line + ' ' + (lines[i + 1] || '').trim();
    if (PATTERNS.some((re) => re.test(line) || (re.test(pair) && !re.test(lines[i + 1] || '')))) out.push(i + 1);
  });
  return out;
}

function* sources(dir) {
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules') continue;
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) yield* sources(p);
    // The check and its own test hold the patterns on purpose.
    else if (/\.(mjs|js|cpp|h)$/.test(name) && p !== self && p !== self.replace(/\.mjs$/, '.test.mjs')) yield p;
  }
}

if (process.argv[1] === self) {
  const found = [];
  for (const f of folders) {
    for (const file of sources(path.join(root, f))) {
      for (const n of offendingLines(readFileSync(file, 'utf8'))) found.push(path.relative(root, file) + ':' + n);
    }
  }
  if (found.length) {
    console.error('Date or time texts built from a locale\'s format (build them from formatToParts or ISO):\n  ' + found.join('\n  '));
    process.exit(1);
  }
  console.log('test date texts: built from parts or ISO');
}
