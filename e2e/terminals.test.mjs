// The terminal screens and the employee form's terminal tab in the real browser, against
// the test server and a simulated terminal on a loopback address of its own. The network
// search answer is supplied by request routing: the search itself is never run here.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, startService, startSim, launchBrowser, newPage, login, call } from './harness.mjs';

const service = await startService();
const sim = await startSim({ serial: 'SN-E2E', users: [
  { id: '57', name: 'Ali', fingers: [1, 2] },
  { id: '58', name: 'Sara', privilege: 3, card: '7788', fingers: [4] }
] });
const browser = await launchBrowser();
after(async () => { await browser.close(); sim.stop(); await service.stop(); });

const token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;

async function admin(lang) {
  const page = await newPage(browser, { lang });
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

test('a new terminal\'s form starts with a name in the page\'s language', async () => {
  for (const [lang, name] of [['ar', 'جهاز بصمة'], ['en', 'Fingerprint Device'], ['de', 'Fingerabdruckgerät'], ['fr', 'Pointeuse']]) {
    const page = await admin(lang);
    await page.evaluate(() => deviceModal(0));
    await page.waitForSelector('#devForm');
    assert.equal(await page.inputValue('#devName'), name, lang);
    await page.context().close();
  }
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

// Saves the employee of terminal user `user` (the start-up user sweep may already have
// brought it in) and answers its id.
async function employeeOf(user, fields) {
  const listed = await call(service, '/api/employees/list?q=' + user, null, token);
  const known = (listed.j.rows || []).find((r) => r.biometric_user_id === user);
  const made = await call(service, '/api/employees/save', { id: known ? String(known.id) : '0', employee_code: known ? known.employee_code : 'E-' + user,
    biometric_user_id: user, branch: 'North', is_active: '1', ...fields }, token);
  assert.equal(made.status, 200, JSON.stringify(made.j));
  return made.j.id;
}

const showTab = (page, key) => page.click(`#efTabs button[data-key="${key}"]`);

test('the terminal tab: opening sends nothing, the first showing reads once, a capture without card keeps the field, enrolling finger 6 shows 3 / 10', async () => {
  const emp = await employeeOf('57', { name_ar: 'Ali Test', name_en: 'Ali', card_number: '4455' });
  const page = await admin();
  const reads = counter(page, '/api/employees/biometric-status');
  await page.evaluate((id) => openEmployeeForm(id), emp);
  await page.waitForSelector('#empForm');
  await page.waitForTimeout(300);
  assert.equal(reads.n, 0, 'opening the form contacts no terminal');
  await showTab(page, 'bio');
  await showTab(page, 'basic');
  await showTab(page, 'bio');
  await page.waitForFunction(() => /^متصل/.test(document.getElementById('bioBadge').textContent), null, { timeout: 30000 });
  assert.equal(reads.n, 1);
  assert.equal(await page.textContent('#efFingerTotal'), '2 / 10');

  await page.route('**/api/employees/capture-card', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, captured: false, card_no: '' }) }));
  await page.click('#bioCaptureBtn');
  await page.waitForFunction(() => /20 ثانية/.test(document.getElementById('bioStatus').textContent));
  assert.equal(await page.inputValue('#ef_card_number'), '4455');

  await page.click('#efFingers [data-finger="6"]');
  await page.waitForFunction(() => document.getElementById('efFingerTotal').textContent === '3 / 10', null, { timeout: 60000 });
  const on = (f) => page.$eval(`#efFingers [data-finger="${f}"]`, (b) => b.classList.contains('on'));
  for (const f of [1, 2, 6]) assert.equal(await on(f), true, 'finger ' + f);
  assert.equal(await on(3), false);
  await page.context().close();
});

