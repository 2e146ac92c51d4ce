// The employee portal page in the real browser: activation, sign-in refusals, the request
// form's attachment limit, remote mode through the relay, and the smart client's rules.
import { test, after } from 'node:test';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { ADMIN, startService, startBroker, brokerInit, call, launchBrowser, newPage, zonedDate, zonedStamp } from './harness.mjs';

// MIVAK_E2E_SHOTS names a folder for screenshots of the pages a test looks at.
const shots = process.env.MIVAK_E2E_SHOTS || '';

const service = await startService();
const broker = await startBroker(service);
const browser = await launchBrowser();
after(async () => { await browser.close(); await broker.stop(); await service.stop(); });

const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;

async function newEmployee(code, extra = {}) {
  const r = await call(service, '/api/employees/save', { employee_code: code, name_ar: 'موظف ' + code, biometric_user_id: code, is_active: '1', ...extra }, admin);
  assert.equal(r.status, 200, JSON.stringify(r.j));
  return r.j.id;
}
async function inviteToken(id) {
  const r = await call(service, '/api/employee/invite/create', { employee_id: String(id) }, admin);
  assert.equal(r.status, 200, JSON.stringify(r.j));
  return new URL(r.j.activation_link).searchParams.get('token');
}
const nextToast = (page) => page.evaluate(() => new Promise((resolve) => {
  document.addEventListener('mivak:toast', (e) => resolve(e.detail.text), { once: true });
}));

// An activated employee and its session token, for the tests that need a signed-in page.
async function activated(code, extra) {
  const id = await newEmployee(code, extra);
  const r = await call(service, '/api/employee/activate', { token: await inviteToken(id), password: 'pass-word-1' });
  assert.equal(r.status, 200, JSON.stringify(r.j));
  return { id, token: r.j.token, username: r.j.username };
}

test('activation through company and token stores the session under the company and drops the token', async () => {
  const id = await newEmployee('E100');
  const token = await inviteToken(id);
  const page = await newPage(browser);
  await page.goto(`${service.url}/employee.html?company=C-77&token=${token}`);
  await page.waitForFunction(() => document.getElementById('actUser').textContent === 'E100');
  assert.equal(await page.textContent('#actEmployee'), 'موظف E100');
  assert.ok(await page.isHidden('#loginForm'));
  await page.fill('#actPass1', 'pass-word-1');
  await page.fill('#actPass2', 'pass-word-2');
  const mismatch = nextToast(page);
  await page.click('#actBtn');
  assert.equal(await mismatch, 'كلمتا المرور غير متطابقتين');
  await page.fill('#actPass2', 'pass-word-1');
  await page.click('#actBtn');
  await page.waitForSelector('#app:not([hidden])');
  assert.equal(new URL(page.url()).search, '', 'the invitation token left the address');
  assert.equal(await page.evaluate(() => localStorage.getItem('mivak_employee_company')), 'C-77');
  assert.match(await page.evaluate(() => localStorage.getItem('mivak_employee_session_C-77') || ''), /^[0-9a-f]{48}$/);
  await page.waitForFunction(() => document.getElementById('homeName').textContent === 'موظف E100');
  assert.equal(await page.textContent('#homeShift'), 'لا يوجد شيفت محدد');

  // The link works once.
  const again = await newPage(browser);
  await again.goto(`${service.url}/employee.html?token=${token}`);
  await again.waitForFunction(() => /مستخدم من قبل/.test(document.getElementById('activateBox').textContent));
  await page.context().close();
  await again.context().close();
});

test('a staff account is refused, keeps no token and its session is closed at once', async () => {
  const page = await newPage(browser);
  let staffToken = '';
  page.on('response', async (res) => {
    if (res.url().endsWith('/api/auth/login')) staffToken = (await res.json()).token || '';
  });
  await page.goto(service.url + '/employee.html');
  await page.fill('#empUser', ADMIN.user);
  await page.fill('#empPass', ADMIN.pass);
  const t = nextToast(page);
  await page.click('#empLoginBtn');
  assert.equal(await t, 'البوابة دي للموظفين فقط');
  assert.equal(await page.evaluate(() => localStorage.getItem('mivak_employee_session_local')), null);
  assert.ok(await page.isHidden('#app'));
  assert.notEqual(staffToken, '');
  await page.waitForFunction(() => true);
  const me = await call(service, '/api/auth/me', null, staffToken);
  assert.equal(me.status, 401, 'the staff session opened by the attempt is gone');
  await page.context().close();
});

