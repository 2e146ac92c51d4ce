// The smart attendance administration screen and the site map editor in the real browser.
// Map tiles are never fetched: every request outside loopback is answered 404 here.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, startService, call, launchBrowser, newPage, login } from './harness.mjs';

const service = await startService([`${ADMIN.user}:${ADMIN.pass}:admin:*`, 'star:Star#20245:user:*']);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });
const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
// A call that must answer 200; its JSON.
async function ok(pathname, form, token) {
  const r = await call(service, pathname, form, token);
  assert.equal(r.status, 200, pathname + ' ' + JSON.stringify(r.j));
  return r.j;
}

async function page(user = ADMIN.user, pass = ADMIN.pass, lang) {
  const p = await newPage(browser, { lang });
  let outside = 0;
  await p.context().route((url) => !/^https?:\/\/127\./.test(url.href), (r) => { outside++; r.fulfill({ status: 404, body: '' }); });
  p.outside = () => outside;
  await login(p, service.url, user, pass);
  return p;
}

test('security levels, presets and the settings save that re-sends all sixteen keys', async () => {
  const p = await page();
  const levels = await p.evaluate(() => [
    saLevel({ face_required: true, single_device: false, require_liveness: true }),
    saLevel({ face_required: true, single_device: true, require_liveness: true }),
    saLevel({ face_required: false, single_device: true, require_liveness: true }),
    saLevel({ face_required: true, single_device: true, require_liveness: false })]);
  assert.deepEqual(levels, ['medium', 'strict', 'normal', 'medium']);

  await p.evaluate(() => go('smart'));
  await p.waitForSelector('#saLevels');
  assert.equal(await p.getAttribute('#saLevels .active', 'data-level'), 'strict', 'the seeded settings are strict');
  // With nothing enrolled or tried, each section says so across its whole width, and the
  // successful attempts read as a share of all of them.
  const empties = await p.$$eval('.sa-empty', (els) => els.map((e) => [e.textContent, e.offsetWidth > e.closest('.sa-section').clientWidth / 2]));
  assert.deepEqual(empties, [['لسه مفيش بصمات وجه متسجلة', true], ['لسه مفيش محاولات بصمة من الموبايل', true]]);
  assert.deepEqual(await p.$$eval('.v62-kpi .k-sub', (els) => els.map((e) => e.textContent)), ['من 0']);
  const posted = [];
  p.on('request', (r) => { if (r.url().endsWith('/api/smart/settings/save')) posted.push(new URLSearchParams(r.postData())); });
  await p.click('#saLevels [data-level="normal"]');
  await p.waitForFunction(() => document.querySelector('#saLevels .active').dataset.level === 'normal');
  const form = posted[0];
  assert.equal([...form.keys()].length, 16);
  assert.deepEqual(['location_mode', 'face_required', 'require_liveness', 'single_device', 'enabled', 'challenge_seconds'].map((k) => form.get(k)),
    ['sites', '0', '0', '0', '0', '60']);

  // The switch names the setting: ticking it turns smart attendance on, and its label stays.
  const sw = async () => [await p.isChecked('#saEnabled'), (await p.textContent('.sa-switch')).trim()];
  assert.deepEqual(await sw(), [false, 'تشغيل الحضور الذكي']);
  await p.$eval('#saEnabled', (el) => { el.dataset.before = '1'; });
  await p.check('#saEnabled');
  await p.waitForSelector('#saEnabled:not([data-before])');  // drawn again from the saved settings
  assert.equal(posted[1].get('enabled'), '1');
  assert.equal((await call(service, '/api/smart/admin/overview', undefined, admin)).j.config.enabled, true);
  assert.deepEqual(await sw(), [true, 'تشغيل الحضور الذكي']);
  await p.context().close();
});

