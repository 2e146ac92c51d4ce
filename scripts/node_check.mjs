// Checks the installed Node.js against what package-lock.json needs, before npm runs.
//   node scripts/node_check.mjs engines    exit 1, naming the packages, when this Node is
//                                          older than a locked package's "engines" allows
//   node scripts/node_check.mjs installed  exit 1 when node_modules does not hold exactly
//                                          the locked versions (so npm ci must run)
// Only the range forms npm packages use for Node are read: ">=x.y.z", "^x", "x.y.z", joined
// by spaces (all must hold) and "||" (one must hold); an unknown form is reported, not guessed.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const root = join(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '..');
const lock = JSON.parse(readFileSync(join(root, 'package-lock.json'), 'utf8'));
const packages = Object.entries(lock.packages ?? {}).filter(([path]) => path !== '');

function parts(v) {
  const m = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?$/.exec(v.trim());
  return m ? [Number(m[1]), Number(m[2] ?? 0), Number(m[3] ?? 0)] : null;
}
function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}
// True or false for a known range form; null when the form is not one of the above.
function satisfies(version, range) {
  return range.split('||').map((alt) => {
    const terms = alt.trim().split(/\s+/).filter(Boolean);
    if (terms.length === 0) return null;
    let all = true;
    for (const t of terms) {
      const m = /^(>=|>|<=|<|\^|=)?(.+)$/.exec(t);
      const want = m && parts(m[2]);
      if (!want) return null;
      const c = compare(version, want);
      const ok = { '>=': c >= 0, '>': c > 0, '<=': c <= 0, '<': c < 0, '^': c >= 0 && version[0] === want[0] }[m[1]] ?? c === 0;
      all &&= ok;
    }
    return all;
  }).reduce((acc, r) => (acc === true || r === true ? true : acc === null || r === null ? null : false), false);
}

const mode = process.argv[2];
if (mode === 'engines') {
  const have = parts(process.version);
  const short = [], unknown = [];
  for (const [path, p] of packages) {
    const range = p.engines?.node;
    if (!range) continue;
    const name = `${path.replace(/^.*node_modules\//, '')}@${p.version}`;
    const r = satisfies(have, range);
    if (r === false) short.push(`${name} needs Node ${range}`);
    if (r === null) unknown.push(`${name} declares Node "${range}"`);
  }
  if (short.length) {
    console.error(`Node.js ${process.version} (${process.execPath}) is older than package-lock.json needs:`);
    for (const s of short) console.error(`  ${s}`);
    console.error('Install a newer Node.js, or lock versions of these packages that accept this one.');
    process.exit(1);
  }
  for (const u of unknown) console.error(`note: cannot read the Node range of ${u}; not checked`);
} else if (mode === 'installed') {
  for (const [path, p] of packages) {
    let got;
    try {
      got = JSON.parse(readFileSync(join(root, path, 'package.json'), 'utf8')).version;
    } catch {
      process.exit(1);
    }
    if (got !== p.version) process.exit(1);
  }
} else {
  console.error('usage: node scripts/node_check.mjs engines|installed');
  process.exit(2);
}