test('an employee signs in, and an attachment over 2 MiB is refused before sending', async () => {
  const emp = await activated('E200', { base_salary: '8000' });
  const page = await newPage(browser);
  let saves = 0;
  page.on('request', (req) => { if (req.url().includes('/api/employee/requests/save')) saves++; });
  await page.goto(service.url + '/employee.html');
  await page.fill('#empUser', emp.username);
  await page.fill('#empPass', 'pass-word-1');
  await page.click('#empLoginBtn');
  await page.waitForSelector('#app:not([hidden])');
  // No punch today is said, not left blank.
  await page.waitForSelector('#homeNoPunches');
  assert.equal(await page.textContent('#homeTimeline'), 'لا توجد حركات اليوم');
  await page.click('[data-tab="requests"]');
  // The leave balance names each of its figures.
  await page.waitForFunction(() => document.getElementById('leaveCard').textContent.includes('رصيد الإجازات'));
  assert.deepEqual(await page.$$eval('#leaveCard .kv', (kv) => kv.map((k) => [k.querySelector('small').textContent, k.querySelector('b').textContent])),
    [['الرصيد السنوي + المرحّل', '21.0'], ['الأيام المستخدمة', '0.0'], ['الأيام المتبقية', '21.0']]);
  await page.click('#tab-requests [data-new-request="leave"]');
  await page.setInputFiles('#reqFile', { name: 'big.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(2 * 1024 * 1024 + 1) });
  const t = nextToast(page);
  await page.click('#reqSave');
  assert.equal(await t, 'حجم المرفق يجب ألا يزيد عن 2MB');
  assert.equal(saves, 0);

  // Exactly 2 MiB goes out, and the request is listed.
  await page.setInputFiles('#reqFile', { name: 'ok.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(2 * 1024 * 1024) });
  const sent = nextToast(page);
  await page.click('#reqSave');
  assert.equal(await sent, 'تم إرسال الطلب للإدارة');
  await page.waitForSelector('#reqList .req');
  assert.match(await page.textContent('#reqList'), /قيد المراجعة/);
  assert.match(await page.textContent('#reqList'), /(^|\D)1 يوم/);
  // Its attachment comes back as a download under the name it was sent with.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#reqList [data-attachment]')]);
  assert.equal(download.suggestedFilename(), 'ok.pdf');

  // The payslip: the net salary first, left to right so its sign stays in front, then the
  // row's lines under their labels, no key of the row.
  const net = (await call(service, '/api/employee/payroll?month=2025-06', undefined, emp.token)).j.rows[0].net_salary;
  assert.notEqual(net, 0);
  await page.click('[data-tab="payroll"]');
  await page.fill('#payMonth', '2025-06');
  await page.evaluate(() => { document.getElementById('payBox').textContent = ''; });
  await page.click('#payLoad');
  await page.waitForFunction(() => document.getElementById('payBox').textContent.length > 0);
  // Money has two decimals on the Arabic page as on the others (8,249.50, never 8,249.5).
  assert.equal(await page.textContent('#payNet'), net.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }));
  assert.equal(await page.$eval('#payNet bdi', (el) => getComputedStyle(el).direction), 'ltr');
  assert.match(await page.textContent('#payBox'), /أيام الغياب26/);
  assert.doesNotMatch(await page.textContent('#payBox'), /[a-z]_[a-z]|employee code|absent days/);
  await page.context().close();
});

test('remote mode goes through the relay and shows the offline state when the broker says so', async () => {
  const emp = await activated('E300');
  const page = await newPage(browser, { initScript: brokerInit });
  await page.goto(`${broker.url}/employee.html?company=C-9`);
  await page.fill('#empUser', emp.username);
  await page.fill('#empPass', 'pass-word-1');
  await page.click('#empLoginBtn');
  await page.waitForSelector('#app:not([hidden])');
  assert.ok(broker.companies.includes('C-9'));
  assert.ok(broker.envelopes.some((e) => e.path === '/api/employee/home'));

  await page.route('**/api/v1/p2p/request/**', (r) => r.fulfill({ status: 503, contentType: 'application/json', body: '{"ok":false,"error":"company_system_offline"}' }));
  const t = nextToast(page);
  await page.click('[data-tab="requests"]');
  assert.equal(await t, 'نظام الشركة غير متصل الآن. تأكد أن جهاز MIVAK في الشركة شغال ومتوصل بالإنترنت.');
  assert.ok(await page.isVisible('#offlineBanner'));
  // An answer that left before the broker went away may still land after the refusal.
  await page.waitForFunction(() => document.getElementById('connBadge').textContent === '● غير متصل', null, { timeout: 10000 });
  await page.context().close();
});

test('the liveness state machine on scripted readings', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/employee.html');
  const run = (action, readings) => page.evaluate(([a, rs]) => {
    const m = window.MIVAK_EMP.createLiveness(a);
    return rs.map((r) => m.feed(r));
  }, [action, readings]);
  const base = { t: 0, eye: 0.3, yaw: 0 };
  // A yaw move of 0.035 before 900 ms does not pass a blink; after it, as the fallback.
  assert.deepEqual(await run('blink', [base, { t: 500, eye: 0.3, yaw: 0.035 }, { t: 950, eye: 0.3, yaw: 0.035 }]),
    ['', '', 'head_motion_fallback']);
  assert.deepEqual(await run('blink', [base, { t: 200, eye: 0.2, yaw: 0 }, { t: 400, eye: 0.29, yaw: 0 }]), ['', '', 'blink']);
  assert.deepEqual(await run('turn_left', [base, { t: 100, eye: 0.3, yaw: -0.034 }, { t: 200, eye: 0.3, yaw: -0.04 }]),
    ['', '', 'head_motion']);
  assert.deepEqual(await run('turn_right', [base, { t: 200, eye: 0.2, yaw: 0 }, { t: 400, eye: 0.29, yaw: 0 }]), ['', '', 'blink_fallback']);
  const trace = await page.evaluate(() => {
    const m = window.MIVAK_EMP.createLiveness('blink');
    for (let i = 0; i < 80; i++) m.feed({ t: i * 10.4, eye: 0.312345, yaw: 0.0000049 });
    return m.result();
  });
  assert.equal(trace.values.length, 70);
  assert.deepEqual(trace.values[0], { t: 104, m: 0.3123, eye: 0.3123, yaw: 0 });

  // A descriptor goes out as a plain array.
  assert.equal(await page.evaluate(() => window.MIVAK_EMP.descriptorText(new Float32Array([0.5, -1]))), '[0.5,-1]');
  assert.match(await page.evaluate(() => window.MIVAK_EMP.deviceID()), /^MOB-\d+-\d+-\d+-\d+$/);
  await page.context().close();
});

test('GPS waiting rules', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/employee.html');
  const targets = (status) => page.evaluate((s) => window.MIVAK_EMP.gpsTargets(s), status);
  assert.deepEqual(await targets({ config: { location_min_samples: 1 } }), { required: 2, target: 80 });
  assert.deepEqual(await targets({ config: { location_min_samples: 9, max_accuracy_m: 1000 } }), { required: 5, target: 500 });
  assert.deepEqual(await targets({ config: { location_mode: 'sites', max_accuracy_m: 80 }, sites: [{ required_accuracy_m: 30 }, { required_accuracy_m: 0 }] }),
    { required: 3, target: 30 });
  assert.deepEqual(await targets({ config: { location_mode: 'any', max_accuracy_m: 80 }, sites: [{ required_accuracy_m: 30 }] }),
    { required: 3, target: 80 });
  assert.deepEqual(await targets({ config: { max_accuracy_m: 4 } }), { required: 3, target: 10 });
  const kept = await page.evaluate(() => window.MIVAK_EMP.validSamples([
    { latitude: 30, longitude: 31, accuracy: 20, time: 100000 },
    { latitude: 30, longitude: 31, accuracy: 5, time: 100000 - 30001 },
    { latitude: 30, longitude: 31, accuracy: 0, time: 100000 },
    { latitude: 30, longitude: 31, accuracy: 12, time: 99000 },
    { latitude: 30, longitude: 31, accuracy: 12, time: 99000 },
    { latitude: 30.0001, longitude: 31, accuracy: 12, time: 99000 },
    { latitude: 30, longitude: 31, accuracy: 12, time: 99500 }
  ], 100000).map((s) => [s.accuracy, s.age_ms, s.latitude]));
  assert.deepEqual(kept, [[12, 1000, 30], [12, 1000, 30.0001], [12, 500, 30], [20, 0, 30]],
    'an old reading, one without accuracy and a report seen twice are not counted; the best comes first');
  await page.context().close();
});

