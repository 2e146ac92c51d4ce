// The word of a punch on the employee page, the dashboard and the punch log, with live
// punches of the three kinds: a terminal's (pulled from the simulator, stored "IN" whatever
// its direction) names no direction and reads as the punch log's "حركة"; a manual and a
// smart punch name the direction they were given, in any letter case. In the four
// languages, at 1366x768. MIVAK_E2E_SHOTS names a folder for screenshots of each screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ADMIN, startService, startSim, call, launchBrowser, newPage, login } from './harness.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const shots = process.env.MIVAK_E2E_SHOTS || '';
const shoot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, name + '.png') }) : null);

// The service, the simulator and the browsers share the UTC date of today: the business clock
// is set to UTC below, so the smart punch, stamped on it, falls on that date at any hour.
const day = new Date().toISOString().slice(0, 10);
const service = await startService();
const sim = await startSim({ serial: 'SN-WORDS', users: [{ id: '600', name: 'Punch' }], logs: [
  { id: '600', time: day + ' 08:00:00', verify: 1, inout: 0 },
  { id: '600', time: day + ' 17:30:00', verify: 1, inout: 1 }
] }, '127.0.0.62');
const browser = await launchBrowser();
after(async () => { await browser.close(); sim.stop(); await service.stop(); });

const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
await call(service, '/api/settings/save', { timezone_id: 'UTC' }, admin);
async function ok(pathname, form, token) {
  const r = await call(service, pathname, form, token);
  assert.equal(r.status, 200, pathname + ' ' + JSON.stringify(r.j));
  return r.j;
}

// The employee, signed in through an activation link.
const emp = await ok('/api/employees/save', { employee_code: 'E600', name_ar: 'موظف الحركات', biometric_user_id: '600', is_active: '1' }, admin);
const invite = await ok('/api/employee/invite/create', { employee_id: String(emp.id) }, admin);
const token = (await ok('/api/employee/activate', {
  token: new URL(invite.activation_link).searchParams.get('token'), password: 'pass-word-1'
})).token;

// Two terminal punches, an arrival and a departure by the terminal's own state.
await ok('/api/devices/pretest', { ip: sim.host, port: String(sim.port) }, admin);
await ok('/api/devices/save', { ip: sim.host, port: String(sim.port), serial_number: 'SN-WORDS', tested: '1', name: 'Gate', branch: 'North' }, admin);
const device = (await ok('/api/devices/list', null, admin)).rows.find((d) => d.serial_number === 'SN-WORDS');
assert.equal((await ok('/api/devices/pull-logs-direct', { id: String(device.id) }, admin)).new_movements, 2);

// A manual departure typed in capitals.
await ok('/api/attendance/manual', { employee_id: String(emp.id), punch_time: day + ' 12:00', punch_type: 'OUT', reason: 'forgot card' }, admin);

// A smart arrival through the portal routes (still descriptors, no motion asked, any place).
await ok('/api/smart/settings/save', { enabled: '1', require_liveness: '0', location_mode: 'any', reverse_geocode: '0' }, admin);
const face = JSON.stringify([0.1, ...new Array(127).fill(0)]);
const phone = 'MOB-1-2-3-4';
const photo = 'data:image/jpeg;base64,/9j/4AAQ';
const enrolChallenge = (await ok('/api/employee/smart/enroll-challenge', null, token)).challenge;
await ok('/api/employee/smart/enroll', {
  challenge: enrolChallenge, descriptor1: face, descriptor2: face, descriptor3: face, liveness_descriptor: face,
  liveness_trace: '', mobile_device_id: phone, photo
}, token);
await ok('/api/smart/enrollments/decision', { employee_id: String(emp.id), decision: 'approved' }, admin);
const punchChallenge = (await ok('/api/employee/smart/challenge', null, token)).challenge;
const sample = { latitude: 30.0444, longitude: 31.2357, accuracy: 10 };
await ok('/api/employee/smart/punch', {
  challenge: punchChallenge, mobile_device_id: phone, liveness_trace: '', evidence_photo: photo, descriptor: face,
  location_samples: JSON.stringify([sample, sample, sample]), punch_type: 'in'
}, token);

// The words by punch, in each language: the two terminal punches, the manual departure and
// the smart arrival (lists sorted, since the smart punch's time is the clock's).
const WORDS = {
  ar: { terminal: 'حركة', out: 'خروج', in: 'دخول' },
  en: { terminal: 'Punch', out: 'Out', in: 'In' },
  de: { terminal: 'Buchung', out: 'Gehen', in: 'Kommen' },
  fr: { terminal: 'Pointage', out: 'Sortie', in: 'Entrée' }
};
const all = (w) => [w.terminal, w.terminal, w.out, w.in].sort();
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

for (const lang of Object.keys(WORDS)) {
  test(`the employee's own lists in ${lang}`, async () => {
    const w = WORDS[lang];
    const page = await newPage(browser, { lang, viewport: VIEWPORT });
    await page.addInitScript((t) => localStorage.setItem('mivak_employee_session_local', t), token);
    await page.goto(service.url + '/employee.html');
    await page.waitForFunction(() => document.querySelectorAll('#homeTimeline .line b').length === 4);
    assert.deepEqual((await texts(page, '#homeTimeline .line b')).sort(), all(w), 'today on the home card');
    await shoot(page, 'employee-home-' + lang);
    await page.click('[data-tab="smart"]');
    await page.waitForFunction(() => document.querySelectorAll('#attList .card b').length === 4);
    assert.deepEqual((await texts(page, '#attList .card b')).sort(), all(w), 'the own punches');
    await page.waitForSelector('#smartRecent .line b');
    assert.deepEqual(await texts(page, '#smartRecent .line b'), [w.in], 'the smart punches');
    await page.evaluate(() => document.getElementById('attList').scrollIntoView());
    await shoot(page, 'employee-punches-' + lang);
    assert.deepEqual(page.__errors || [], []);
    await page.context().close();
  });

  test(`the dashboard and the punch log in ${lang}`, async () => {
    const w = WORDS[lang];
    const page = await newPage(browser, { lang, viewport: VIEWPORT });
    await login(page, service.url);
    await page.evaluate(() => go('dashboard'));
    await page.waitForSelector('#dashRecent tbody tr');
    assert.deepEqual((await texts(page, '#dashRecent tbody td:nth-child(4)')).sort(), all(w), 'the latest punches');
    // Only a punch that names its direction is coloured by it.
    assert.deepEqual((await page.$$eval('#dashRecent tbody td:nth-child(4) .badge', (bs) => bs.map((b) => b.className))).sort(),
      ['badge ', 'badge ', 'badge in', 'badge out']);
    await page.evaluate(() => document.getElementById('dashRecent').scrollIntoView());
    await shoot(page, 'dashboard-' + lang);
    await page.evaluate(() => go('attendance'));
    await page.click('#liveViews [data-view="log"]');
    await page.waitForSelector('#liveLog tbody tr');
    assert.deepEqual((await texts(page, '#liveLog tbody td:nth-child(3)')).sort(), all(w), 'the punch log');
    await shoot(page, 'punch-log-' + lang);
    assert.deepEqual(page.__errors || [], []);
    await page.context().close();
  });
}
