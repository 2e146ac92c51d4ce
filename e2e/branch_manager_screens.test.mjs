// A branch manager's dashboard, reports, payroll sheet, calendar, HR settings and
// departments in the real browser: the figures and rows are the branch's alone, and no
// screen offers a button the service would refuse (the month's status, the company's days
// off and payroll rules, the department names belong to the whole company), in the four
// languages at 1366x768. MIVAK_E2E_SHOTS names a folder for screenshots of each screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ADMIN, startService, launchBrowser, newPage, login, call } from './harness.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const shots = process.env.MIVAK_E2E_SHOTS || '';
const shoot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, name + '.png') }) : null);

const MANAGER = { user: 'alexmgr', pass: 'Alexmgr#2024' };
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${MANAGER.user}:${MANAGER.pass}:user:dashboard.view,reports.view,payroll.view,payroll.manage,employees.view,employees.manage,attendance.view,settings.view`
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
async function ok(pathname, form, token = admin) {
  const r = await call(service, pathname, form, token);
  assert.equal(r.status, 200, pathname + ' ' + JSON.stringify(r.j));
  return r.j;
}

// Two employees of North, one of South; Latin names, so a page in English holds no Arabic
// letter that comes from data. Each punched this morning.
const today = new Date().toISOString().slice(0, 10);
for (const [code, name, branch] of [['E100', 'Omar North', 'North'], ['E200', 'Mona North', 'North'], ['E300', 'Sara South', 'South']]) {
  const id = (await ok('/api/employees/save', { employee_code: code, name_ar: name, department: 'Sales', branch, is_active: '1', base_salary: '5000' })).id;
  await ok('/api/attendance/manual', { employee_id: String(id), punch_time: today + ' 08:30', reason: 'forgot card' });
}
const users = await ok('/api/users/list', null);
const manager = (users.rows || users.users || []).find((u) => u.username === MANAGER.user);
await ok('/api/users/meta', { id: String(manager.id), branch_scope: 'North', role_preset: 'branch' });
// A company-wide day off and one of each branch, this month.
const month = today.slice(0, 7);
await ok('/api/calendar/save', { day: month + '-03', name: 'Company day', kind: 'company' });
await ok('/api/calendar/save', { day: month + '-04', name: 'North day', kind: 'branch', branch: 'North' });
await ok('/api/calendar/save', { day: month + '-05', name: 'South day', kind: 'branch', branch: 'South' });
// Beside the employees' "Sales", a department nobody is in.
await ok('/api/departments/save', { id: '0', name: 'Archive' });

async function open(page, key, selector) {
  await page.evaluate((k) => go(k), key);
  await page.waitForSelector(selector);
  await page.waitForTimeout(300);
}

for (const lang of ['ar', 'en', 'de', 'fr']) {
  test(`the branch manager's dashboard, daily report and payroll sheet cover North only (${lang})`, async () => {
    const page = await newPage(browser, { lang, viewport: VIEWPORT });
    await login(page, service.url, MANAGER.user, MANAGER.pass);

    await open(page, 'dashboard', '#dcEmployees');
    // The two of North, written as the page's language writes numbers.
    const two = await page.evaluate(() => v62Num(2));
    await page.waitForFunction((n) => document.querySelector('#dcEmployees .k-value').textContent.trim() === n, two);
    await page.waitForSelector('#dashRecent');
    const recent = await page.textContent('#dashRecent');
    assert.match(recent, /Omar North/);
    assert.doesNotMatch(recent, /Sara South/);
    await shoot(page, `branch-manager-dashboard-${lang}`);

    await open(page, 'reports', '.rep-card[data-key="daily"]');
    await page.click('.rep-card[data-key="daily"]');
    await page.waitForSelector('#repTable tbody tr');
    const report = await page.textContent('#repTable');
    assert.match(report, /Omar North/);
    assert.match(report, /Mona North/);
    assert.doesNotMatch(report, /Sara South/);
    await shoot(page, `branch-manager-report-${lang}`);

    await open(page, 'payroll', '#payActions');
    await page.waitForSelector('#paySheetTable');
    const sheet = await page.textContent('#paySheetTable');
    assert.match(sheet, /Omar North/);
    assert.match(sheet, /Mona North/);
    assert.doesNotMatch(sheet, /Sara South/);
    // No status button; the sheet's own changes stay offered.
    for (const id of ['#payApprove', '#payDraft', '#payPaid']) assert.equal(await page.locator(id).count(), 0, id);
    assert.equal(await page.locator('#payAdjust').count(), 1);
    assert.equal(await page.locator('#payItem').count(), 1);
    // Its branch filter offers the branch alone, not "all branches".
    const branchChoices = await page.$$eval('.pay-filters select:first-of-type option', (os) => os.map((o) => o.textContent.trim()));
    assert.deepEqual(branchChoices, ['North']);
    await shoot(page, `branch-manager-payroll-${lang}`);

    // The calendar shows the company's days and North's, offers changes of North's only,
    // and no refresh of the official ones.
    await page.evaluate(() => hubTab('calendar'));
    await page.waitForSelector('#calMonthTitle');
    assert.equal(await page.locator('#calRefresh').count(), 0);
    assert.equal(await page.locator('#calAdd').count(), 1);
    const entries = await page.$$eval('.cal-entry', (rows) => rows.map((r) => [r.textContent, r.querySelectorAll('button').length]));
    const buttons = Object.fromEntries(['Company day', 'North day', 'South day'].map((n) => [n, (entries.find(([t]) => t.includes(n)) || [])[1]]));
    assert.deepEqual(buttons, { 'Company day': 0, 'North day': 2, 'South day': undefined });
    await page.click('#calAdd');
    await page.waitForSelector('#calKind');
    assert.deepEqual(await page.$$eval('#calKind option', (o) => o.map((x) => x.value)), ['branch']);
    await shoot(page, `branch-manager-calendar-${lang}`);
    await page.evaluate(() => closeModal());

    // The company's payroll rules are read, not changed.
    await page.evaluate(() => hubTab('settings'));
    await page.waitForSelector('.hrs-sec');
    assert.equal(await page.locator('#hrsSave').count(), 0);
    await shoot(page, `branch-manager-hr-settings-${lang}`);

    // Departments are added, and filled with the branch's employees, but their names are
    // the company's: neither renamed nor deleted, also the one nobody is in.
    await open(page, 'employees', '#empRoot');
    await page.evaluate(() => openDepartments());
    await page.waitForSelector('#depCards .rec-dep');
    assert.deepEqual((await page.$$eval('#depCards .rec-dep-name', (b) => b.map((x) => x.textContent))).sort(), ['Archive', 'Sales']);
    assert.equal(await page.locator('#depCards .rec-actions').count(), 0);
    assert.equal(await page.locator('#modal button[onclick="addDepartment()"]').count(), 1);
    await shoot(page, `branch-manager-departments-${lang}`);
    await page.evaluate(() => closeModal());
    assert.deepEqual(page.__errors || [], []);
    await page.context().close();
  });
}

test('the administrator keeps the status buttons and sees both branches', async () => {
  const page = await newPage(browser, { viewport: VIEWPORT });
  await login(page, service.url);
  await open(page, 'payroll', '#payActions');
  assert.equal(await page.locator('#payApprove').count(), 1);
  await page.waitForSelector('#paySheetTable');
  assert.match(await page.textContent('#paySheetTable'), /Sara South/);
  await open(page, 'employees', '#empRoot');
  await page.evaluate(() => openDepartments());
  await page.waitForSelector('#depCards .rec-dep');
  assert.equal(await page.locator('#depCards .rec-actions').count(), 2);
  await page.context().close();
});
