// The terminal screens and the employee form's terminal tab in the real browser, against
// the test server and a simulated terminal on a loopback address of its own. The network
// search answer is supplied by request routing: the search itself is never run here.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ADMIN, startService, launchBrowser, newPage, login, call } from './harness.mjs';

// Starts zk-sim on 127.0.0.61 (a port of its choice) with the seed.
async function startSim(seed) {
  const bin = path.join(path.dirname(process.env.MIVAK_TESTSERVER), 'zk-sim');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'mivak-sim-'));
  const seedFile = path.join(dir, 'seed.json');
  writeFileSync(seedFile, JSON.stringify(seed));
  const proc = spawn(bin, ['--listen', '127.0.0.61:0', '--seed', seedFile], { stdio: ['ignore', 'pipe', 'pipe'] });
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
    host: '127.0.0.61', port,
    stop() { proc.kill('SIGTERM'); rmSync(dir, { recursive: true, force: true }); }
  };
}

const service = await startService();
const sim = await startSim({ serial: 'SN-E2E', users: [{ id: '57', name: 'Ali', fingers: [1, 2] }] });
const browser = await launchBrowser();
after(async () => { await browser.close(); sim.stop(); await service.stop(); });

const token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;

async function admin() {
  const page = await newPage(browser);
  await login(page, service.url);
  return page;
}

// Counts the requests to a path from now on.
function counter(page, fragment) {
  const c = { n: 0 };
  page.on('request', (r) => { if (r.url().includes(fragment)) c.n++; });
  return c;
}

async function openDialog(page) {
  await page.evaluate(() => deviceModal(0));
  await page.waitForSelector('#devForm');
  await page.fill('#devIP', sim.host);
  await page.fill('#devPort', String(sim.port));
  await page.fill('#devKey', '');
}

test('a tested terminal unlocks save; an empty key becomes 0; editing the port locks it again', async () => {
  const page = await admin();
  await openDialog(page);
  assert.equal(await page.isDisabled('#devSaveBtn'), true);
  await page.click('#devTestBtn');
  await page.waitForFunction(() => !document.getElementById('devSaveBtn').disabled, null, { timeout: 30000 });
  assert.equal(await page.inputValue('#devSerial'), 'SN-E2E');
  assert.equal(await page.inputValue('#devKey'), '0');
  await page.fill('#devPort', String(sim.port + 1));
  assert.equal(await page.isDisabled('#devSaveBtn'), true);
  assert.match(await page.textContent('#devTestStatus'), /أعد الاختبار/);
  await page.context().close();
});

test('a terminal saved under another record never unlocks save', async () => {
  const pre = await call(service, '/api/devices/pretest', { ip: sim.host, port: String(sim.port) }, token);
  assert.equal(pre.status, 200);
  const saved = await call(service, '/api/devices/save',
    { ip: sim.host, port: String(sim.port), serial_number: 'SN-E2E', tested: '1', name: 'Gate', branch: 'North' }, token);
  assert.equal(saved.status, 200);
  const page = await admin();
  await openDialog(page);
  await page.click('#devTestBtn');
  await page.waitForFunction(() => /متسجل بالفعل/.test(document.getElementById('devTestStatus').textContent), null, { timeout: 30000 });
  assert.equal(await page.isDisabled('#devSaveBtn'), true);
  await page.context().close();
});

test('a pull while another terminal action runs sends nothing', async () => {
  const page = await admin();
  const pulls = counter(page, '/api/devices/sync');
  await page.evaluate(() => { state.hardwareBusy = true; return pullDeviceAttendance(1); });
  await page.waitForTimeout(300);
  assert.equal(pulls.n, 0);
  await page.context().close();
});

test('the network search: nothing found shows the prefixes; terminal texts stay text', async () => {
  const page = await admin();
  let answer = { ok: true, rows: [], prefixes: ['127.0.9', '127.0.10'] };
  await page.route('**/api/devices/discover*', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) }));
  await page.evaluate(() => discoverDevices());
  await page.waitForFunction(() => /127\.0\.9, 127\.0\.10/.test(document.getElementById('devFound').textContent));
  const evil = '<img src=x onerror="window.__hit=1">';
  answer = { ok: true, prefixes: ['127.0.9'], rows: [{ saved: false, ip: '127.0.9.7', port: 4370, device_name: evil, serial: evil, sdk_ok: true, transport: 'ZKTeco SDK Verified', users: 1, records: 2, fingers: 3, cards: -1 }] };
  await page.evaluate(() => discoverDevices());
  await page.waitForSelector('.dev-found');
  assert.ok((await page.textContent('#devFound')).includes(evil));
  assert.equal(await page.$$eval('#devFound img', (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  await page.context().close();
});

test('the terminal tab: opening sends nothing, the first showing reads once, a capture without card keeps the field, enrolling finger 6 shows 3 / 10', async () => {
  // The start-up user sweep may already have brought terminal user 57 in as an employee.
  const listed = await call(service, '/api/employees/list?q=57', null, token);
  const known = (listed.j.rows || []).find((r) => r.biometric_user_id === '57');
  const made = await call(service, '/api/employees/save', { id: known ? String(known.id) : '0', employee_code: known ? known.employee_code : 'E-57', biometric_user_id: '57', name_ar: 'Ali Test', name_en: 'Ali', branch: 'North', is_active: '1', card_number: '4455' }, token);
  assert.equal(made.status, 200, JSON.stringify(made.j));
  const emp = made.j.id;
  const page = await admin();
  const reads = counter(page, '/api/employees/biometric-status');
  await page.evaluate(async (id) => {
    state.devices = (await api('/api/devices/list')).rows;
    const e = (await api('/api/employees/get?id=' + id)).row;
    const box = document.createElement('div');
    box.id = 'bioBox';
    document.body.appendChild(box);
    empBioMount(box, e);
  }, emp);
  await page.waitForTimeout(300);
  assert.equal(reads.n, 0, 'opening the form contacts no terminal');
  await page.evaluate(() => { empBioTabOpened(); empBioTabOpened(); });
  await page.waitForFunction(() => /^متصل/.test(document.getElementById('bioBadge').textContent), null, { timeout: 30000 });
  assert.equal(reads.n, 1);
  assert.equal(await page.textContent('#bioCountText'), '2 / 10');

  await page.route('**/api/employees/capture-card', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, captured: false, card_no: '' }) }));
  await page.click('#bioCaptureBtn');
  await page.waitForFunction(() => /20 ثانية/.test(document.getElementById('bioStatus').textContent));
  assert.equal(await page.inputValue('#bioCard'), '4455');

  await page.click('#bioFinger6');
  await page.waitForFunction(() => document.getElementById('bioCountText').textContent === '3 / 10', null, { timeout: 60000 });
  for (const f of [1, 2, 6]) assert.equal(await page.$eval('#bioFinger' + f, (b) => b.classList.contains('enrolled')), true, 'finger ' + f);
  assert.equal(await page.$eval('#bioFinger3', (b) => b.classList.contains('enrolled')), false);
  await page.context().close();
});
