// Runs the browser tests with node's test runner, or skips them (exit 77) with the
// reason when chromium, playwright-core or the test server is missing.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..');

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(77);
}

const chromium = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).stdout.trim();
if (!process.env.MIVAK_CHROMIUM && !chromium) skip('chromium is not on PATH (Debian package chromium)');
if (!existsSync(path.join(top, 'node_modules', 'playwright-core'))) skip('node_modules/playwright-core is missing (run npm ci at the top of the source tree)');
if (!process.env.MIVAK_TESTSERVER || !existsSync(process.env.MIVAK_TESTSERVER)) skip('mivak-testserver is not built');

const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => path.join(here, f));
// One process per file, all at once: each file has its own service and browser.
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=' + files.length, ...files], { stdio: 'inherit', cwd: top });
process.exit(r.status === null ? 1 : r.status);