test('the site button is for administrators; the editor saves what the map shows', async () => {
  const star = await page('star', 'Star#20245');
  await star.evaluate(() => go('smart'));
  assert.equal(await star.$('#saAddSite'), null, 'a "*" list is no administrator: the site route would refuse it');
  await star.context().close();

  const p = await page();
  await p.evaluate(() => go('smart'));
  await p.click('#saAddSite');
  await p.waitForSelector('#smMap .sm-tile', { state: 'attached' });
  assert.equal(await p.inputValue('#smCoords'), '30.044400, 31.235700');
  await p.fill('#smCoords', '30.1, 31.3');
  assert.deepEqual(await p.evaluate(() => [smEd.lat, smEd.lon]), [30.1, 31.3]);
  for (let i = 0; i < 5; i++) await p.click('#smZoomIn');
  assert.equal(await p.evaluate(() => smEd.zoom), 19, 'zoom stops at 19');
  await p.evaluate(() => { smEd.zoom = 3; smDraw(); });
  await p.click('#smZoomOut');
  assert.equal(await p.evaluate(() => smEd.zoom), 3, 'and at 3');
  await p.evaluate(() => { smEd.radius = smClampRadius(1503); smDraw(); });
  assert.equal(await p.inputValue('#smRadius'), '1000', 'the slider shows its end');
  await p.fill('#smName', 'المصنع');
  await p.click('#smSave');
  await p.waitForFunction(() => /تم حفظ الموقع/.test(document.getElementById('toast').textContent));
  const sites = (await call(service, '/api/smart/admin/overview', null, admin)).j.sites;
  const saved = sites.find((s) => s.name === 'المصنع');
  assert.deepEqual([saved.latitude, saved.longitude, saved.radius_m], [30.1, 31.3, 1500]);
  await p.waitForSelector(`.sm-card[data-id="${saved.id}"]`);
  assert.match(await p.textContent(`.sm-card[data-id="${saved.id}"]`), /نطاق 1500 متر/);
  assert.ok(p.outside() > 0, 'tiles were asked for, and answered here');

  // A search of two characters clears the list without a request.
  await p.click(`.sm-card[data-id="${saved.id}"] .sm-edit`);
  await p.waitForSelector('#smSearch');
  let searches = 0;
  p.on('request', (r) => { if (r.url().includes('/api/smart/geocode-search')) searches++; });
  await p.fill('#smSearch', 'ab');
  await p.press('#smSearch', 'Enter');
  assert.equal(searches, 0);
  await p.context().close();
});

test('tile math', async () => {
  const p = await page();
  const r = await p.evaluate(() => ({
    origin: smTileXY(0, 0, 1), cairo: smTileXY(30.0444, 31.2357, 16), mpp0: smMetersPerPixel(0, 0), mpp: smMetersPerPixel(60, 10),
    card: [smCardRadius(1), smCardRadius(100), smCardRadius(5000)], clamp: [smClampRadius(3), smClampRadius(1234), smClampRadius(9000)]
  }));
  assert.deepEqual(r.origin, { x: 1, y: 1 });
  assert.equal(Math.floor(r.cairo.x), 38454);
  assert.equal(Math.floor(r.cairo.y), 27029);
  assert.equal(r.mpp0, 156543.03392);
  assert.ok(Math.abs(r.mpp - 156543.03392 * 0.5 / 1024) < 1e-9);
  assert.deepEqual(r.card, [14, 25, 40]);
  assert.deepEqual(r.clamp, [20, 1230, 2000]);
  await p.context().close();
});

test('the branches page adds a site for its branch and draws its card', async () => {
  await call(service, '/api/employees/save', { employee_code: 'B1', name_ar: 'فرع الشمال', branch: 'North', is_active: '1' }, admin);
  const p = await page();
  await p.evaluate(() => go('devices'));
  await p.click('#brGrid .br-card[data-name="North"]');
  await p.evaluate(() => brTab('mobile'));
  await p.click('#brAddSite');
  await p.waitForSelector('#smName');
  assert.equal(await p.inputValue('#smName'), 'موقع North');
  await p.fill('#smCoords', '30.2, 31.4');
  await p.click('#smSave');
  const card = p.locator('#brSites .sm-card', { hasText: 'موقع North' });
  await card.waitFor();
  const site = (await call(service, '/api/smart/admin/overview', null, admin)).j.sites.find((s) => s.name === 'موقع North');
  assert.deepEqual([site.branch, site.latitude, site.longitude], ['North', 30.2, 31.4]);
  assert.equal(await card.getAttribute('data-id'), String(site.id));
  assert.equal(await p.evaluate(() => br.tab), 'mobile', 'the branch is drawn again on the tab it showed');
  await p.context().close();
});

