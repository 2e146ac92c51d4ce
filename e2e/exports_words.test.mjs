// The files the admin page exports and the words its screens write, read as a person of each
// language reads them, at 1366x768: the requests board's CSV, the activity log and the punch
// log in the page's language (no raw keys or codes, nothing claimed as measured that was
// not), the Arabic dual, the payslip's working days, the daily report within its card, and
// the updater's causes. The company holds punches of the three kinds (a terminal's, a manual
// one, a phone's), requests of every type and status, and two employees of the same name.
// MIVAK_E2E_SHOTS names a folder for screenshots of each screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ADMIN, startService, startSim, call, launchBrowser, newPage, login } from './harness.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const shots = process.env.MIVAK_E2E_SHOTS || '';
const shoot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, name + '.png'), fullPage: true }) : null);

// The business clock runs on UTC here, so the phone's punch falls on the test's date.
const day = new Date().toISOString().slice(0, 10);
const nextDay = new Date(Date.parse(day) + 86400000).toISOString().slice(0, 10);
const CHIEF = { user: 'chief', pass: 'Chief#20245' };
const service = await startService([`${ADMIN.user}:${ADMIN.pass}:admin:*`]);
const sim = await startSim({ serial: 'SN-EXPORT', users: [{ id: '600', name: 'Punch' }], logs: [
  { id: '600', time: day + ' 08:00:00', verify: 1, inout: 0 },
  { id: '600', time: day + ' 17:30:00', verify: 1, inout: 1 }
] }, '127.0.0.63');
const browser = await launchBrowser();
after(async () => { await browser.close(); sim.stop(); await service.stop(); });

const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
async function ok(pathname, form, token = admin) {
  const r = await call(service, pathname, form, token);
  assert.equal(r.status, 200, pathname + ' ' + JSON.stringify(r.j));
  return r.j;
}
await ok('/api/settings/save', { timezone_id: 'UTC' });

// The employees: one with punches of every kind and a salary, two of the same name.
const emp = await ok('/api/employees/save', { employee_code: 'E600', name_ar: 'موظف الحركات', biometric_user_id: '600', base_salary: '9000', is_active: '1' });
const twinA = await ok('/api/employees/save', { employee_code: 'E001', name_ar: 'أحمد علي', is_active: '1' });
await ok('/api/employees/save', { employee_code: 'E002', name_ar: 'أحمد علي', is_active: '1' });
const invite = await ok('/api/employee/invite/create', { employee_id: String(emp.id) });
const portal = (await ok('/api/employee/activate', { token: new URL(invite.activation_link).searchParams.get('token'), password: 'pass-word-1' })).token;

// Two terminal punches, a manual departure and a phone arrival.
await ok('/api/devices/pretest', { ip: sim.host, port: String(sim.port) });
await ok('/api/devices/save', { ip: sim.host, port: String(sim.port), serial_number: 'SN-EXPORT', tested: '1', name: 'Gate', branch: 'North' });
const device = (await ok('/api/devices/list')).rows.find((d) => d.serial_number === 'SN-EXPORT');
assert.equal((await ok('/api/devices/pull-logs-direct', { id: String(device.id) })).new_movements, 2);
await ok('/api/attendance/manual', { employee_id: String(emp.id), punch_time: day + ' 12:00', punch_type: 'out', reason: 'forgot card' });
await ok('/api/attendance/manual', { employee_id: String(twinA.id), punch_time: day + ' 09:40', punch_type: 'in', reason: 'gate down' });
await ok('/api/smart/settings/save', { enabled: '1', require_liveness: '0', location_mode: 'any', reverse_geocode: '0' });
const face = JSON.stringify([0.1, ...new Array(127).fill(0)]);
const phone = 'MOB-9-8-7-6';
const photo = 'data:image/jpeg;base64,/9j/4AAQ';
const enrolChallenge = (await ok('/api/employee/smart/enroll-challenge', null, portal)).challenge;
await ok('/api/employee/smart/enroll', { challenge: enrolChallenge, descriptor1: face, descriptor2: face, descriptor3: face,
  liveness_descriptor: face, liveness_trace: '', mobile_device_id: phone, photo }, portal);