// The open pages of an employee who has left go back to the sign-in with a worded notice
// in their language, and forget the dead session.
// What an employee who has left reads, on the page still open and at the next sign-in:
// the account is no longer active and the company is to be asked (signing in again cannot help).
const noLongerActive = {
  ar: 'دخولك على البوابة موقوف لأن ملفك كموظف غير نشط، راجع الإدارة',
  en: 'Your portal access is suspended because your employee record is inactive; contact the administration',
  de: 'Ihr Portalzugang ist gesperrt, weil Ihr Mitarbeiterdatensatz inaktiv ist; wenden Sie sich an die Verwaltung',
  fr: 'Votre accès au portail est suspendu car votre fiche d’employé est inactive ; contactez l’administration'
};
test('an employee who has left is signed out at once and told why, on the open page and at the next sign-in, in every language', async () => {
  const emp = await activated('E600');
  const pages = {};
  for (const lang of Object.keys(noLongerActive)) {
    const signedIn = await call(service, '/api/auth/login', { username: emp.username, password: 'pass-word-1' });
    assert.equal(signedIn.status, 200, JSON.stringify(signedIn.j));
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await page.goto(service.url + '/employee.html');
    await page.evaluate((t) => localStorage.setItem('mivak_employee_session_local', t), signedIn.j.token);
    await page.reload();
    await page.waitForSelector('#app:not([hidden])');
    pages[lang] = page;
  }
  const left = await call(service, '/api/employees/save', { id: String(emp.id), employee_code: 'E600', name_ar: 'موظف E600', biometric_user_id: 'E600', is_active: '0' }, admin);
  assert.equal(left.status, 200, JSON.stringify(left.j));
  for (const [lang, text] of Object.entries(noLongerActive)) {
    const page = pages[lang];
    await page.click('[data-tab="requests"]');
    await page.waitForSelector('#authScreen:not([hidden])');
    assert.ok(await page.isHidden('#app'), lang);
    await page.waitForFunction((t) => document.getElementById('toast').textContent.trim() === t, text);
    if (shots) await page.screenshot({ path: path.join(shots, 'employee-left-open-' + lang + '.png') });
    assert.equal(await page.evaluate(() => localStorage.getItem('mivak_employee_session_local')), null, lang);
    await page.context().close();
  }

  for (const [lang, text] of Object.entries(noLongerActive)) {
    const p = await newPage(browser, { lang });
    await p.goto(service.url + '/employee.html');
    await p.fill('#empUser', emp.username);
    await p.fill('#empPass', 'pass-word-1');
    await p.click('#empLoginBtn');
    await p.waitForFunction((t) => document.getElementById('toast').textContent.trim() === t, text);
    assert.ok(await p.isHidden('#app'), lang);
    await p.context().close();
  }
});

