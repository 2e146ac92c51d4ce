// The shifts, users, audit and punch log screens in the real browser, and the record
// screens in English.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, startService, launchBrowser, newPage, login, call, zonedParts } from './harness.mjs';

const PORTAL = { user: 'portal1', pass: 'Portal#2024' };
const CLERK = { user: 'clerk', pass: 'Clerk#2024' };
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${PORTAL.user}:${PORTAL.pass}:employee:-`,
  `${CLERK.user}:${CLERK.pass}:user:attendance.view,employees.view`
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

const token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
const toastIs = (page, text) => page.waitForFunction((t) => document.querySelector('#toast .toast-text')?.textContent === t, text);

test('a night shift shows its daily time across midnight with two bar segments', async () => {
  const saved = await call(service, '/api/shifts/save', {
    id: '0', name: 'Night', start_time: '22:00', end_time: '06:00', break_minutes: '30', grace_minutes: '15',
    overtime_after_minutes: '30', work_days: '0,1,2', is_active: '1'
  }, token);
  assert.equal(saved.status, 200, JSON.stringify(saved.j));
  const page = await newPage(browser);
  await login(page, service.url);
  await page.evaluate(() => go('shifts'));
  const card = page.locator(`.sh-card[data-id="${saved.j.id}"]`);
  await card.waitFor();
  assert.equal(await card.locator('.sh-daily').textContent(), '7س 30د');
  assert.equal(await card.locator('.sh-seg').count(), 2);
  assert.match(await card.textContent(), /بيعدي نص الليل/);
  assert.match(await card.textContent(), /الأحد، الاثنين، الثلاثاء/);

  // A new shift from the night template: its summary, and no day gives the notice.
  await page.click('text=+ وردية جديدة');
  await page.click('.sh-templates button:has-text("ليلي")');
  assert.equal(await page.inputValue('#sf_start_time'), '22:00');
  assert.match(await page.textContent('#sfSummary'), /^📋 الموظف بيشتغل 7س 30د يوميًا من 22:00 لـ 06:00 \(لليوم اللي بعده\)، 6 أيام في الأسبوع/);
  await page.$$eval('#sfDays input', (cs) => cs.forEach((c) => { c.checked = false; }));
  await page.click('text=حفظ الوردية');
  await toastIs(page, 'اختر يوم عمل واحد على الأقل');
  await page.context().close();
});

// A switched-off shift takes no employees: the distribution board offers it neither as a
// column nor in its list, and with every shift off it says so instead of opening.
test('the distribution board offers active shifts only', async () => {
  const save = async (name, active) => (await call(service, '/api/shifts/save', {
    id: '0', name, start_time: '09:00', end_time: '17:00', break_minutes: '0', grace_minutes: '0',
    overtime_after_minutes: '0', work_days: '0,1,2,3,4', is_active: active
  }, token)).j.id;
  const on = await save('Board on', '1');
  const off = await save('Board off', '0');
  const page = await newPage(browser, { viewport: { width: 1366, height: 768 } });
  await login(page, service.url);
  await page.evaluate(() => go('shifts'));
  await page.locator(`.sh-card[data-id="${on}"]`).waitFor();
  await page.evaluate((id) => openShiftBoard(id), off);
  await page.waitForSelector('#sbBoard .sb-col');
  const columns = await page.$$eval('#sbBoard .sb-col[data-shift]', (cs) => cs.map((c) => Number(c.dataset.shift)));
  const options = await page.$$eval('#sbTarget option', (os) => os.map((o) => Number(o.value)));
  assert.ok(columns.includes(on) && !columns.includes(off), JSON.stringify(columns));
  assert.deepEqual(options, columns);
  assert.ok(columns.includes(await page.$eval('#sbBoard .sb-col.focus', (c) => Number(c.dataset.shift))), 'an active shift has the focus');
  await page.evaluate(() => closeModal());
  await page.evaluate(() => { sh.shifts.forEach((s) => { s.is_active = 0; }); openShiftBoard(); });
  await toastIs(page, 'كل الورديات موقوفة. فعّل وردية الأول.');
  await page.context().close();
});

test('users: the gm preset saves role user with every permission; portal accounts are not listed', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await page.evaluate(() => go('users'));
  await page.waitForSelector('#usCards');
  const listed = await page.$$eval('#usCards .us-card', (cs) => cs.map((c) => c.dataset.username));
  assert.ok(listed.includes(ADMIN.user) && listed.includes(CLERK.user));
  assert.ok(!listed.includes(PORTAL.user));
  // One's own card offers no pause.
  assert.match(await page.textContent(`.us-card[data-username="${ADMIN.user}"]`), /\(انت\)/);

  await page.click('text=+ مستخدم جديد');
  await page.waitForSelector('#ufRoles');
  await page.fill('#uf_display_name', 'Manager');
  await page.fill('#uf_username', 'gm1');
  await page.fill('#uf_password', 'Strong#2024');
  await page.fill('#uf_password2', 'Strong#2024');
  await page.click('#ufRoles button[data-key="gm"]');
  await page.click('#ufSave');
  await toastIs(page, 'تم حفظ المستخدم');
  const users = (await call(service, '/api/users/list', null, token)).j.rows;
  const gm = users.find((u) => u.username === 'gm1');
  assert.equal(gm.role, 'user');
  assert.equal(gm.permissions.split(',').length, 18);
  const meta = (await call(service, '/api/users/meta', null, token)).j.rows.find((m) => m.id === gm.id);
  assert.equal(meta.role_preset, 'gm');

  // A failing second save is shown as an error, not as success.
  await page.waitForSelector(`.us-card[data-username="gm1"]`);
  await page.route('**/api/users/meta', (r) => (r.request().method() === 'POST'
    ? r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"database_locked"}' })
    : r.continue()));
  const cards = await page.$$eval('#usCards .us-card', (cs) => cs.map((c) => c.dataset.username));
  await page.click(`#usCards .us-card:nth-child(${cards.indexOf('gm1') + 1}) button:has-text("تعديل")`);
  await page.click('#ufRoles button[data-key="viewer"]');
  await page.click('#ufSave');
  await toastIs(page, 'database_locked');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast show error');
  await page.context().close();
});