await ok('/api/smart/enrollments/decision', { employee_id: String(emp.id), decision: 'approved' });
const sample = { latitude: 30.0444, longitude: 31.2357, accuracy: 10 };
await ok('/api/employee/smart/punch', { challenge: (await ok('/api/employee/smart/challenge', null, portal)).challenge, mobile_device_id: phone,
  liveness_trace: '', evidence_photo: photo, descriptor: face, location_samples: JSON.stringify([sample, sample, sample]), punch_type: 'in' }, portal);

// Requests of every type and status; the built-in administrator's name decides two.
await ok('/api/users/save', { username: CHIEF.user, password: CHIEF.pass, display_name: 'Administrator', role: 'admin', is_active: '1' });
const chief = (await call(service, '/api/auth/login', { username: CHIEF.user, password: CHIEF.pass })).j.token;
const filed = {};
for (const [type, extra] of [
  ['leave', { from_date: day, to_date: day, days: '1' }],
  ['permission', { from_date: day, start_time: '10:00', end_time: '12:00', hours: '2' }],
  ['out_of_office', { from_date: day, to_date: nextDay, days: '2' }],
  ['overtime', { from_date: day, hours: '3' }],
  ['other', { details: 'شهادة' }]
]) filed[type] = (await ok('/api/requests/create', { employee_id: String(emp.id), request_type: type, ...extra })).id;
await ok('/api/requests/decision', { id: filed.permission, decision: 'approved' }, chief);
await ok('/api/requests/decision', { id: filed.overtime, decision: 'rejected', manager_note: 'no budget' }, chief);
// Reports of the tables leave their names in the activity log.
for (const type of ['shifts', 'devices']) await ok('/api/reports/run?type=' + type);

// The cells of an exported sheet (the page's table as a file), row by row.
function sheetCells(html) {
  const decode = (s) => s.replace(/<[^>]+>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
  return [...html.matchAll(/<tr>([\s\S]*?)<\/tr>/g)].map((m) => [...m[1].matchAll(/<t[hd]>([\s\S]*?)<\/t[hd]>/g)].map((c) => decode(c[1])));
}
async function downloaded(page, run) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(run)]);
  return readFileSync(await download.path(), 'utf8');
}
async function adminPage(lang, user = ADMIN) {
  const page = await newPage(browser, { lang, viewport: VIEWPORT });
  await login(page, service.url, user.user, user.pass);
  return page;
}
// Codes and keys of the service that a person's file must not show.
const RAW = /\b(leave|permission|out_of_office|overtime|other|pending|approved|rejected|shifts|devices|first activation|manual|device|smart_face\w*)\b|\b[a-z]+_[a-z_]+\b|\b[a-z_]+=/;

const WORDS = {
  en: { csvHead: ['Code', 'Employee', 'Request type', 'From date', 'To date', 'From time', 'To time', 'Duration', 'Status', 'Details', 'Management note', 'Decided by', 'Submitted'],
    permission: 'Permission', approved: 'Approved', rejected: 'Rejected', waiting: 'Waiting', hours2: '2 hours', admin: 'System administrator',
    yes: 'Yes', no: 'No', out: 'Out', shifts: 'Shifts', devices: 'Fingerprint terminals' },
  fr: { csvHead: ['Code', 'Employé', 'Type de demande', 'Du', 'Au', 'De l’heure', 'À l’heure', 'Durée', 'Statut', 'Détails', 'Note de la direction', 'Décidée par', 'Déposée'],
    permission: 'Autorisation', approved: 'Approuvées', rejected: 'Refusées', waiting: 'En attente', hours2: '2 heures', admin: 'Administrateur système',
    yes: 'Oui', no: 'Non', out: 'Sortie', shifts: 'Équipes', devices: 'Pointeuses biométriques' }
};