test('the page in English, left to right', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await page.goto(service.url + '/employee.html');
  assert.equal(await page.getAttribute('html', 'dir'), 'ltr');
  assert.equal((await page.textContent('#empLoginBtn')).trim(), 'Sign in');
  assert.equal((await page.textContent('#authScreen h1')).trim(), 'Employee portal');
  assert.equal(await page.title(), 'MIVAK | Employee Portal');
  await page.context().close();
});

test('the punch lists name the punch type in the page language, apart from the sign-in word, and a manual punch\'s method once', async () => {
  const emp = await activated('E500');
  const d = new Date();
  const day = d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
  for (const [type, time] of [['in', '08:00'], ['out', '16:00']]) {
    const r = await call(service, '/api/attendance/manual', { employee_id: String(emp.id), punch_time: day + ' ' + time, punch_type: type, reason: 'forgot card' }, admin);
    assert.equal(r.status, 200, JSON.stringify(r.j));
  }
  for (const [lang, words, signIn, manual] of [['en', ['In', 'Out'], 'Sign in', 'Entered by the administration'],
    ['de', ['Kommen', 'Gehen'], 'Anmelden', 'Von der Verwaltung erfasst'], ['fr', ['Entrée', 'Sortie'], 'Connexion', 'Saisi par l’administration']]) {
    const page = await newPage(browser, { lang });
    await page.goto(service.url + '/employee.html');
    assert.equal((await page.textContent('#empLoginBtn')).trim(), signIn, lang);
    await page.evaluate((t) => localStorage.setItem('mivak_employee_session_local', t), emp.token);
    await page.reload();
    await page.waitForSelector('#homeTimeline .line b');
    assert.deepEqual(await page.$$eval('#homeTimeline .line b', (bs) => bs.map((b) => b.textContent.trim())), words, lang);
    await page.click('[data-tab="smart"]');
    await page.waitForSelector('#attList .card');
    const cards = await page.$$eval('#attList .card', (cs) => cs.map((c) => c.textContent));
    assert.equal(cards.length, 2, lang);
    for (const c of cards) assert.equal(c.split(manual).length - 1, 1, lang + ': ' + c);
    await page.context().close();
  }
});

