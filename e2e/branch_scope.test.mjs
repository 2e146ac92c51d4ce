// A branch manager in the real browser, in Arabic and English: the dashboard's branch
// selector, the employees list and its dialogs, and the reports' employee choice offer
// only the manager's branch; the administrator still sees every branch.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ADMIN, startService, launchBrowser, newPage, login, call } from './harness.mjs';

// MIVAK_E2E_SHOTS names a folder for a screenshot of each screen.
const shots = process.env.MIVAK_E2E_SHOTS;
const shoot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, name + '.png') }) : null);

const ALEX = 'الإسكندرية';
const CAIRO = 'القاهرة';
const MANAGER = { user: 'alexmgr', pass: 'Alex#2024' };
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${MANAGER.user}:${MANAGER.pass}:user:dashboard.view,employees.view,employees.manage,attendance.view,shifts.view,reports.view,requests.view,devices.view`
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

const token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
// Latin names, so a page in English holds no Arabic letter that comes from data but the
// branch names.
const people = [['A1', 'Adel Alex', ALEX], ['A2', 'Amal Alex', ` ${ALEX} `], ['C1', 'Camal Cairo', CAIRO], ['C2', 'Cora Cairo', CAIRO]];
for (const [code, name, branch] of people) {
  const r = await call(service, '/api/employees/save', { employee_code: code, name_ar: name, branch, department: 'Sales', is_active: '1' }, token);
  assert.equal(r.status, 200, JSON.stringify(r.j));
}
const users = (await call(service, '/api/users/list', null, token)).j.rows;
const managerID = users.find((u) => u.username === MANAGER.user).id;
const meta = await call(service, '/api/users/meta', { id: String(managerID), role_preset: 'branch', branch_scope: ALEX }, token);
assert.equal(meta.j.ok, true);

async function open(page, key, selector) {
  await page.evaluate((k) => go(k), key);
  await page.waitForSelector(selector);
}

const codesShown = (page) => page.$$eval('#empTable tbody tr td:nth-child(2)', (tds) => tds.map((t) => t.textContent.trim()).sort());
const optionTexts = (page, sel) => page.$$eval(sel + ' option', (os) => os.map((o) => o.textContent.trim()));

for (const [lang, allBranches] of [['ar', 'كل الفروع'], ['en', 'All branches']]) {
  test(`${lang}: the branch manager is offered only the branch`, async () => {
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await login(page, service.url, MANAGER.user, MANAGER.pass);

    await open(page, 'dashboard', '#dashBranch');
    await page.waitForFunction(() => dash.branchesLoaded === true);
    assert.deepEqual(await optionTexts(page, '#dashBranch'), [ALEX]);
    assert.equal(await page.$eval('#dashBranch', (s) => s.value), ALEX);
    await shoot(page, `scope-dashboard-${lang}`);

    await open(page, 'employees', '#empTable');
    await page.waitForFunction(() => document.querySelectorAll('#empTable tbody tr').length > 0);
    assert.deepEqual(await codesShown(page), ['A1', 'A2']);
    await shoot(page, `scope-employees-${lang}`);

    // A new employee's branch is the manager's, and stays so.
    await page.click('#btnAddEmployee');
    await page.waitForSelector('#empForm');
    assert.equal(await page.$eval('#ef_branch', (i) => i.value), ALEX);
    assert.equal(await page.$eval('#ef_branch', (i) => i.readOnly), true);
    await shoot(page, `scope-form-${lang}`);
    await page.evaluate(() => closeModal());

    // The upload dialog lists the branch's employees, however each spells the branch.
    await page.click('#btnBulkSync');
    await page.waitForFunction(() => document.querySelectorAll('#bsList input[type=checkbox]').length > 0);
    assert.equal(await page.locator('#bsList input[type=checkbox]').count(), 2);
    assert.equal(await page.$eval('#bsBranch', (i) => i.readOnly && i.value), ALEX);
    await page.evaluate(() => closeModal());

    // The reports choose among the branch's employees only.
    await open(page, 'reports', '.rep-card');
    await page.click('.rep-card[data-key="absence"]');
    await page.waitForSelector('#repEmp');
    const emps = await optionTexts(page, '#repEmp');
    // Each employee is offered with the code beside the name (isolates taken off).
    assert.deepEqual(emps.slice(1).map((t) => t.replace(/[\u2066-\u2069]/g, '')).sort(), ['Adel Alex — A1', 'Amal Alex — A2']);
    await shoot(page, `scope-reports-${lang}`);

    assert.ok(!(await page.content()).includes(CAIRO), 'another branch shows on a page');
    assert.deepEqual(page.__errors || [], []);
    await page.context().close();
  });

  test(`${lang}: the administrator is offered every branch`, async () => {
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await login(page, service.url);
    await open(page, 'dashboard', '#dashBranch');
    await page.waitForFunction(() => dash.branchesLoaded === true);
    const opts = await optionTexts(page, '#dashBranch');
    assert.equal(opts[0], allBranches);
    assert.ok(opts.includes(ALEX) && opts.includes(CAIRO), opts.join('|'));
    await open(page, 'employees', '#empTable');
    await page.waitForFunction(() => document.querySelectorAll('#empTable tbody tr').length === 4);
    await page.click('#btnAddEmployee');
    await page.waitForSelector('#empForm');
    assert.equal(await page.$eval('#ef_branch', (i) => i.readOnly), false);
    await page.context().close();
  });
}