for (const lang of Object.keys(WORDS)) {
  const w = WORDS[lang];
  test(`the requests board's CSV reads in ${lang} as the board shows it`, async () => {
    const page = await adminPage(lang);
    await page.evaluate(() => go('requests'));
    await page.waitForSelector('#rbBoard .rb-card');
    await shoot(page, 'requests-' + lang);
    const csv = await downloaded(page, () => rbExport());
    const lines = csv.replace(/^\ufeff/, '').trim().split('\r\n').map((l) => l.slice(1, -1).split('","'));
    assert.deepEqual(lines[0], w.csvHead);
    const byType = Object.fromEntries(lines.slice(1).map((l) => [l[2], l]));
    const perm = byType[w.permission];
    assert.ok(perm, JSON.stringify(lines));
    assert.deepEqual([perm[0], perm[1], perm[7], perm[8], perm[11]], ['E600', 'موظف الحركات', w.hours2, w.approved, w.admin]);
    for (const l of lines.slice(1)) assert.doesNotMatch(l.slice(2, 12).join('|'), RAW, l.join('|'));
    // The card names the decider as the header does: the built-in administrator's words.
    assert.match(await page.textContent(`.rb-card[data-id="${filed.permission}"] .rb-by`), new RegExp(w.admin));
    await page.context().close();
  });

  test(`the activity log's export says what its screen says in ${lang}`, async () => {
    const page = await adminPage(lang);
    await page.evaluate(() => go('audit'));
    await page.waitForSelector('#auList .au-row');
    await shoot(page, 'audit-' + lang);
    const rows = sheetCells(await downloaded(page, () => exportAudit()));
    const body = rows.slice(1);
    for (const r of body) assert.doesNotMatch(r.slice(3).join(' | '), RAW, r.join(' | '));
    const refs = body.map((r) => r[3]);
    assert.ok(refs.includes(w.shifts) && refs.includes(w.devices), refs.join(', '));
    const manual = body.find((r) => r[4].includes('forgot card'));
    assert.equal(manual[4], day + ' 12:00:00 ' + w.out + ' — forgot card');
    // The screen shows the same words.
    assert.ok((await page.textContent('#auList')).includes(day + ' 12:00:00 ' + w.out + ' — forgot card'));
    await page.context().close();
  });

  test(`the punch log's export leaves what a terminal never measured empty, and writes yes and no, in ${lang}`, async () => {
    const page = await adminPage(lang);
    await page.evaluate(() => go('reports'));
    await page.evaluate(() => repOpen('movements'));
    await page.waitForSelector('#repTable tbody tr');
    await shoot(page, 'movements-' + lang);
    const [head, ...rows] = sheetCells(await downloaded(page, () => { rep.hideEmpty = false; repExport('xls'); }));
    for (const h of head) assert.doesNotMatch(h, /_/, h);
    const col = (label) => head.indexOf(label);
    const labels = await page.evaluate(() => ['latitude', 'longitude', 'face_distance', 'location_accuracy', 'face_verified', 'evidence_available', 'attendance_method']
      .map((k) => uiText(REP_LABELS[k])));
    const [lat, lon, dist, acc, faceOK, evidence, method] = labels.map(col);
    assert.ok([lat, lon, dist, acc, faceOK, evidence, method].every((i) => i >= 0), head.join(' | '));
    const terminal = rows.filter((r) => r[col(labels[6])] !== undefined && !/\d/.test(r[lat] || '') && r[faceOK] === '');
    assert.ok(terminal.length >= 3, 'the terminal\'s and the manual punches: ' + JSON.stringify(rows));
    for (const r of terminal) assert.deepEqual([r[lat], r[lon], r[dist], r[acc], r[faceOK]], ['', '', '', '', ''], r.join(' | '));
    const phoneRow = rows.find((r) => r[lat] === '30.0444');
    assert.ok(phoneRow, JSON.stringify(rows));
    assert.equal(phoneRow[faceOK], w.yes);
    assert.equal(phoneRow[evidence], w.yes);
    for (const r of rows) assert.ok([w.yes, w.no].includes(r[evidence]), r.join(' | '));
    await page.context().close();
  });
}