test('audit: details are escaped, times are on the business clock whatever the browser\'s zone, categories filter', async () => {
  const evil = '<img src=x onerror=window.__pwned=1>';
  const invited = (await call(service, '/api/employees/save', { employee_code: evil, name_ar: 'x', is_active: '1' }, token)).j.id;
  // A report run (its entity is the report type) and an invitation ("key=value" details).
  await call(service, '/api/reports/run?type=daily&from=2025-01-01&to=2025-01-02', null, token);
  await call(service, '/api/employee/invite/create', { employee_id: String(invited) }, token);
  const context = await browser.newContext({ timezoneId: 'Asia/Tokyo' });
  const page = await context.newPage();
  await login(page, service.url);
  await page.evaluate(() => go('audit'));
  await page.waitForSelector('#auList .au-row');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#auList img').count(), 0);
  const texts = await page.$$eval('#auList .au-details', (d) => d.map((x) => x.textContent));
  assert.ok(texts.includes(evil));
  // The server's own code is labelled from the catalogue.
  assert.ok((await page.$$eval('#auList .au-label', (d) => d.map((x) => x.textContent))).includes('حفظ بيانات موظف'));
  // Codes of the service are named: the report type and the keys of the details, never raw.
  const mains = await page.$$eval('#auList .au-main', (d) => d.map((x) => x.textContent));
  assert.ok(mains.some((t) => t.includes('فتح تقرير') && t.includes('التقرير اليومي')), mains.join('\n'));
  assert.ok(texts.some((t) => /^رقم الدعوة: \d+ ينتهي: /.test(t)), texts.join('\n'));
  assert.deepEqual(mains.filter((t) => /#daily|invite_id|expires=/.test(t)), []);

  const rows = (await call(service, '/api/audit/list', null, token)).j.rows;
  const shown = await page.$$eval('#auList .au-time', (t) => t.map((x) => x.textContent));
  const want = rows.slice(0, shown.length).map((r) => {
    const d = new Date(r.created_at.replace(' ', 'T') + 'Z');
    // No zone is set: the business clock is Africa/Cairo's.
    const p = zonedParts(d, 'Africa/Cairo');
    return `${p.hour}:${p.minute}`;
  });
  assert.deepEqual(shown, want);

  await page.selectOption('#auCat', 'sens');
  assert.ok(!(await page.$$eval('#auList .au-label', (d) => d.map((x) => x.textContent))).includes('سجّل دخول'));
  await page.selectOption('#auCat', 'auth');
  assert.ok((await page.$$eval('#auList .au-label', (d) => d.map((x) => x.textContent))).includes('سجّل دخول'));
  await context.close();

  // A label whose Arabic is also a button elsewhere ("turn remote access on") reads as the
  // action done.
  const en = await newPage(browser, { lang: 'en' });
  await login(en, service.url);
  await en.route('**/api/audit/list**', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true,
    rows: [{ id: 1, action: 'P2P_ENABLE', username: 'boss', entity: '', entity_id: '', details: '', created_at: '2026-03-01 08:00:00' }] }) }));
  await en.evaluate(() => go('audit'));
  await en.waitForSelector('#auList .au-label');
  assert.equal(await en.textContent('#auList .au-label'), 'turned remote access on');
  await en.context().close();
});