test('the HR inbox shows the face of a pending enrolment', async () => {
  const emp = await ok('/api/employees/save', { employee_code: 'F1', name_ar: 'صاحب الوجه', is_active: '1' }, admin);
  const invite = await ok('/api/employee/invite/create', { employee_id: String(emp.id) }, admin);
  const token = (await ok('/api/employee/activate', {
    token: new URL(invite.activation_link).searchParams.get('token'), password: 'pass-word-1'
  })).token;
  await ok('/api/smart/settings/save', { enabled: '1', require_liveness: '0', location_mode: 'any', reverse_geocode: '0' }, admin);
  const face = JSON.stringify([0.1, ...new Array(127).fill(0)]);
  const photo = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const challenge = (await ok('/api/employee/smart/enroll-challenge', null, token)).challenge;
  await ok('/api/employee/smart/enroll', {
    challenge, descriptor1: face, descriptor2: face, descriptor3: face, liveness_descriptor: face, liveness_trace: '', mobile_device_id: 'MOB-F1', photo
  }, token);

  const p = await page();
  await p.evaluate(() => go('payroll'));
  await p.evaluate(() => hubTab('inbox'));
  const img = p.locator('.inbox-item.task[data-kind="face_enroll"] .inbox-ic img');
  await img.waitFor();
  assert.equal(await img.getAttribute('src'), photo);
  await img.click();
  await p.waitForSelector('#modal:not([hidden]) img.inbox-photo');
  assert.equal(await p.getAttribute('#modal img.inbox-photo', 'src'), photo);
  await p.context().close();

  // In English the task names the employee in a translated sentence, and its second
  // button reads "Reject" (the requests board's "رفض" means "rejected by").
  const en = await page(ADMIN.user, ADMIN.pass, 'en');
  await en.evaluate(() => go('payroll'));
  await en.evaluate(() => hubTab('inbox'));
  const item = '.inbox-item.task[data-kind="face_enroll"]';
  await en.waitForSelector(item);
  assert.equal((await en.textContent(item + ' b')).trim(), 'Face enrolment to approve: صاحب الوجه F1');
  assert.deepEqual(await en.$$eval(item + ' .row button', (bs) => bs.map((b) => b.textContent.trim())), ['Approve the face', 'Reject']);
  await en.context().close();
});

test('a phone change under the one-phone rule is undone from the enrolment tile, after a translated confirmation, with its audit row', async () => {
  const emp = await ok('/api/employees/save', { employee_code: 'R7', name_ar: 'صاحب الموبايل', is_active: '1' }, admin);
  const invite = await ok('/api/employee/invite/create', { employee_id: String(emp.id) }, admin);
  const token = (await ok('/api/employee/activate', {
    token: new URL(invite.activation_link).searchParams.get('token'), password: 'pass-word-1'
  })).token;
  await ok('/api/smart/settings/save', { enabled: '1', single_device: '1', require_liveness: '0', location_mode: 'any', reverse_geocode: '0' }, admin);
  const face = JSON.stringify([0.2, ...new Array(127).fill(0)]);
  const enrol = async (phone) => call(service, '/api/employee/smart/enroll', {
    challenge: (await ok('/api/employee/smart/enroll-challenge', null, token)).challenge,
    descriptor1: face, descriptor2: face, descriptor3: face, liveness_descriptor: face, liveness_trace: '', mobile_device_id: phone,
    photo: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='
  }, token);
  const first = await enrol('MOB-OLD');
  assert.equal(first.status, 200, JSON.stringify(first.j));
  const refused = await enrol('MOB-NEW');
  assert.deepEqual([refused.status, refused.j.error], [403, 'device_not_authorized']);

  const p = await page(ADMIN.user, ADMIN.pass, 'de');
  await p.evaluate(() => go('smart'));
  const reset = `.sa-face[data-emp="${emp.id}"] .sa-reset`;
  await p.waitForSelector(reset);
  assert.equal((await p.textContent(reset)).trim(), 'Gesicht und Handy zurücksetzen');
  // The card names the employee by code too: a namesake's card is not the one reset.
  assert.equal((await p.textContent(`.sa-face[data-emp="${emp.id}"] .sa-code`)).trim(), 'R7');
  const asked = [];
  // Dismissed first: nothing changes; then accepted.
  p.once('dialog', (d) => { asked.push(d.message()); d.dismiss(); });
  await p.click(reset);
  assert.equal(asked.length, 1);
  assert.equal(asked[0], 'Gesichtserfassung und Handybindung zurücksetzen für صاحب الموبايل (R7)?\n' +
    'Der Mitarbeiter muss sein Gesicht auf dem Handy, das er nutzen wird, neu erfassen.');
  assert.equal((await enrol('MOB-NEW')).status, 403, 'a dismissed confirmation resets nothing');
  p.once('dialog', (d) => d.accept());
  await p.click(reset);
  await p.waitForFunction((id) => !document.querySelector(`.sa-face[data-emp="${id}"]`), emp.id);
  assert.match(await p.textContent('#toast'), /neuen Handy/);
  await p.context().close();

  const audit = (await ok('/api/audit/list', null, admin)).rows.find((r) => r.action === 'SMART_ENROLLMENT_RESET');
  assert.deepEqual([audit.entity, String(audit.entity_id)], ['employee', String(emp.id)]);
  assert.equal((await enrol('MOB-NEW')).status, 200, 'the new phone enrols and is bound');
  assert.equal((await enrol('MOB-OLD')).status, 403, 'and the old one is now refused');
});
