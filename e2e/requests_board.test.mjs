// The requests board and the invitation dialog of the admin client in the real browser.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, startService, call, launchBrowser, newPage, login, zonedStamp } from './harness.mjs';

const service = await startService([`${ADMIN.user}:${ADMIN.pass}:admin:*`, 'hr:Hr#20245:user:requests.view,employees.view']);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });
const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;

// A UTC instant on the business clock (no zone is set: Africa/Cairo, which has summer time).
const cairo = (ms) => zonedStamp(ms, 'Africa/Cairo');
const utc = (stamp) => Date.parse(stamp.replace(' ', 'T') + 'Z');

async function employee(code, name) {
  const r = await call(service, '/api/employees/save', { employee_code: code, name_ar: name, biometric_user_id: code, is_active: '1' }, admin);
  assert.equal(r.status, 200, JSON.stringify(r.j));
  return r.j.id;
}

test('the board shows requests by status with balances, and decisions ask for a rejection reason', async () => {
  const a = await employee('R1', 'سارة');
  const b = await employee('R2', 'عمر');
  const file = (await call(service, '/api/requests/create', { employee_id: a, request_type: 'leave', from_date: '2026-03-01', to_date: '2026-03-03', days: '3' }, admin)).j.id;
  const other = (await call(service, '/api/requests/create', { employee_id: b, request_type: 'permission', from_date: '2026-03-02', start_time: '09:00', end_time: '17:40', hours: '8.66666666666667' }, admin)).j.id;
  const done = (await call(service, '/api/requests/create', { employee_id: b, request_type: 'other', details: 'x' }, admin)).j.id;
  const bare = (await call(service, '/api/requests/create', { employee_id: b, request_type: 'other', details: '' }, admin)).j.id;
  assert.equal((await call(service, '/api/requests/decision', { id: done, decision: 'approved' }, admin)).status, 200);

  const page = await newPage(browser);
  await login(page, service.url);
  await page.evaluate(() => go('requests'));
  await page.waitForSelector('#rbBoard .rb-card');
  const counts = await page.$$eval('.rb-col', (cols) => cols.map((c) => [c.dataset.status, c.querySelector('.rb-count').textContent]));
  assert.deepEqual(counts, [['pending', '3'], ['approved', '1'], ['rejected', '0']]);
  const leave = await page.textContent(`.rb-card[data-id="${file}"]`);
  // Three days take the Arabic plural, in the phone's form.
  assert.match(leave, /2026-03-01 ← 2026-03-03 • 3 أيام/);
  assert.match(leave, /الرصيد المتبقي: 21 يوم من 21/);
  assert.equal(await page.textContent('#pageTitle'), 'طلبات الموظفين');
  // Hours are shown rounded to one decimal.
  assert.match(await page.textContent(`.rb-card[data-id="${other}"]`), /09:00–17:40 • 8\.7 ساعة/);
  assert.match(await page.textContent(`.rb-card[data-id="${done}"]`), /وافق boss · \d{4}-\d\d-\d\d \d\d:\d\d/);
  // HR's words before what it wrote; with nothing written they stand without a colon.
  assert.equal((await page.textContent(`.rb-card[data-id="${done}"] .rb-details`)).trim(), 'بواسطة الموارد البشرية: x');
  assert.equal((await page.textContent(`.rb-card[data-id="${bare}"] .rb-details`)).trim(), 'بواسطة الموارد البشرية');

  // A blank reason refuses the rejection in the browser.
  let decisions = 0;
  page.on('request', (r) => { if (r.url().includes('/api/requests/decision')) decisions++; });
  page.once('dialog', (d) => d.accept('   '));
  await page.click(`.rb-card[data-id="${other}"] .btn.danger`);
  await page.waitForFunction(() => /لازم تكتب سبب الرفض/.test(document.getElementById('toast').textContent));
  assert.equal(decisions, 0);
  page.once('dialog', (d) => d.accept('مش مناسب'));
  await page.click(`.rb-card[data-id="${other}"] .btn.danger`);
  await page.waitForFunction(() => document.querySelector('.rb-col[data-status="rejected"] .rb-count').textContent === '1');

  // An attachment is handed over as a download under its stored name, or a made-up one.
  const answers = { 7: { ok: true, name: 'note.pdf', data: 'data:application/pdf;base64,JVBERg==' }, 8: { ok: true, data: 'data:application/octet-stream;base64,eA==' } };
  await page.route('**/api/requests/attachment?id=*', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[new URL(r.request().url()).searchParams.get('id')]) }));
  for (const [id, name] of [[7, 'note.pdf'], [8, 'MIVAK_Attachment_8']]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate((i) => rbAttachment(i), id)]);
    assert.equal(download.suggestedFilename(), name);
  }
  await page.context().close();

  // Who decided reads "Approved by" / "Rejected by" in English, apart from the HR inbox's
  // reject button that shares the Arabic word.
  const en = await newPage(browser, { lang: 'en' });
  await login(en, service.url);
  await en.evaluate(() => go('requests'));
  await en.waitForSelector('#rbBoard .rb-card .rb-by');
  assert.match((await en.textContent(`.rb-card[data-id="${done}"] .rb-by`)).trim(), /^Approved by boss · \d{4}-\d\d-\d\d \d\d:\d\d$/);
  assert.match((await en.textContent(`.rb-card[data-id="${other}"] .rb-by`)).trim(), /^Rejected by boss · \d{4}-\d\d-\d\d \d\d:\d\d$/);
  // A request HR filed reads its opening words in the page's language, what HR wrote as written.
  assert.equal((await en.textContent(`.rb-card[data-id="${done}"] .rb-details`)).trim(), 'Filed by HR: x');
  assert.equal((await en.textContent(`.rb-card[data-id="${bare}"] .rb-details`)).trim(), 'Filed by HR');
  await en.context().close();
});

