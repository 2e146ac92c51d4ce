// The attendance and payroll screens in the real browser: reports library, payroll
// sheet, calendar, HR settings, dashboard, branches hub and live page, assistant, HR hub.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { ADMIN, startService, launchBrowser, newPage, login, call } from './harness.mjs';

const PAY_VIEW = { user: 'payview', pass: 'Payview#2024' };
const REQ_MANAGE = { user: 'reqmanage', pass: 'Reqmanage#2024' };
// The calls of this script sign in as an account of their own: an account keeps only its
// newest sessions, and the pages sign in as the administrator far more often than that.
const API = { user: 'seeder', pass: 'Seeder#2024' };
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${PAY_VIEW.user}:${PAY_VIEW.pass}:user:payroll.view,dashboard.view,settings.view`,
  `${REQ_MANAGE.user}:${REQ_MANAGE.pass}:user:payroll.view,requests.manage,dashboard.view`,
  `${API.user}:${API.pass}:admin:*`
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

const token = (await call(service, '/api/auth/login', { username: API.user, password: API.pass })).j.token;
const today = new Date();
const pad = (n) => String(n).padStart(2, '0');
const todayText = today.getFullYear() + '-' + pad(today.getMonth() + 1) + '-' + pad(today.getDate());
// Latin names, so a page in English holds no Arabic letter that comes from data.
// One is paid into a bank account, the other into a phone wallet.
const emp = (await call(service, '/api/employees/save', { employee_code: 'E100', name_ar: 'Omar Test', department: 'Sales', branch: 'North', is_active: '1',
  base_salary: '5000', bank_name: 'Nile Bank', iban: 'EG380019000500000000263180002' }, token)).j.id;
const mona = (await call(service, '/api/employees/save', { employee_code: 'E200', name_ar: 'Mona Test', department: 'Sales', branch: 'North', is_active: '1',
  base_salary: '4000', wallet_number: '01012345678' }, token)).j.id;
await call(service, '/api/attendance/manual', { employee_id: String(emp), punch_time: todayText + ' 09:30', reason: 'forgot card' }, token);

async function open(page, key) {
  await page.evaluate((k) => go(k), key);
  await page.waitForTimeout(300);
}

test('consecutive absence: days 1, 2, 3 and 5 give a run of 3 and a total of 4', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await page.route('**/api/reports/run?type=absence*', (route) => route.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ ok: true, rows: ['2025-03-01', '2025-03-02', '2025-03-03', '2025-03-05'].map((d) => ({ employee_code: 'E100', name_ar: 'Omar Test', work_date: d })) })
  }));
  await open(page, 'reports');
  await page.click('.rep-card[data-key="consec"]');
  await page.waitForSelector('#repTable tbody tr');
  const cells = await page.$$eval('#repTable tbody tr td', (tds) => tds.map((t) => t.textContent.trim()));
  assert.deepEqual(cells, ['Omar Test', 'E100', '3 أيام', '2025-03-01', '2025-03-03', '4 يوم']);
  await page.context().close();
});

test('hiding empty rows keeps the absence days, which carry no figure, and hides rows whose figures are all empty', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await open(page, 'reports');
  await page.click('.rep-card[data-key="absence"]');
  await page.waitForSelector('#repBody');
  await page.evaluate(() => repQuick('week'));
  await page.waitForSelector('#repTable tbody tr');
  const [from, to] = await page.evaluate(() => [rep.from, rep.to]);
  const sent = (await call(service, `/api/reports/run?type=absence&from=${from}&to=${to}`, null, token)).j.rows;
  assert.ok(sent.length >= 5, 'a week holds five work days of Mona');
  assert.equal(await page.locator('#repTable tbody tr').count(), sent.length);
  assert.doesNotMatch(await page.textContent('#repKpis'), /فاضي متخفي/);
  const cases = [
    [{ employee_code: 'E1', name_ar: 'a', work_date: '2025-03-01', biometric_user_id: '1' }, false],
    [{ employee_code: 'E1', name_ar: 'a', work_date: '2025-03-01', late_minutes: 0, first_in: '', last_out: '—' }, true],
    [{ employee_code: 'E1', name_ar: 'a', id: 5, employee_id: 5, late_minutes: '0' }, true],
    [{ employee_code: 'E1', name_ar: 'a', late_minutes: 0, movements: 2 }, false]
  ];
  assert.deepEqual(await page.evaluate((c) => c.map(([r]) => repIsEmpty(r)), cases), cases.map(([, empty]) => empty));
  await page.context().close();
});

test('a 13th saved report pushes out the oldest', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await page.evaluate(() => localStorage.setItem('mivak_saved_reports', JSON.stringify(
    Array.from({ length: 12 }, (_, i) => ({ title: 'r' + i, type: 'daily', emp: '', group: '' })))));
  await open(page, 'reports');
  await page.click('.rep-card[data-key="late"]');
  page.once('dialog', (d) => d.accept('mine'));
  await page.click('#repSave');
  const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('mivak_saved_reports')).map((s) => s.title));
  assert.equal(saved.length, 12);
  assert.equal(saved[0], 'r1');
  assert.equal(saved[11], 'mine');
  await page.context().close();
});

test('payroll.view alone shows the sheet without status buttons or dialogs', async () => {
  const page = await newPage(browser);
  await login(page, service.url, PAY_VIEW.user, PAY_VIEW.pass);
  await open(page, 'payroll');
  await page.waitForSelector('#payActions');
  for (const id of ['#payApprove', '#payDraft', '#payPaid', '#payAdjust', '#payItem']) assert.equal(await page.locator(id).count(), 0, id);
  assert.equal(await page.locator('#payXls').count(), 1);
  // The HR settings are read-only for him.
  await page.evaluate(() => hubTab('settings'));
  await page.waitForSelector('.hrs-sec');
  assert.equal(await page.locator('#hrsSave').count(), 0);
  assert.ok(await page.$eval('#hrs_hr_hours_per_day', (e) => e.disabled));
  await page.context().close();
});

test('the bank file carries each bank, IBAN or else wallet; the salary dialog shows the current salaries', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  // A bonus keeps the month's net pay above 0 whatever the absences, so both are paid.
  for (const id of [emp, mona]) {
    await call(service, '/api/payroll/adjust', { employee_id: String(id), payroll_month: todayText.slice(0, 7), adjustment_type: 'bonus', amount: '20000', notes: 'test' }, token);
  }
  await open(page, 'payroll');
  await page.waitForSelector('#payBank');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#payBank')]);
  const sheet = readFileSync(await download.path(), 'utf8');
  const line = (code) => (sheet.match(new RegExp('<tr><td>' + code + '</td>.*?</tr>')) || [''])[0];
  assert.match(line('E100'), /<td>Nile Bank<\/td><td>EG380019000500000000263180002<\/td>/);
  assert.match(line('E200'), /<td><\/td><td>01012345678<\/td>/);
  await page.evaluate(() => payBulkDialog());
  const salaries = await page.$$eval('#bulkList label', (ls) => ls.map((l) => [l.querySelector('span').textContent, l.querySelector('input').value]));
  assert.deepEqual(salaries.sort(), [['Mona Test E200', '4000'], ['Omar Test E100', '5000']]);
  await page.context().close();
});

test('the printed payslip keeps its month and amounts in reading order beside an Arabic name, and its print time in the page\'s format', async () => {
  for (const [lang, printed] of [['ar', /^طُبع [\d/\u200f]+، \d{1,2}:\d{2}:\d{2} [صم]$/], ['de', /^Gedruckt \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}/]]) {
    const page = await newPage(browser, { lang });
    await login(page, service.url);
    await open(page, 'payroll');
    await page.waitForSelector('#payActions');
    const [slip] = await Promise.all([page.waitForEvent('popup'), page.evaluate(() => {
      pay.rows = [{ employee_code: 'E900', name_ar: 'سارة أحمد', base_salary: 5000, absence_deduction: 4807.69, net_salary: -357.78, present_days: 4, expected_days: 26 }];
      hub.month = '2026-12';
      payPayslip('E900');
    })]);
    await slip.waitForLoadState();
    // Where each piece is drawn: the year left of the month, the minus sign left of its amount.
    const order = await slip.evaluate(() => {
      const x = (el, piece, from = 0) => {
        const node = [...el.childNodes].find((n) => n.nodeType === 3 && n.nodeValue.includes(piece));
        const at = node.nodeValue.indexOf(piece, from);
        const r = document.createRange();
        r.setStart(node, at); r.setEnd(node, at + piece.length);
        return r.getBoundingClientRect().left;
      };
      const h2 = document.querySelector('h2');
      const cells = [...document.querySelectorAll('td')].filter((td) => /\d/.test(td.textContent));
      const minus = cells.find((td) => td.textContent.includes('−'));
      const net = cells[cells.length - 1];
      return {
        month: x(h2, '2026') < x(h2, '12', h2.textContent.indexOf('2026') + 3),
        deduction: x(minus, '−') < x(minus, '4'),
        net: x(net, '-') < x(net, '3'),
        printed: document.querySelector('header small').textContent
      };
    });
    assert.deepEqual([order.month, order.deduction, order.net], [true, true, true], lang);
    assert.match(order.printed, printed, lang);
    await page.context().close();
  }
});

test('the bank file leaves out net pay of 0 or less; the CSV import matches codes only', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await open(page, 'payroll');
  await page.waitForSelector('#payActions');
  const bank = await page.evaluate(() => payBankRows([
    { employee_code: 'E100', name_ar: 'a', net_salary: 1200.5 }, { employee_code: 'E200', name_ar: 'b', net_salary: 0 },
    { employee_code: 'E300', name_ar: 'c', net_salary: -5 }]));
  assert.equal(bank.length, 1);
  assert.equal(Object.values(bank[0]).pop(), '1200.50');
  const csv = await page.evaluate(() => payParseCSV('"E100";5000\nNOPE,100\nE200\t-1\n'));
  assert.equal(csv.matched, 1);
  // Exports escape every cell, heading and title: data never becomes markup.
  const evil = '<img src=x onerror=window.__pwned=1>';
  const docs = await page.evaluate((e) => [v62ExportDocument([{ [e]: e }], e, e), v62PrintDocument([{ [e]: e }], e, e)], evil);
  for (const d of docs) {
    assert.ok(!d.includes(evil), d);
    assert.ok(d.includes('&lt;img src=x onerror=window.__pwned=1&gt;'));
  }
  await page.context().close();
});

test('calendar: a 90-day leave marks 60 dates; January goes back to December of the year before', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  const marks = await page.evaluate(() => calLeaveMarks([{ from_date: '2025-01-01', to_date: '2025-03-31', name_ar: 'x' }]));
  assert.equal(Object.keys(marks).length, 60);
  await open(page, 'payroll');
  await page.evaluate(() => { cal.year = 2026; cal.month = 1; cal.view = 'month'; return hubTab('calendar'); });
  await page.waitForSelector('#calPrev');
  await page.click('#calPrev');
  await page.waitForFunction(() => /ديسمبر\s+2025/.test(document.querySelector('#calMonthTitle')?.textContent || ''));
  assert.deepEqual(await page.evaluate(() => [cal.year, cal.month]), [2025, 12]);
  await page.context().close();
});

test('HR settings: the default-on switches show on with nothing stored and stay on after a save', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await open(page, 'payroll');
  await page.evaluate(() => hubTab('settings'));
  await page.waitForSelector('#hrsSave');
  const on = (k) => page.$eval('#hrs_' + k, (e) => e.checked);
  for (const k of ['payroll_egypt_rules', 'hr_absence_deduction', 'hr_martyrs_fund']) assert.equal(await on(k), true, k);
  for (const k of ['hr_late_deduction', 'hr_overtime_pay']) assert.equal(await on(k), false, k);
  assert.equal(await page.inputValue('#hrs_insurance_employee_rate'), '0.11');
  await page.click('#hrsSave');
  await page.waitForFunction(() => document.querySelector('#toast .toast-text')?.textContent === 'تم حفظ إعدادات الموارد البشرية');
  const s = (await call(service, '/api/settings', null, token)).j.settings;
  assert.equal(s.hr_absence_deduction, '1');
  assert.equal(s.hr_weekend_days, '5');
  await page.context().close();
});

test('HR settings: the starting penalty rows read in the page\'s language and are stored in Arabic from any page', async () => {
  const arabic = [{ n: 'تأخير متكرر (٣ مرات)', d: 0.25 }, { n: 'غياب بدون إذن', d: 1 }, { n: 'مغادرة بدون إذن', d: 0.5 }];
  for (const [lang, first] of [['en', 'Repeated lateness (3 times)'], ['fr', null], ['ar', 'تأخير متكرر (٣ مرات)']]) {
    await call(service, '/api/hr/settings/save', { hr_penalties: '' }, token);
    const page = await newPage(browser, { lang });
    await login(page, service.url);
    await open(page, 'payroll');
    await page.evaluate(() => hubTab('settings'));
    await page.waitForSelector('#hrsSave');
    const names = await page.$$eval('.hrs-penalty .pen-n', (els) => els.map((e) => e.value));
    if (first) assert.equal(names[0], first, lang);
    if (lang !== 'ar') assert.doesNotMatch(names.join(' '), /[\u0600-\u06FF]/, lang);
    await page.click('#hrsSave');
    await page.waitForFunction(() => document.querySelector('#toast.show'));
    await page.waitForFunction(async (t) => {
      const r = await fetch('/api/settings', { headers: { 'X-MIVAK-SESSION': t } });
      return ((await r.json()).settings || {}).hr_penalties;
    }, token);
    const stored = JSON.parse((await call(service, '/api/settings', null, token)).j.settings.hr_penalties);
    assert.deepEqual(stored, arabic, lang);
    await page.context().close();
  }
  // A renamed starting row is stored as the user wrote it.
  const page = await newPage(browser, { lang: 'en' });
  await login(page, service.url);
  await open(page, 'payroll');
  await page.evaluate(() => hubTab('settings'));
  await page.waitForSelector('#hrsSave');
  await page.fill('.hrs-penalty .pen-n >> nth=1', 'Absence without notice');
  await page.click('#hrsSave');
  await page.waitForFunction(() => document.querySelector('#toast.show'));
  await page.waitForFunction(async (t) => {
    const r = await fetch('/api/settings', { headers: { 'X-MIVAK-SESSION': t } });
    return String(((await r.json()).settings || {}).hr_penalties).includes('Absence without notice');
  }, token);
  const stored = JSON.parse((await call(service, '/api/settings', null, token)).j.settings.hr_penalties);
  assert.deepEqual(stored.map((p) => p.n), ['تأخير متكرر (٣ مرات)', 'Absence without notice', 'مغادرة بدون إذن']);
  await page.context().close();
});

test('the dashboard chart spans 30 days in the page\'s direction; the range line has Arabic-Indic digits in Arabic', async () => {
  // Where the oldest day stands, and whether the range line's digits are Arabic-Indic.
  for (const [lang, oldestOn, indic] of [['ar', 'right', true], ['en', 'left', false]]) {
    const page = await newPage(browser, { lang });
    await login(page, service.url);
    await open(page, 'dashboard');
    await page.waitForSelector('#dashDaily');
    assert.equal(await page.getAttribute('#dashDaily', 'data-days'), '30');
    const cx = await page.$$eval('#dashDaily circle', (cs) => cs.map((c) => Number(c.getAttribute('cx'))));
    assert.equal(cx.length, 30);
    assert.equal(cx[0] > cx[29] ? 'right' : 'left', oldestOn, lang);
    assert.equal(await page.textContent('#dcEmployees .k-value'), '2');
    const range = await page.textContent('.dash-range');
    assert.equal(/[٠-٩]{4}-[٠-٩]{2}-[٠-٩]{2}/.test(range) && !/[0-9]/.test(range), indic, range);
    // The period reads as one sentence: "From … to …", not "From … To …".
    if (lang === 'en') assert.match(range, /^From \S+ to \S+ · /, range);
    await page.context().close();
  }
});

test('the assistant keeps 40 questions and moves a repeated one to the end', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await open(page, 'insights');
  await page.evaluate(() => localStorage.setItem('mivak_ai_hist', JSON.stringify(Array.from({ length: 40 }, (_, i) => 'q' + i))));
  await page.evaluate(() => aiRemember('q5'));
  let h = await page.evaluate(() => JSON.parse(localStorage.getItem('mivak_ai_hist')));
  assert.equal(h.length, 40);
  assert.equal(h[39], 'q5');
  assert.equal(h.filter((x) => x === 'q5').length, 1);
  await page.evaluate(() => aiRemember('new one'));
  h = await page.evaluate(() => JSON.parse(localStorage.getItem('mivak_ai_hist')));
  assert.equal(h.length, 40);
  assert.equal(h[0], 'q1');
  // A question from the welcome block is answered by the server: its table reads name,
  // value, extra under labelled headings, and the key figure carries a value.
  await page.click('.ai-example >> nth=0');
  await page.waitForSelector('.ai-msg.bot:not(.typing) .ai-text');
  assert.match(await page.textContent('.ai-msg.bot .ai-text'), /النهارده/);
  assert.deepEqual(await page.$$eval('.ai-table thead th', (ths) => ths.map((t) => t.textContent)), ['الموظف', 'غايب', 'التفاصيل']);
  assert.deepEqual(await page.$$eval('.ai-table tbody tr:first-child td', (tds) => tds.map((t) => t.textContent)), ['Mona Test', '1', 'Sales · North']);
  const rows = await page.locator('.ai-table tbody tr').count();
  assert.deepEqual([await page.textContent('.ai-metric .k-label'), await page.textContent('.ai-metric .k-value')], ['غايب', String(rows)]);
  await page.context().close();
});

for (const [day, shown] of [[19, false], [20, true]]) {
  test(`a draft payroll raises an inbox item from the 20th on (day ${day})`, async () => {
    const page = await newPage(browser);
    const t = new Date();
    await page.clock.setFixedTime(new Date(t.getFullYear(), t.getMonth(), day, 10, 0, 0));
    await login(page, service.url);
    await open(page, 'payroll');
    await page.evaluate(() => hubTab('inbox'));
    await page.waitForSelector('.inbox-head');
    assert.equal(await page.locator('#inboxPayroll').count(), shown ? 1 : 0);
    await page.context().close();
  });
}

test('the live page shows the manual punch with its method icon; a short reason is refused', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await open(page, 'attendance');
  await page.waitForSelector('#liveTable');
  const row = page.locator('#liveTable tr', { hasText: 'Omar Test' });
  assert.equal((await row.locator('.v62-method').getAttribute('title')), 'يدوي');
  await page.click('#liveManual');
  await page.fill('#mpReason', 'ab');
  await page.click('#mpSave');
  await page.waitForFunction(() => document.querySelector('#toast .toast-text')?.textContent === 'السبب مطلوب');
  assert.equal(await page.locator('#modal:not([hidden])').count(), 1);
  await page.evaluate(() => closeModal());
  // The punch log finds a code written with capitals, typed in either case.
  await page.evaluate(() => liveSetView('log'));
  await page.waitForSelector('#liveLog');
  for (const q of ['E100', 'e100']) {
    await page.fill('#liveSearch', q);
    assert.deepEqual(await page.$$eval('#liveLog tbody tr b', (bs) => bs.map((b) => b.textContent)), ['Omar Test'], q);
  }
  await page.context().close();
});

test('the day table blanks a last out equal to the first in and marks lateness', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  // The board as the server sends it, with lateness laid on Omar's row.
  await page.route('**/api/attendance/board?*', async (route) => {
    const j = await (await route.fetch()).json();
    for (const r of j.rows) if (r.employee_code === 'E100') r.late_minutes = 15;
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(j) });
  });
  await open(page, 'attendance');
  await page.waitForSelector('#liveTable');
  const cells = (name) => page.locator('#liveTable tr', { hasText: name }).locator('td').allTextContents();
  const omar = await cells('Omar Test');
  assert.deepEqual([omar[3], omar[4], omar[6]], ['09:30', '—', '15د'], 'one punch: no last out');
  assert.equal(await page.locator('#liveTable tr', { hasText: 'Omar Test' }).locator('.live-late').count(), 1);
  assert.equal(await page.locator('#liveTable tr', { hasText: 'Mona Test' }).locator('.live-late').count(), 0);
  await page.context().close();
});

test('deleting a punch reloads the dashboard; the dashboard does not poll while the page is hidden', async () => {
  const mona = (await call(service, '/api/employees/list', undefined, token)).j.rows.find((r) => r.employee_code === 'E200').id;
  await call(service, '/api/attendance/manual', { employee_id: String(mona), punch_time: todayText + ' 11:00', reason: 'to be deleted' }, token);
  const page = await newPage(browser);
  await login(page, service.url);
  const dashboardCalls = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/dashboard') dashboardCalls.push(r.url()); });
  await page.evaluate(() => stopLiveTimers());  // the rounds below are run by hand
  await open(page, 'attendance');
  await page.evaluate(() => liveSetView('log'));
  await page.waitForSelector('#liveLog');
  page.once('dialog', (d) => d.accept());
  const reloaded = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/dashboard');
  await page.locator('#liveLog tr', { hasText: 'Mona Test' }).locator('button').click();
  await reloaded;
  assert.equal(await page.locator('#liveLog tr', { hasText: 'Mona Test' }).count(), 0);

  // The live refresh's round reloads an open dashboard only while the page is visible.
  await open(page, 'dashboard');
  await page.waitForSelector('#dashDaily');
  const round = async (hidden) => {
    const n = dashboardCalls.length;
    await page.evaluate(async (h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      await window.refreshLiveDevices();
    }, hidden);
    return dashboardCalls.length - n;
  };
  assert.equal(await round(true), 0);
  assert.equal(await round(false), 1);
  await page.context().close();
});

// What a print window receives: liveExport('pdf') writes its document into the window that
// window.open gives, which here is a stand-in that keeps the markup.
const printed = (page, fn) => page.evaluate((f) => {
  let html = '';
  const fake = { document: { open() {}, write(h) { html += h; }, close() {} }, focus() {}, print() {} };
  const real = window.open;
  window.open = () => fake;
  try { window[f[0]](...f.slice(1)); } finally { window.open = real; }
  return html;
}, fn);

// "دخول" is both the sign-in button and the punch type "in": each place shows its own word.
for (const [lang, signIn, heading, inWord, outWord] of [
  ['en', 'Sign in', 'Sign in', 'In', 'Out'],
  ['de', 'Anmelden', 'Anmelden', 'Kommen', 'Gehen'],
  ['fr', 'Se connecter', 'Connexion', 'Entrée', 'Sortie']
]) {
  test(`punch type "in" reads ${inWord} in ${lang} on the live board, its exports and the movements report; sign-in stays ${signIn}`, async () => {
    const page = await newPage(browser, { lang });
    await page.goto(service.url + '/');
    assert.equal((await page.textContent('#loginBtn')).trim(), signIn);
    assert.equal((await page.textContent('#loginCard h2')).trim(), heading);
    await login(page, service.url);
    await open(page, 'attendance');
    await page.waitForSelector('#liveTable');
    const heads = await page.$$eval('#liveTable thead th', (ths) => ths.map((t) => t.textContent.trim()));
    assert.deepEqual(heads.slice(3, 5), [inWord, outWord]);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#liveXls')]);
    const sheet = readFileSync(await download.path(), 'utf8');
    assert.ok(sheet.includes('<th>' + inWord + '</th><th>' + outWord + '</th>'), sheet);
    assert.ok(!sheet.includes(signIn), 'the day sheet has no sign-in word');

    await page.click('#liveManual');
    assert.deepEqual(await page.$$eval('#mpType option', (os) => os.map((o) => o.textContent.trim())), [inWord, outWord]);
    await page.evaluate(() => closeModal());

    await page.evaluate(() => liveSetView('log'));
    await page.waitForSelector('#liveLog');
    const cells = await page.locator('#liveLog tr', { hasText: 'Omar Test' }).locator('td').allTextContents();
    assert.equal(cells[2].trim(), inWord);
    const log = await printed(page, ['liveExport', 'pdf']);
    assert.ok(log.includes('<td>' + inWord + '</td>'), log);
    assert.ok(!log.includes(signIn), 'the printed punch log has no sign-in word');

    await open(page, 'reports');
    await page.click('.rep-card[data-key="movements"]');
    await page.waitForSelector('#repTable tbody tr');
    const shown = await page.locator('#repTable tr', { hasText: 'Omar Test' }).locator('td').allTextContents();
    assert.ok(shown.map((t) => t.trim()).includes(inWord), shown.join(' | '));
    assert.ok(!shown.some((t) => t.includes(signIn)), shown.join(' | '));
    const report = await printed(page, ['repExport', 'pdf']);
    assert.ok(report.includes('<td>' + inWord + '</td>'), report);
    // The report of one employee says whose it is by code, as its picker does.
    await page.selectOption('#repEmp', String(emp));
    await page.waitForFunction((id) => String(rep.emp) === id, String(emp));
    const one = await printed(page, ['repExport', 'pdf']);
    assert.ok(one.includes('Omar Test — E100'), one.slice(0, 800));
    await page.context().close();
  });
}

test('the branches hub lists a branch and shows its settings button for settings.manage', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await open(page, 'devices');
  await page.waitForSelector('#brGrid .br-card[data-name="North"]');
  await page.click('#brGrid .br-card[data-name="North"]');
  await page.waitForSelector('#brTabs');
  await page.evaluate(() => brTab('settings'));
  await page.waitForSelector('#bpSave');
  assert.equal(await page.inputValue('#bpMethods'), 'all');
  await page.context().close();
});

test('each screen in English has no Arabic interface text left', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await login(page, service.url);
  const ARABIC = /[\u0600-\u06FF]/;
  const visible = () => page.evaluate(() => {
    const sec = document.querySelector('.page.active');
    const out = [];
    const walk = document.createTreeWalker(sec, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (el && el.closest('[hidden]')) continue;
      if (el && getComputedStyle(el).display === 'none') continue;
      const t = n.nodeValue.trim();
      if (t) out.push(t);
    }
    for (const el of sec.querySelectorAll('[placeholder],[title]')) {
      if (el.closest('[hidden]')) continue;
      ['placeholder', 'title'].forEach((a) => { const v = el.getAttribute(a); if (v) out.push(v); });
    }
    return out;
  });
  const screens = [
    ['dashboard', null, '#dashDaily'], ['devices', null, '#brGrid'], ['attendance', null, '#liveTable'],
    ['reports', null, '.rep-card'], ['insights', null, '#aiWelcome'],
    ['payroll', 'sheet', '#payActions'], ['payroll', 'inbox', '.inbox-head'], ['payroll', 'calendar', '#calMonthTitle'],
    ['payroll', 'settings', '.hrs-sec']
  ];
  for (const [key, tab, sel] of screens) {
    await open(page, key);
    if (tab) await page.evaluate((t) => hubTab(t), tab);
    await page.waitForSelector(sel);
    await page.waitForTimeout(200);
    const left = (await visible()).filter((t) => ARABIC.test(t));
    assert.deepEqual(left, [], key + (tab ? '/' + tab : ''));
  }
  await page.context().close();
});

test('report columns, a day\'s joined methods and the anomalies read in English; names in them stay as written', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await login(page, service.url);
  const reports = {
    monthly: [{ attendance_days: 3, biometric_user_id: '7', early_days: 1, employee_code: 'E100', in_count: 3, late_days: 1,
      name_ar: 'محاسب', out_count: 2, overtime_minutes: 0, worked_minutes: 120 }],
    daily: [{ employee_code: 'E100', name_ar: 'Omar Test', work_date: '2025-03-01', first_in: '09:00', last_out: '17:00',
      attendance_method: 'إدخال إداري + البصمة الذكية - الوجه + الموقع', movements: 2 }]
  };
  await page.route('**/api/insights/anomalies*', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, anomalies: [
    { kind: 'buddy_punch', severity: 'high', title: 'اشتباه بصمة بالنيابة', detail: 'سارة و عمر بصموا على نفس الجهاز في أقل من 20 ثانية 9 مرة',
      employee: 'سارة / عمر', count: 9 },
    { kind: 'card_only', severity: 'medium', title: 'بيعتمد على الكارت بس', detail: '12 من 14 حركة بالكارت. الكارت ممكن يتسلّف لزميل',
      employee: 'Omar Test', count: 12 },
    { kind: 'manual_entry', severity: 'high', title: 'حركات مش من جهاز البصمة', detail: '1 حركة اتسجلت يدوي أو باستيراد', employee: 'Laila', count: 1 }] }) }));
  await page.route('**/api/reports/run?type=*', (route) => {
    const type = new URL(route.request().url()).searchParams.get('type');
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, rows: reports[type] || [] }) });
  });
  const cases = [
    // The totals' columns in the order of their description, not the service's sorted keys.
    ['summary', ['Employee', 'Code', 'Days present', 'Days late', 'Days left early', 'Working hours', 'Overtime', 'Times in', 'Times out',
      'Department', 'Branch'],
      'محاسب', null],
    ['daily', null, 'Omar Test', 'Entered by the administration + Smart punch - face + location']
  ];
  // The anomalies: titles and details from translated pieces and the service's numbers; the
  // names stay as written.
  const tamper = [['سارة / عمر', 'Suspected buddy punching', 'سارة and عمر punched on the same terminal less than 20 seconds apart 9 times', 'High'],
    ['Omar Test', 'Relies on the card only', '12 of 14 punches by card. A card can be lent to a colleague.', 'Medium'],
    ['Laila', 'Punches not from a terminal', '1 punch entered by hand or imported', 'High']];
  for (const [card, heads, name, method] of cases) {
    await open(page, 'reports');
    await page.click(`.rep-card[data-key="${card}"]`);
    await page.waitForSelector('#repTable tbody tr');
    await page.waitForTimeout(100);
    const got = await page.$$eval('#repTable th', (th) => th.map((t) => t.textContent.trim()));
    if (heads) assert.deepEqual(got, heads, card);
    assert.deepEqual(got.filter((t) => /_/.test(t)), [], card);
    assert.equal(await page.textContent('#repTable tbody td b'), name, card);
    if (method) {
      const col = got.indexOf('Method');
      const cells = await page.$$eval('#repTable tbody tr td', (td) => td.map((t) => t.textContent.trim()));
      assert.equal(cells[col], method, card);
    }
    await page.evaluate(() => repLibrary());
  }
  await open(page, 'reports');
  await page.click('.rep-card[data-key="tamper"]');
  await page.waitForSelector('#repTable tbody tr');
  await page.waitForTimeout(100);
  const rows = await page.$$eval('#repTable tbody tr', (trs) => trs.map((tr) => Array.from(tr.children).map((t) => t.textContent.trim())));
  assert.deepEqual(rows, tamper);
  await page.context().close();
});

test('exports on an English page write the system\'s words in English, in the screen\'s column order; data stays as stored', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await login(page, service.url);
  // The rows each report hands to the export, captured instead of a download.
  await page.evaluate(() => { window.v62Export = (rows, title) => { window.exported = { rows, title }; return true; }; });
  const requests = [
    { id: 1, employee_id: emp, employee_code: 'E100', name_ar: 'Omar Test', request_type: 'leave', from_date: todayText, to_date: todayText, days: 3, status: 'approved' },
    { id: 2, employee_id: emp, employee_code: 'E100', name_ar: 'Omar Test', request_type: 'permission', from_date: todayText, hours: 2, status: 'approved' },
    { id: 3, employee_id: mona, employee_code: 'E200', name_ar: 'Mona Test', request_type: 'overtime', from_date: todayText, hours: 8.66666666666667, status: 'approved' }
  ];
  await page.route('**/api/requests/list*', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, rows: requests }) }));
  await page.route('**/api/insights/anomalies*', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, anomalies: [
    { kind: 'buddy_punch', severity: 'high', title: 'اشتباه بصمة بالنيابة', detail: 'Omar Test و Mona Test بصموا على نفس الجهاز في أقل من 20 ثانية 4 مرة',
      employee: 'Omar Test / Mona Test', count: 4 }] }) }));
  // The service writes a row's keys sorted; E900 has no department in the client's list.
  const reports = {
    monthly: [{ attendance_days: 1, biometric_user_id: '1', early_days: 0, employee_code: 'E100', in_count: 1, late_days: 0, name_ar: 'Omar Test',
      out_count: 0, overtime_minutes: 0, worked_minutes: 60 },
    { attendance_days: 0, biometric_user_id: '9', early_days: 0, employee_code: 'E900', in_count: 0, late_days: 0, name_ar: 'Nadia',
      out_count: 0, overtime_minutes: 0, worked_minutes: 30 }],
    daily: [{ attendance_method: 'manual', biometric_user_id: '1', early_minutes: 0, employee_code: 'E100', first_in: todayText + ' 09:30:00',
      last_out: '', late_minutes: 30, movements: 1, name_ar: 'Omar Test', overtime_minutes: 0, work_date: todayText, worked_minutes: 60 }],
    absence: [{ biometric_user_id: '9', employee_code: 'E900', name_ar: 'Nadia', work_date: todayText }],
    shifts: [{ break_minutes: 60, end_time: '17:00', grace_minutes: 15, is_active: 1, name: 'الوردية الصباحية', overtime_after_minutes: 30,
      start_time: '09:00', work_days: '0,1,2,3,4' }],
    employees: [{ base_salary: 5000, biometric_user_id: '1', branch: 'North', card_number: '', department: 'Sales', employee_code: 'E100',
      fingerprint_count: 2, hire_date: '', is_active: 1, job_title: '', name_ar: 'Omar Test', name_en: '', nationality: '', phone: '' },
    { base_salary: 0, biometric_user_id: '2', branch: 'North', card_number: '', department: 'Sales', employee_code: 'E300',
      fingerprint_count: 0, hire_date: '', is_active: 0, job_title: '', name_ar: 'Sami Test', name_en: '', nationality: '', phone: '' }]
  };
  await page.route('**/api/reports/run?type=*', (route) => {
    const type = new URL(route.request().url()).searchParams.get('type');
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, rows: reports[type] || [] }) });
  });
  const exported = async (card) => {
    await open(page, 'reports');
    await page.click(`.rep-card[data-key="${card}"]`);
    await page.waitForSelector('#repTable tbody tr');
    await page.evaluate(() => { rep.hideEmpty = false; repDraw(); window.exported = null; repExport('xls'); });
    const out = await page.evaluate(() => window.exported);
    // The screen's cells without the icon a method carries before its word.
    const screen = await page.$$eval('#repTable tbody tr', (trs) => trs.map((tr) => Array.from(tr.children)
      .map((t) => t.textContent.trim().replace(/^\p{Extended_Pictographic}\uFE0F?\s*/u, ''))));
    const heads = await page.$$eval('#repTable th', (th) => th.map((t) => t.textContent.trim()));
    await page.evaluate(() => repLibrary());
    return { heads, screen, rows: out.rows.map((r) => Object.entries(r)) };
  };
  // Each report: its file's heads and cells, and the screen reads the same.
  const cases = [
    ['leaves', [
      [['Employee', 'Omar Test'], ['Code', 'E100'], ['Kind', 'Leave'], ['From', todayText], ['To', todayText], ['Duration', '3 days'], ['Remaining balance', '—']],
      [['Employee', 'Omar Test'], ['Code', 'E100'], ['Kind', 'Permission'], ['From', todayText], ['To', todayText], ['Duration', '2 hours'], ['Remaining balance', '—']],
      [['Employee', 'Mona Test'], ['Code', 'E200'], ['Kind', 'Overtime'], ['From', todayText], ['To', todayText], ['Duration', '8.7 hours'], ['Remaining balance', '—']]]],
    ['tamper', [[['Employee', 'Omar Test / Mona Test'], ['Kind', 'Suspected buddy punching'],
      ['Details', 'Omar Test and Mona Test punched on the same terminal less than 20 seconds apart 4 times'], ['Severity', 'High']]]],
    ['by_dept', [
      [['Department', 'Sales'], ['Employees', '1'], ['Days present', '1'], ['Days absent', '0'], ['Working hours', '1h'], ['Late', '30min'], ['Overtime', '—']],
      [['Department', 'No department'], ['Employees', '1'], ['Days present', '0'], ['Days absent', '1'], ['Working hours', '30min'], ['Late', '—'], ['Overtime', '—']]]],
    ['daily', [[['Employee', 'Omar Test'], ['Code', 'E100'], ['Date', todayText], ['First in', '09:30'], ['Last out', '—'], ['Punches', '1'],
      ['Working hours', '1h'], ['Late', '30min'], ['Early leave', '—'], ['Overtime', '—'], ['Method', 'Manual'],
      ['Department', 'Sales'], ['Branch', 'North']]]],
    ['shifts', [[['Name', 'الوردية الصباحية'], ['Start', '09:00'], ['End', '17:00'], ['Grace minutes', '15min'], ['Break', '1h'],
      ['Overtime starts after', '30min'], ['Working days', 'Sunday, Monday, Tuesday, Wednesday, Thursday'], ['Active', 'Yes']]]]
  ];
  for (const [card, want] of cases) {
    const got = await exported(card);
    assert.deepEqual(got.rows, want, card);
    assert.deepEqual(got.heads, want[0].map(([h]) => h), card + ': the screen\'s columns');
    assert.deepEqual(got.screen, want.map((r) => r.map(([, v]) => v)), card + ': the screen\'s cells');
  }
  // The employees' file: the salary as money, Active in words, the columns in their order.
  const staff = await exported('employees');
  assert.deepEqual(staff.rows.map((r) => r.map(([h]) => h)).shift(), ['Employee', 'Code', 'Job title', 'Department', 'Branch', 'Phone',
    'Nationality', 'Hire date', 'Card number', 'Fingerprints', 'Base', 'Active']);
  assert.deepEqual(staff.rows.map((r) => [r[0][1], r[10][1], r[11][1]]), [['Omar Test', '5,000.00', 'Yes'], ['Sami Test', '0.00', 'No']]);
  await page.context().close();
});

test('the assistant\'s details, unit and suggestions read in the interface language; its own sentence and the question stay as written', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await login(page, service.url);
  await page.route('**/api/insights/ask', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({
    ok: true, answer: 'التأخير في النهارده: 1 موظف.', metric: 'التأخير', unit: 'مرة',
    // The second row's details are data that happen to be a dictionary entry: they stay as stored.
    rows: [{ name: 'منى', value: 2, extra: 'إجمالي 15 دقيقة' }, { name: 'سامي', value: 1, extra: 'القاهرة' }], suggestions: ['ملخص الشهر ده'] }) }));
  await open(page, 'insights');
  await page.evaluate(() => aiAsk('مين اتأخر النهارده؟'));
  await page.waitForSelector('.ai-table');
  assert.deepEqual(await page.$$eval('.ai-table td', (tds) => tds.map((t) => t.textContent)), ['منى', '2', 'Total 15 minutes', 'سامي', '1', 'القاهرة']);
  assert.equal(await page.textContent('.ai-table th small'), '(times)');
  assert.equal(await page.textContent('.ai-sugg button'), 'This month\'s summary');
  assert.equal(await page.textContent('.ai-msg.bot .ai-text'), 'التأخير في النهارده: 1 موظف.');
  assert.equal(await page.textContent('.ai-msg.user'), 'مين اتأخر النهارده؟');
  // The export is headed as the screen is, never by the answer's keys; its data is as stored.
  const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => aiExport(0, 'xls'))]);
  const sheet = readFileSync(await download.path(), 'utf8');
  const cells = (tag) => [...sheet.matchAll(new RegExp(`<${tag}>([^<]*)</${tag}>`, 'g'))].map((m) => m[1]);
  assert.deepEqual(cells('th'), ['Employee', 'Lateness (times)', 'Details']);
  assert.deepEqual(cells('td'), ['منى', '2', 'Total 15 minutes', 'سامي', '1', 'القاهرة']);
  await page.context().close();
});

test('earlier table answers keep their whole height, the conversation scrolls as one and the chat fills the window', async () => {
  const page = await newPage(browser, { viewport: { width: 1366, height: 768 } });
  await login(page, service.url);
  const rows = Array.from({ length: 15 }, (_, i) => ({ name: 'Emp ' + i, value: 15 - i, extra: 'إجمالي ' + (i + 1) + ' دقيقة' }));
  await page.route('**/api/insights/ask', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({
    ok: true, kind: 'table', answer: 'التأخير في الشهر ده: 15 موظف.', metric: 'التأخير', unit: 'مرة', rows, suggestions: ['ملخص الشهر ده'] }) }));
  await open(page, 'insights');
  for (const q of ['مين اتأخر الشهر ده؟', 'مين اتأخر الأسبوع ده؟', 'مين اتأخر امبارح؟']) {
    const before = await page.locator('.ai-msg.bot:not(.typing)').count();
    await page.evaluate((t) => aiAsk(t), q);
    await page.waitForFunction((n) => document.querySelectorAll('.ai-msg.bot:not(.typing)').length === n + 1, before);
  }
  const boxes = await page.$$eval('.ai-msg.bot', (els) => els.map((el) => ({
    height: el.getBoundingClientRect().height, clipped: el.scrollHeight - el.clientHeight, table: el.querySelector('.ai-table').getBoundingClientRect().height })));
  assert.equal(boxes.length, 3);
  for (const b of boxes) {
    assert.ok(b.clipped <= 1, 'an answer shows all of its content: ' + JSON.stringify(b));
    assert.ok(b.height > b.table, 'an answer is taller than its table: ' + JSON.stringify(b));
  }
  const chat = await page.evaluate(() => {
    const m = document.getElementById('aiMsgs');
    return { scrolls: m.scrollHeight > m.clientHeight, bottom: document.querySelector('#page-insights .ai-wrap').getBoundingClientRect().bottom };
  });
  assert.ok(chat.scrolls, 'three long answers scroll in the conversation');
  assert.ok(chat.bottom > 768 - 60 && chat.bottom <= 768, 'the chat reaches the bottom of the window: ' + chat.bottom);
  await page.context().close();
});

test('namesakes: the assistant lists them by code in the page\'s language, and each button asks about one of them', async () => {
  const said = {
    ar: 'الاسم Omar Test بيطابق أكتر من موظف، فمش هختار واحد منهم. اختار الموظف اللي تقصده بالكود:',
    en: 'Name Omar Test matches more than one employee, so I will not pick one of them. Choose the employee you mean by code:',
    de: 'Name Omar Test passt auf mehrere Mitarbeiter, daher wähle ich keinen davon aus. Wählen Sie den gemeinten Mitarbeiter nach Kennung:',
    fr: 'Nom Omar Test correspond à plusieurs employés : je n’en choisis donc aucun. Choisissez l’employé voulu par son code :'
  };
  const twin = (await call(service, '/api/employees/save', { employee_code: 'E150', name_ar: 'Omar Test', is_active: '1' }, token)).j.id;
  for (const lang of Object.keys(said)) {
    const page = await newPage(browser, { lang });
    await login(page, service.url);
    await open(page, 'insights');
    await page.evaluate(() => aiAsk('ساعات Omar Test الشهر ده'));
    await page.waitForSelector('.ai-namesakes button');
    assert.equal((await page.textContent('.ai-msg.bot .ai-text')).replace(/\s+/g, ' ').trim(), said[lang], lang);
    assert.deepEqual(await page.$$eval('.ai-table tbody tr', (trs) => trs.map((tr) => tr.children[0].textContent)), ['E100', 'E150'], lang);
    assert.deepEqual(await page.$$eval('.ai-namesakes button', (bs) => bs.map((b) => b.textContent)), ['E100 · Omar Test', 'E150 · Omar Test'], lang);
    assert.equal(await page.$('.ai-msg.bot .btn[onclick^="aiExport"]'), null, 'a question back has no export');
    if (lang === 'en') {
      // The question again with the code: the table of that one employee.
      await page.click('.ai-namesakes button:first-child');
      await page.waitForFunction(() => document.querySelectorAll('.ai-msg.bot:not(.typing)').length === 2);
      assert.equal(await page.$$eval('.ai-msg.bot:last-child .ai-table tbody tr', (trs) => trs.length), 1);
      assert.equal(await page.$('.ai-msg.bot:last-child .ai-namesakes'), null);
    }
    await page.context().close();
  }
  await call(service, '/api/employees/delete', { id: String(twin) }, token);
});

test('a holiday-work task offers its decisions only to a user who may take them, and reads in the page\'s language', async () => {
  const sara = (await call(service, '/api/employees/save', { employee_code: 'E400', name_ar: 'Sara Test', branch: 'Eid', is_active: '1' }, token)).j.id;
  const day = new Date(Date.now() - 10 * 86400 * 1000);
  const dayText = day.getFullYear() + '-' + pad(day.getMonth() + 1) + '-' + pad(day.getDate());
  assert.equal((await call(service, '/api/calendar/save', { day: dayText, name: 'Eid', branch: 'Eid' }, token)).status, 200);
  await call(service, '/api/attendance/manual', { employee_id: String(sara), punch_time: dayText + ' 10:00', reason: 'holiday shift' }, token);
  const task = '.inbox-item[data-kind="holiday_work"]';
  const said = {
    en: ['Sara Test E400 worked on Eid (' + dayText + ')', 'First punch ' + dayText + ' 10:00:00 · Last punch ' + dayText + ' 10:00:00.'],
    de: ['Sara Test E400 arbeitete am Eid (' + dayText + ')', 'Erste Buchung ' + dayText + ' 10:00:00 · Letzte Buchung ' + dayText + ' 10:00:00.']
  };
  // The view right lists the task and decides nothing; the administrator may pay or not; the
  // requests right alone may approve without an amount (a payment is a payroll write) or not.
  const offered = { [PAY_VIEW.user]: [], [ADMIN.user]: ['INPUT', 'pay', 'nopay'], [REQ_MANAGE.user]: ['approve', 'nopay'] };
  for (const [user, pass, decides, lang] of [[PAY_VIEW.user, PAY_VIEW.pass, false, 'de'], [REQ_MANAGE.user, REQ_MANAGE.pass, true, 'en'],
    [ADMIN.user, ADMIN.pass, true, 'en']]) {
    if (user === ADMIN.user) {
      // The task the requests right approved is gone: another holiday's work gives a new one.
      const next = new Date(day.getTime() + 86400 * 1000);
      const nextText = next.getFullYear() + '-' + pad(next.getMonth() + 1) + '-' + pad(next.getDate());
      assert.equal((await call(service, '/api/calendar/save', { day: nextText, name: 'Eid', branch: 'Eid' }, token)).status, 200);
      await call(service, '/api/attendance/manual', { employee_id: String(sara), punch_time: nextText + ' 10:00', reason: 'holiday shift' }, token);
      said.en = ['Sara Test E400 worked on Eid (' + nextText + ')', 'First punch ' + nextText + ' 10:00:00 · Last punch ' + nextText + ' 10:00:00.'];
    }
    const page = await newPage(browser, { lang });
    await login(page, service.url, user, pass);
    await open(page, 'payroll');
    await page.evaluate(() => hubTab('inbox'));
    await page.waitForSelector(task);
    const [title, details] = await page.$$eval(task + ' b, ' + task + ' small', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
    assert.equal(title, said[lang][0], lang);
    assert.ok(details.startsWith(said[lang][1]), lang + ': ' + details);
    assert.doesNotMatch(details, /[\u0600-\u06FF]/, lang);
    const acts = await page.$$eval(task + ' .row > *', (els) => els.map((e) => e.dataset.act || e.tagName));
    assert.deepEqual(acts, offered[user], user);
    if (user === REQ_MANAGE.user) {
      // The approval goes through without an amount, and is recorded as approved.
      await page.click(task + ' [data-act="approve"]');
      await page.waitForFunction((sel) => !document.querySelector(sel), task);
      const approved = (await call(service, '/api/hr/tasks?status=approved', null, token)).j.rows || [];
      assert.equal(approved.filter((t) => t.kind === 'holiday_work' && t.decided_by === REQ_MANAGE.user).length, 1, JSON.stringify(approved));
    } else if (decides) {
      // What is offered goes through: the task is decided without compensation.
      page.once('dialog', (d) => d.accept('no compensation this time'));
      await page.click(task + ' [data-act="nopay"]');
      await page.waitForFunction((sel) => !document.querySelector(sel), task);
    }
    await page.context().close();
  }
});