test('Arabic writes the dual of a count of 2 on the board and in the leave report', async () => {
  const page = await adminPage('ar');
  await page.evaluate(() => go('requests'));
  await page.waitForSelector(`.rb-card[data-id="${filed.permission}"]`);
  assert.match(await page.textContent(`.rb-card[data-id="${filed.permission}"] .rb-dates`), /2 ساعتين/);
  assert.match(await page.textContent(`.rb-card[data-id="${filed.out_of_office}"] .rb-dates`), /2 يومين/);
  await page.evaluate(() => go('reports'));
  await page.evaluate(() => repOpen('leaves'));
  await page.waitForSelector('#repTable tbody tr');
  assert.match(await page.textContent('#repTable'), /2 ساعتين/);
  await shoot(page, 'leaves-ar');
  await page.context().close();
});

test('the daily report fits its card at 1366x768 in French and Arabic', async () => {
  for (const lang of ['fr', 'ar', 'en', 'de']) {
    const page = await adminPage(lang);
    await page.evaluate(() => go('reports'));
    await page.evaluate(() => repOpen('daily'));
    await page.waitForSelector('#repTable tbody tr');
    const [table, card] = await page.$eval('#repTable', (t) => [t.scrollWidth, t.parentElement.clientWidth]);
    await shoot(page, 'daily-' + lang);
    assert.ok(table <= card, `${lang}: the table is ${table} px wide in a card of ${card} px`);
    await page.context().close();
  }
});

test('the payslip names the expected working days as such, in each language', async () => {
  const want = { ar: 'أيام العمل', en: 'Working days', de: 'Arbeitstage', fr: 'Jours ouvrés' };
  const month = day.slice(0, 7);
  for (const [lang, label] of Object.entries(want)) {
    const page = await newPage(browser, { lang, viewport: VIEWPORT });
    await page.goto(service.url + '/employee.html');
    await page.evaluate((t) => localStorage.setItem('mivak_employee_session_local', t), portal);
    await page.reload();
    await page.waitForSelector('#app:not([hidden])');
    await page.click('[data-tab="payroll"]');
    await page.fill('#payMonth', month);
    await page.evaluate(() => { document.getElementById('payBox').textContent = ''; });
    await page.click('#payLoad');
    await page.waitForFunction(() => document.getElementById('payBox').textContent.length > 0);
    const text = await page.textContent('#payBox');
    assert.ok(text.includes(label), lang + ': ' + text);
    assert.doesNotMatch(text, /Jours travaillés/);
    await shoot(page, 'payslip-' + lang);
    await page.context().close();
  }
});

test('the updater names the publisher\'s real causes in the four languages', async () => {
  const want = {
    en: ['The update is signed, but the address of its setup file is not on the allowed update site', 'The update server redirected the setup download'],
    fr: ['La mise à jour est signée, mais l’adresse', 'Le serveur de mises à jour a redirigé']
  };
  for (const lang of ['ar', 'en', 'de', 'fr']) {
    const page = await adminPage(lang);
    const [origin, redirect, generic] = await page.evaluate(() => [
      updCheckFailure(Object.assign(new Error('update_check_failed'), { answer: { detail: 'update_download_origin_not_allowed' } })),
      errorLabel('update_download_redirected'),
      updCheckFailure(Object.assign(new Error('update_check_failed'), { answer: { detail: 'something else' } }))]);
    assert.notEqual(origin, generic, lang);
    assert.doesNotMatch(origin + redirect, /update_|HTTP 302/, lang);
    if (lang === 'ar') assert.match(origin, /موقّع/);
    else assert.doesNotMatch(origin + redirect, /[\u0600-\u06FF]/, lang);
    if (want[lang]) {
      assert.ok(origin.startsWith(want[lang][0]), origin);
      assert.ok(redirect.startsWith(want[lang][1]), redirect);
    }
    await page.context().close();
  }
});