test('the face engine comes from the CDN the build names; a failed model load is reported and retried', async () => {
  const emp = await activated('E400');
  assert.equal((await call(service, '/api/smart/settings/save', { enabled: '1' }, admin)).status, 200);
  const page = await newPage(browser);
  await page.context().addInitScript((t) => { localStorage.setItem('mivak_employee_session_local', t); }, emp.token);
  const lib = readFileSync(new URL('../node_modules/face-api.js/dist/face-api.min.js', import.meta.url));
  let scripts = 0, models = 0;
  await page.route(/face-api\.min\.js$/, (r) => { scripts++; r.fulfill({ status: 200, contentType: 'text/javascript', body: lib }); });
  await page.route(/\/weights\//, (r) => { models++; r.fulfill({ status: 404, body: '' }); });
  await page.goto(service.url + '/employee.html');
  await page.waitForSelector('#app:not([hidden])');
  await page.click('[data-tab="smart"]');
  await page.waitForSelector('#smartEnrollCard:not([hidden])');
  for (let attempt = 1; attempt <= 2; attempt++) {
    const t = nextToast(page);
    await page.click('#enrollBtn');
    assert.equal(await t, 'تعذر تحميل محرك الوجه، تأكد من الاتصال بالإنترنت');
  }
  assert.equal(scripts, 1, 'the library loads once');
  assert.ok(models >= 2, 'the models are asked for again on the next attempt');
  assert.equal(await page.evaluate(() => typeof window.faceapi.detectSingleFace), 'function');
  await page.context().close();
});

test('a request\'s length reads with its unit in the page\'s language, singular for one only, and its filing time on the company\'s clock', async () => {
  const emp = await activated('E800');
  const filed = [['leave', '2025-01-06', '2025-01-06', '', ''], ['leave', '2025-02-02', '2025-02-06', '', ''],
    ['leave', '2025-03-02', '2025-03-13', '', ''], ['permission', '2025-04-06', '2025-04-06', '09:00', '12:00']];
  for (const [type, from, to, start, end] of filed) {
    const r = await call(service, '/api/employee/requests/save', { request_type: type, from_date: from, to_date: to, start_time: start, end_time: end, details: 'x' }, emp.token);
    assert.equal(r.status, 200, JSON.stringify(r.j));
  }
  // The same form as the requests board's: whole counts without a decimal.
  const cases = [
    ['ar', ['1 يوم', '5 أيام', '12 يوم', '3 ساعات']],
    ['en', ['1 day', '5 days', '12 days', '3 hours']],
    ['de', ['1 Tag', '5 Tage', '12 Tage', '3 Stunden']]
  ];
  // Filed in UTC by the database, shown on the company's clock (Cairo) whatever zone the phone
  // is set to; each day and time of a request's line sits in its own left-to-right isolate.
  const stored = (await call(service, '/api/employee/requests/list', null, emp.token)).j.rows;
  const cairo = (utc) => zonedStamp(Date.parse(utc.replace(' ', 'T') + 'Z'), 'Africa/Cairo').slice(0, 16);
  const zones = { ar: 'Asia/Tokyo', en: 'UTC', de: 'America/New_York' };
  for (const [lang, want] of cases) {
    const page = await newPage(browser, { lang, timezoneId: zones[lang] });
    await page.goto(service.url + '/employee.html');
    await page.evaluate((t) => localStorage.setItem('mivak_employee_session_local', t), emp.token);
    await page.reload();
    await page.waitForSelector('#app:not([hidden])');
    await page.click('[data-tab="requests"]');
    await page.waitForSelector('#reqList .req');
    const got = await page.$$eval('#reqList .req', (cards) => cards.map((c) => /• (.+)$/.exec(c.children[3].textContent.trim())[1]));
    assert.deepEqual(got.sort(), want.slice().sort(), lang);
    for (const q of stored) {
      const card = `#reqList .req[data-id="${q.id}"]`;
      assert.equal((await page.textContent(card + ' > small bdi')).trim(), cairo(q.created_at), `${lang}: request ${q.id} filed ${q.created_at} UTC`);
      const isolated = await page.$$eval(card + ' .req-when bdi[dir="ltr"]', (els) => els.map((e) => e.textContent));
      const ends = [[q.from_date, q.start_time], [q.to_date, q.end_time]].map((x) => x.filter(Boolean).join(' '));
      assert.deepEqual(isolated, ends[0] === ends[1] ? [ends[0]] : ends, `${lang}: request ${q.id}`);
    }
    await page.context().close();
  }
});

test('the page asks for the company\'s days, whatever zone the phone is set to', async () => {
  // A day apart at every hour: the company's clock 11 hours behind UTC, the phone's 14 ahead.
  const BUSINESS = 'Pacific/Pago_Pago', PHONE = 'Pacific/Kiritimati';
  assert.equal((await call(service, '/api/settings/save', { timezone_id: BUSINESS }, admin)).status, 200);
  assert.equal((await call(service, '/api/smart/settings/save', { enabled: '1' }, admin)).status, 200);
  try {
    const emp = await activated('E900');
    const dayIn = (zone, ms = Date.now()) => zonedDate(ms, zone);
    const page = await newPage(browser, { timezoneId: PHONE });
    const asked = [];
    page.on('request', (q) => { if (q.url().includes('/api/employee/attendance?')) asked.push(new URL(q.url()).searchParams); });
    await page.context().addInitScript((t) => { localStorage.setItem('mivak_employee_session_local', t); }, emp.token);
    await page.goto(service.url + '/employee.html');
    await page.waitForSelector('#app:not([hidden])');
    await page.click('[data-tab="smart"]');
    await page.waitForFunction(() => document.getElementById('smartRecent').textContent.trim() !== '');
    const today = dayIn(BUSINESS);
    assert.notEqual(dayIn(PHONE), today);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('attFrom').value, document.getElementById('attTo').value, document.getElementById('payMonth').value]),
      [dayIn(BUSINESS, Date.now() - 30 * 86400000), today, today.slice(0, 7)]);
    assert.ok(asked.length >= 2, 'lists asked for: ' + asked.length);
    for (const q of asked) assert.equal(q.get('to'), today, String(q));
    await page.click('[data-tab="home"]');
    await page.click('[data-new-request="leave"]');
    assert.deepEqual([await page.inputValue('#reqFrom'), await page.inputValue('#reqTo')], [today, today]);
    await page.context().close();
  } finally {
    await call(service, '/api/settings/save', { timezone_id: 'Africa/Cairo' }, admin);
    await call(service, '/api/smart/settings/save', { enabled: '0' }, admin);
  }
});