test('punch log: more than 800 punches shows the note; methods and the delete column follow the rules', async () => {
  const rows = [];
  for (let i = 0; i < 801; i++) {
    rows.push({ id: i + 1, name_ar: 'موظف', employee_code: 'E' + i, punch_time: '2026-03-01T08:00:00', punch_type: i % 2 ? 'out' : 'in',
      attendance_method: i === 0 ? 'pin_pad' : (i === 1 ? 'manual' : 'finger'), device_name: i === 2 ? '' : 'Gate',
      location_address: i === 2 ? 'Tahrir Square' : '' });
  }
  const stub = (page) => page.route('**/api/attendance/list**', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, rows }) }));
  const openLog = async (page) => {
    await page.evaluate(() => go('attendance'));
    await page.waitForSelector('#liveBody');
    await page.evaluate(() => liveSetView('log'));
    await page.waitForSelector('#liveLog');
  };
  const page = await newPage(browser);
  await stub(page);
  await login(page, service.url);
  await openLog(page);
  const body = page.locator('#liveLog tbody tr');
  assert.equal(await body.count(), 800);
  assert.match(await page.textContent('#liveBody'), /معروض أول 800 حركة — صدّر Excel للكل/);
  assert.equal(await body.nth(0).locator('.v62-method').textContent(), '•');
  assert.equal(await body.nth(0).locator('.v62-method').getAttribute('title'), 'pin_pad');
  assert.equal(await body.nth(1).locator('.v62-method').textContent(), '✍️');
  assert.equal(await body.nth(2).locator('td').nth(4).textContent(), 'Tahrir Square');
  assert.equal(await body.nth(0).locator('td').nth(1).textContent(), '2026-03-01 08:00');
  assert.equal(await body.nth(0).locator('button[title="حذف"]').count(), 1);
  await page.context().close();

  const clerk = await newPage(browser);
  await stub(clerk);
  await login(clerk, service.url, CLERK.user, CLERK.pass);
  await openLog(clerk);
  assert.equal(await clerk.locator('#liveLog button').count(), 0);
  assert.equal(await clerk.locator('#liveLog thead th').count(), 5);
  await clerk.context().close();
});

test('each record screen in English has no Arabic interface text left', async () => {
  await call(service, '/api/employees/save', { employee_code: 'EN1', name_ar: 'Alice', name_en: 'Alice', department: 'Sales', is_active: '1' }, token);
  const page = await newPage(browser, { lang: 'en' });
  await login(page, service.url);
  // Texts with Arabic letters in what a person sees, leaving out data typed by users.
  const arabicLeft = () => page.evaluate(() => {
    const out = [];
    const walk = document.createTreeWalker(document.getElementById('main'), NodeFilter.SHOW_TEXT);
    const modal = document.getElementById('modal');
    const roots = [walk];
    if (!modal.hidden) roots.push(document.createTreeWalker(modal, NodeFilter.SHOW_TEXT));
    for (const w of roots) {
      for (let n = w.nextNode(); n; n = w.nextNode()) {
        const el = n.parentElement;
        if (!el || !el.offsetParent) continue;
        if (/[\u0621-\u064A]/.test(n.nodeValue)) out.push(n.nodeValue.trim());
      }
    }
    document.querySelectorAll('#main [placeholder], #main [title], #modal [placeholder], #modal [title]').forEach((e) => {
      ['placeholder', 'title'].forEach((a) => { const v = e.getAttribute(a); if (v && /[\u0621-\u064A]/.test(v)) out.push(v); });
    });
    return out;
  });
  const screens = [
    ['employees', '#empTable', null],
    ['employees', '#empForm', () => page.click('text=+ New employee')],
    ['employees', '#bioReadBtn', async () => { await page.click('text=+ New employee'); await page.click('#efTabs button[data-key="bio"]'); }],
    ['employees', '#depCards', () => page.click('#btnDepartments')],
    ['shifts', '.sh-card', null],
    ['shifts', '#sfSummary', () => page.click('text=+ New shift')],
    ['shifts', '#sbBoard', () => page.click('text=👥 Assign employees')],
    ['users', '#usCards', null],
    ['users', '#usForm', () => page.click('text=+ New user')],
    ['audit', '#auList .au-row', null],
    ['attendance', '#liveBody > *', null]
  ];
  for (const [key, sel, open] of screens) {
    await page.evaluate(() => { if (!document.getElementById('modal').hidden) closeModal(); });
    await page.evaluate((k) => go(k), key);
    if (open) { await page.waitForTimeout(300); await open(); }
    await page.waitForSelector(sel);
    await page.waitForTimeout(150);
    assert.deepEqual(await arabicLeft(), [], key + ' ' + sel);
  }
  // A smart punch's audit details: every key labelled, the clock's code in words; the site's
  // name and the figures as written.
  const text = await page.evaluate(async () => {
    const el = document.createElement('small');
    el.className = 'au-details';
    el.innerHTML = auDetails('type=in dist=0.3120 site=Head office distance_m=12.5 verification=v-77 time_source=server_clock gps_samples=3 gps_spread=4.2');
    document.getElementById('main').appendChild(el);
    await new Promise((r) => setTimeout(r, 150));
    return el.textContent;
  });
  // No raw key (a snake_case word, "key=") and no Arabic left.
  assert.doesNotMatch(text, /[a-z]_[a-z]|=|[\u0621-\u064A]/, text);
  for (const piece of ['Punch site: Head office', 'Distance from the site (m): 12.5', 'v-77', ': 0.3120', ': 3', ': 4.2']) assert.ok(text.includes(piece), text);
  await page.context().close();
});
