// Shared pieces of the browser tests: the service on an ephemeral loopback port with a
// temporary data root, Debian's chromium driven by playwright-core, and a loopback fake
// of the relay broker that also serves the broker host's copy of the client.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const ADMIN = { user: 'boss', pass: 'Boss#2024', name: 'Boss' };
export const VIEWER = { user: 'viewer', pass: 'Viewer#2024' };

export function findChromium() {
  if (process.env.MIVAK_CHROMIUM) return process.env.MIVAK_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (e) { /* next */ }
  }
  return '';
}

// The tests take their days once, on the computer's clock and on the company's (Cairo by
// default), while the pages read the clock as they go. A file that would run across either
// midnight waits until it has passed, so the day does not change under it.
const MIDNIGHT_MARGIN_MS = 8 * 60 * 1000;
function msToMidnight(zone, now) {
  const p = zonedParts(now, zone);
  return ((24 * 60 - Number(p.hour) * 60 - Number(p.minute)) * 60 - Number(p.second)) * 1000 - now.getMilliseconds();
}

// The calendar parts of an instant (a Date or milliseconds) in a zone, each a zero-padded
// text. Tests build their date and time texts from these parts, never from a locale's whole
// format: Node 18's ICU writes some locales' dates differently from a newer Node's
// (en-CA gives 12/25/2026 there, 2026-12-25 here).
export function zonedParts(when, zone) {
  const p = {};
  for (const x of new Intl.DateTimeFormat('en-US', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' }).formatToParts(new Date(when))) p[x.type] = x.value;
  return p;
}
// "YYYY-MM-DD" of an instant in a zone.
export function zonedDate(when, zone) {
  const p = zonedParts(when, zone);
  return `${p.year}-${p.month}-${p.day}`;
}
// "YYYY-MM-DD HH:MM:SS" of an instant in a zone.
export function zonedStamp(when, zone) {
  const p = zonedParts(when, zone);
  return `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second}`;
}
async function clearOfMidnight() {
  const zones = [Intl.DateTimeFormat().resolvedOptions().timeZone, 'UTC', 'Africa/Cairo'];
  const left = Math.min(...zones.map((z) => msToMidnight(z, new Date())));
  if (left >= MIDNIGHT_MARGIN_MS) return;
  console.log(`# waiting ${Math.ceil(left / 1000) + 5} s for midnight to pass`);
  await new Promise((resolve) => setTimeout(resolve, left + 5000));
}

// Starts mivak-testserver; `users` are NAME:PASSWORD:ROLE:PERMISSIONS texts.
export async function startService(users = [
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${VIEWER.user}:${VIEWER.pass}:user:settings.view,dashboard.view`
], extraArgs = []) {
  const bin = process.env.MIVAK_TESTSERVER;
  if (!bin) throw new Error('MIVAK_TESTSERVER is not set');
  await clearOfMidnight();
  const root = mkdtempSync(path.join(os.tmpdir(), 'mivak-e2e-'));
  const args = ['--root', root];
  for (const u of users) args.push('--user', u);
  args.push(...extraArgs);
  const proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, TZ: 'UTC' } });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('test server did not start: ' + stderr)), 20000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error('test server ended with ' + code + ': ' + stderr)); });
  });
  proc.removeAllListeners('exit');
  const url = `http://127.0.0.1:${port}`;
  return {
    port, url, root,
    async stop() {
      proc.stdin.end();
      await new Promise((r) => { if (proc.exitCode !== null) r(); else { proc.on('exit', r); setTimeout(() => { proc.kill('SIGKILL'); r(); }, 5000); } });
      rmSync(root, { recursive: true, force: true });
    }
  };
}

// Starts zk-sim on `host` (127.0.0.61 unless given; a port of its choice) with the seed.
export async function startSim(seed, host = '127.0.0.61') {
  const bin = path.join(path.dirname(process.env.MIVAK_TESTSERVER), 'zk-sim');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'mivak-sim-'));
  const seedFile = path.join(dir, 'seed.json');
  writeFileSync(seedFile, JSON.stringify(seed));
  const proc = spawn(bin, ['--listen', host + ':0', '--seed', seedFile], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('zk-sim did not start')), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on [\d.]+:(\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error('zk-sim ended with ' + code)); });
  });
  proc.removeAllListeners('exit');
  return {
    host, port,
    stop() { proc.kill('SIGTERM'); rmSync(dir, { recursive: true, force: true }); }
  };
}

// A form-encoded call straight to the service (no browser).
export async function call(service, pathname, form, token) {
  const headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
  if (token) headers['X-MIVAK-SESSION'] = token;
  const res = await fetch(service.url + pathname, {
    method: form ? 'POST' : 'GET', headers, body: form ? new URLSearchParams(form).toString() : undefined
  });
  let j = {};
  try { j = await res.json(); } catch (e) { j = {}; }
  return { status: res.status, j };
}