test('the employee form with a terminal: one read fills the tab, an enrolment and the save send the tab as it stands', async () => {
  const emp = await employeeOf('58', { name_ar: 'سارة', name_en: 'Sara', card_number: '', device_privilege: '0' });
  const page = await admin();
  const reads = counter(page, '/api/employees/biometric-status');
  const bodies = {};
  page.on('request', (r) => {
    for (const k of ['enroll-finger', 'save']) if (r.url().endsWith('/api/employees/' + k)) bodies[k] = new URLSearchParams(r.postData());
  });
  await page.evaluate(() => go('employees'));
  await page.click(`#empTable tr[data-id="${emp}"] button:has-text("تعديل")`);
  await page.waitForSelector('#empForm');
  const terminal = await page.inputValue('#ef_device');
  assert.notEqual(terminal, '', 'the terminal of the branch is preselected');
  await page.waitForTimeout(300);
  assert.equal(reads.n, 0, 'opening the form contacts no terminal');
  await showTab(page, 'bio');
  await page.waitForFunction(() => /^متصل/.test(document.getElementById('bioBadge').textContent), null, { timeout: 30000 });
  await showTab(page, 'basic');
  await showTab(page, 'bio');
  await page.waitForTimeout(300);
  assert.equal(reads.n, 1);
  assert.equal(await page.inputValue('#ef_card_number'), '7788');
  assert.equal(await page.inputValue('#ef_device_privilege'), '3');
  assert.equal(await page.textContent('#efFingerTotal'), '1 / 10');

  await page.click('#efFingers [data-finger="9"]');
  await page.waitForFunction(() => document.getElementById('efFingerTotal').textContent === '2 / 10', null, { timeout: 60000 });
  assert.deepEqual(await page.$$eval('#efFingers .rec-finger.on', (f) => f.map((x) => x.dataset.finger)), ['4', '9']);
  const enrol = bodies['enroll-finger'];
  assert.deepEqual(['employee_id', 'device_id', 'device_user_id', 'finger_index', 'name', 'device_privilege'].map((k) => enrol.get(k)),
    [String(emp), terminal, '58', '9', 'Sara', '3']);

  await page.click('#efSave');
  await page.waitForSelector('#modal[hidden]', { state: 'attached' });
  const saved = bodies.save;
  assert.deepEqual(['id', 'biometric_user_id', 'card_number', 'fingerprint_count', 'device_privilege'].map((k) => saved.get(k)),
    [String(emp), '58', '7788', '2', '3']);
  const got = await call(service, `/api/employees/get?id=${emp}`, null, token);
  assert.deepEqual([got.j.row.card_number, Number(got.j.row.fingerprint_count), Number(got.j.row.device_privilege)], ['7788', 2, 3]);
  await page.context().close();
});

test('a saved communication key comes back as a mask, and the edit dialog keeps it', async () => {
  const keyed = await startSim({ serial: 'SN-KEYED', comm_key: 482916,
    logs: [{ id: '57', time: '2026-12-01 08:02:11' }] }, '127.0.0.62');
  try {
    const page = await admin();
    await page.evaluate(() => deviceModal(0));
    await page.waitForSelector('#devForm');
    await page.fill('#devIP', keyed.host);
    await page.fill('#devPort', String(keyed.port));
    await page.fill('#devKey', '482916');
    await page.click('#devTestBtn');
    await page.waitForFunction(() => !document.getElementById('devSaveBtn').disabled, null, { timeout: 30000 });
    await page.click('#devSaveBtn');
    await page.waitForFunction(() => !document.getElementById('devForm'), null, { timeout: 15000 });
    const listed = (await call(service, '/api/devices/list', {}, token)).j.rows.find((d) => d.serial_number === 'SN-KEYED');
    assert.equal(listed.communication_key, '******');

    // Edited: the field shows the mask, the test passes with the stored key, the save keeps it.
    // The page holds the terminal once its list has been read again after the save.
    await page.waitForFunction((id) => !!devFind(id), listed.id, { timeout: 15000 });
    await page.evaluate((id) => deviceModal(id), listed.id);
    await page.waitForSelector('#devForm');
    assert.equal(await page.inputValue('#devKey'), '******');
    await page.fill('#devName', 'Keyed gate');
    await page.click('#devTestBtn');
    await page.waitForFunction(() => !document.getElementById('devSaveBtn').disabled, null, { timeout: 30000 });
    assert.equal(await page.inputValue('#devKey'), '******');
    await page.click('#devSaveBtn');
    await page.waitForFunction(() => !document.getElementById('devForm'), null, { timeout: 15000 });
    const pulled = await call(service, '/api/devices/pull-logs-direct', { id: String(listed.id) }, token);
    assert.equal(pulled.status, 200, JSON.stringify(pulled.j));
    assert.equal(pulled.j.new_movements, 1);
    await page.context().close();
  } finally {
    keyed.stop();
  }
});