// A list that cannot be read leaves the board with the error's label, in the page's
// language, instead of an empty page and an unhandled error.
test('a failed load of the requests shows the error label on the board', async () => {
  const labels = {
    ar: 'ليس لديك صلاحية لتنفيذ هذه العملية',
    en: 'You do not have permission to do this',
    de: 'Sie haben keine Berechtigung für diese Aktion',
    fr: 'Vous n’avez pas l’autorisation d’effectuer cette opération'
  };
  for (const [lang, label] of Object.entries(labels)) {
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await login(page, service.url);
    await page.route('**/api/requests/list', (r) => r.fulfill({ status: 403, contentType: 'application/json', body: '{"ok":false,"error":"permission_denied"}' }));
    await page.evaluate(() => go('requests'));
    await page.waitForSelector('#page-requests .v62-error');
    assert.equal((await page.textContent('#page-requests .v62-error')).trim(), label, lang);
    assert.deepEqual(page.__errors || [], [], lang);
    if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: process.env.MIVAK_E2E_SHOTS + '/requests-failed-' + lang + '.png' });
    await page.context().close();
  }
});

test('the CSV export is byte-exact, in the page\'s words, and defuses formula cells', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  const csv = await page.evaluate(() => rbCSV([
    { employee_code: 'E1', name_ar: 'سارة', request_type: 'leave', from_date: '2026-03-01', to_date: '2026-03-01', start_time: '', end_time: '', days: 1, hours: 0, status: 'approved', details: 'say "hi"', manager_note: '=HYPERLINK("x")', approved_by_name: 'Administrator', created_at: '2026-02-01 10:00:00' },
    { employee_code: '+20', name_ar: '-x', request_type: 'other', from_date: '', to_date: '', start_time: '', end_time: '', days: 0, hours: 2, status: 'cancelled', details: 'بواسطة الموارد البشرية: @cmd', manager_note: null, created_at: '2026-02-02 11:00:00' }
  ]));
  assert.equal(csv,
    '\ufeff"الكود","الموظف","نوع الطلب","من تاريخ","إلى تاريخ","من الساعة","إلى الساعة","المدة","الحالة","التفاصيل","ملاحظة الإدارة","القرار بواسطة","اتقدم"\r\n' +
    '"E1","سارة","إجازة","2026-03-01","2026-03-01","","","1 يوم","موافق عليها","say ""hi""","\'=HYPERLINK(""x"")","مدير النظام","2026-02-01 12:00:00"\r\n' +
    '"\'+20","\'-x","طلب آخر","","","","","2 ساعتين","ملغي","بواسطة الموارد البشرية: @cmd","","","2026-02-02 13:00:00"\r\n', 'the stored UTC stamps on the business clock');
  // Filed on behalf from 22:00 to 02:00: no wrap past midnight, so 0 hours and 1 day.
  const form = await page.evaluate(() => rbOnBehalfForm('5', 'permission', '2026-03-01', '', '22:00', '02:00', ''));
  assert.deepEqual([form.days, form.hours, form.to_date], [1, 0, '2026-03-01']);
  await page.context().close();
});