// Chromium writes file names in the character set of its locale: under the bare C locale
// of a system without LANG, a download named in Arabic would come out as "download". The
// browser gets a UTF-8 locale when the environment names none.
function browserEnv() {
  const env = { ...process.env };
  if (!/utf-?8/i.test(env.LC_ALL || env.LC_CTYPE || env.LANG || '')) env.LC_ALL = 'C.UTF-8';
  return env;
}

// `extraArgs` adds chromium switches, e.g. a fake camera fed from a file.
export async function launchBrowser(extraArgs = []) {
  const executablePath = findChromium();
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  // playwright-core launches with a new, empty user-data-dir of its own.
  return chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: !asRoot,
    env: browserEnv(),
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs]
  });
}

// A fresh context (own local storage) with the given interface language stored.
export async function newPage(browser, { lang, initScript, viewport = { width: 1400, height: 900 }, timezoneId } = {}) {
  const context = await browser.newContext({ viewport, ...(timezoneId ? { timezoneId } : {}) });
  if (lang) await context.addInitScript((l) => { localStorage.setItem('mivak_ui_language', l); }, lang);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.__errors = (page.__errors || []).concat(String(e)); });
  return page;
}

export async function login(page, baseURL, user = ADMIN.user, pass = ADMIN.pass) {
  await page.goto(baseURL + '/');
  await page.fill('#loginUser', user);
  await page.fill('#loginPass', pass);
  await page.click('#loginBtn');
  await waitReady(page);
}

// Waits until the shell has finished its start after a login or a reload.
export async function waitReady(page) {
  await page.waitForSelector('#appShell:not([hidden])', { timeout: 10000 });
  await page.waitForFunction(() => state.ready === true, null, { timeout: 10000 });
}

// The fake relay broker on 127.0.0.2 (a loopback address that is not "127.0.0.1", so a
// page served from it runs in remote mode). It serves the client files from the service
// and hands every envelope posted to /api/v1/p2p/request/<company> to the service, as the
// relay agent would. `mode` may be changed by a test: "relay" or "hold" (keep the
// envelope until release()).
export async function startBroker(service) {
  const broker = { mode: 'relay', attempts: 0, inFlight: 0, maxInFlight: 0, companies: [], envelopes: [], held: [] };
  const relay = (env) => new Promise((resolve) => {
    const headers = {};
    for (const [k, v] of Object.entries(env.headers || {})) {
      if (['content-type', 'x-mivak-session', 'accept'].includes(k.toLowerCase())) headers[k] = v;
    }
    const body = env.body || '';
    if (body) headers['Content-Length'] = Buffer.byteLength(body);
    const req = http.request({ host: '127.0.0.1', port: service.port, path: env.path, method: env.method || 'GET', headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', () => resolve({ status: 503, body: '{"ok":false,"error":"company_system_offline"}' }));
    req.end(body);
  });
  const server = http.createServer((req, res) => {
    const m = /^\/api\/v1\/p2p\/request\/([^/?]+)$/.exec(req.url);
    if (req.method === 'POST' && m) {
      let raw = '';
      req.on('data', (d) => { raw += d; });
      req.on('end', async () => {
        broker.attempts++;
        broker.companies.push(decodeURIComponent(m[1]));
        let env = {};
        try { env = JSON.parse(raw); } catch (e) { env = {}; }
        broker.envelopes.push(env);
        broker.inFlight++;
        broker.maxInFlight = Math.max(broker.maxInFlight, broker.inFlight);
        if (broker.mode === 'hold') await new Promise((r) => broker.held.push(r));
        const out = await relay(env);
        broker.inFlight--;
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(JSON.stringify(out));
      });
      return;
    }
    // The broker host's copy of the client: the same files as the service's.
    http.get({ host: '127.0.0.1', port: service.port, path: req.url.split('?')[0] === '/' ? '/' : req.url }, (up) => {
      const h = { ...up.headers };
      res.writeHead(up.statusCode, h);
      up.pipe(res);
    }).on('error', () => { res.writeHead(502); res.end(); });
  });
  await new Promise((r) => server.listen(0, '127.0.0.2', r));
  broker.port = server.address().port;
  broker.url = `http://127.0.0.2:${broker.port}`;
  broker.release = () => { const h = broker.held.splice(0); h.forEach((r) => r()); };
  broker.stop = () => new Promise((r) => { broker.release(); server.closeAllConnections(); server.close(r); });
  return broker;
}

// Makes the page use the fake broker, as the hosting page of the relay's web host does.
export function brokerInit() {
  window.MIVAK_BROKER_URL = location.origin + '/api/v1/p2p/';
}