test('the invitation dialog shows the link left to right and the expiry on the business clock, and a non-administrator gets admin_only', async () => {
  const id = await employee('R9', 'منى');
  // A browser nine hours east of UTC still reads the expiry on the business clock.
  const page = await newPage(browser, { timezoneId: 'Asia/Tokyo' });
  await login(page, service.url);
  const created = page.waitForResponse((r) => r.url().includes('/api/employee/invite/create'));
  await page.evaluate((e) => openEmployeeInvite({ id: e }), id);  // as the employees table passes its row
  const stamp = (await (await created).json()).expires_at;
  await page.waitForSelector('#inviteLink');
  assert.match(await page.inputValue('#inviteLink'), /\/activate\/\?company=MV-[0-9A-F]{12}&token=[0-9a-f]{64}$/);
  assert.equal(await page.$eval('#inviteLink', (el) => getComputedStyle(el).direction), 'ltr');
  assert.equal(await page.textContent('#inviteUser'), 'R9');
  assert.equal(await page.textContent('#inviteExpiry'), cairo(Date.parse(stamp)).slice(0, 16), stamp);
  await page.evaluate(() => inviteQR());
  await page.waitForSelector('.invite-qr svg');
  await page.context().close();

  const hr = await newPage(browser);
  await login(hr, service.url, 'hr', 'Hr#20245');
  await hr.evaluate((e) => openEmployeeInvite(e), id);
  await hr.waitForFunction(() => document.getElementById('toast').textContent.length > 0);
  assert.doesNotMatch(await hr.textContent('#toast'), /^$/);
  assert.equal(await hr.$('#inviteLink'), null);
  await hr.context().close();
});

test('a request card shows when it was filed and decided on the business clock, in a browser of another zone', async () => {
  const id = await employee('R12', 'هالة');
  const req = (await call(service, '/api/requests/create', { employee_id: id, request_type: 'other', details: 'شهادة' }, admin)).j.id;
  assert.equal((await call(service, '/api/requests/decision', { id: req, decision: 'approved' }, admin)).status, 200);
  const row = (await call(service, '/api/requests/list', null, admin)).j.rows.find((r) => r.id === req);
  const page = await newPage(browser, { timezoneId: 'Asia/Tokyo', lang: 'en' });
  await login(page, service.url);
  await page.evaluate(() => go('requests'));
  const card = `.rb-card[data-id="${req}"]`;
  await page.waitForSelector(card);
  // The database wrote the filing time in UTC; the service wrote the decision on the
  // business clock (Cairo), though the test server's computer runs in UTC, and it is shown as
  // stored. Both read on the one clock: the decision is not older than the request.
  const filed = cairo(utc(row.created_at));
  assert.equal((await page.textContent(card + ' .rb-when')).trim(), 'Submitted: ' + filed.slice(0, 16));
  assert.match(await page.textContent(card + ' .rb-by'), new RegExp('boss · ' + row.approved_at.slice(0, 16) + '$'));
  assert.ok(row.approved_at >= filed && utc(row.approved_at) - utc(filed) < 10 * 60000, `filed ${filed}, decided ${row.approved_at}`);
  // The activity log reads its UTC stamps on the same clock.
  const audits = (await call(service, '/api/audit/list', null, admin)).j.rows;
  assert.equal(await page.evaluate((s) => auLocal(s), audits[0].created_at), cairo(utc(audits[0].created_at)));
  await page.context().close();
});
