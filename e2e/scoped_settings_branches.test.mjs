// The branches, settings, HR inbox and employees screens offer an account what it may do,
// in the real browser in Arabic and English at 1366x768: a branch manager who holds
// "settings.manage" adds and renames no branch and sees the company's settings read-only;
// a view right gets no decision button in the inbox nor an import button; the
// administrator's permissions tab of a branch lists the staff accounts that reach it; the
// backups are the whole company's, so a branch manager who holds "backup.manage" is offered
// no backup, folder or restore (in the four languages).
// MIVAK_E2E_SHOTS names a folder for screenshots of each screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ADMIN, startService, launchBrowser, newPage, login, call } from './harness.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const shots = process.env.MIVAK_E2E_SHOTS || '';
const shoot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, name + '.png') }) : null);

const MANAGER = { user: 'northmgr', pass: 'Northmgr#2024' };
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${MANAGER.user}:${MANAGER.pass}:user:dashboard.view,employees.view,devices.view,attendance.view,payroll.view,settings.view,settings.manage,backup.manage`,
  'southmgr:Southmgr#2024:user:dashboard.view',
  'hrclerk:Hrclerk#2024:user:payroll.view,payroll.manage',
  'portal1:Portal#2024:employee:-'
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
async function ok(pathname, form) {
  const r = await call(service, pathname, form, admin);
  assert.equal(r.status, 200, pathname + ' ' + JSON.stringify(r.j));
  return r.j;
}

// One employee of North who worked on today's company day off: a task for the inbox.
const today = new Date().toISOString().slice(0, 10);
const omar = (await ok('/api/employees/save', { employee_code: 'E100', name_ar: 'Omar North', department: 'Sales', branch: 'North', is_active: '1' })).id;
await ok('/api/employees/save', { employee_code: 'E300', name_ar: 'Sara South', department: 'Sales', branch: 'South', is_active: '1' });
await ok('/api/attendance/manual', { employee_id: String(omar), punch_time: today + ' 08:30', reason: 'forgot card' });
await ok('/api/calendar/save', { day: today, name: 'Company day', kind: 'company' });
const users = (await ok('/api/users/list', null)).rows;
const idOf = (name) => String(users.find((u) => u.username === name).id);
await ok('/api/users/meta', { id: idOf(MANAGER.user), branch_scope: 'North', role_preset: 'branch' });
await ok('/api/users/meta', { id: idOf('southmgr'), branch_scope: 'South', role_preset: 'branch' });

async function open(page, key, selector) {
  await page.evaluate((k) => go(k), key);
  await page.waitForSelector(selector);
  await page.waitForTimeout(300);
}
const count = (page, sel) => page.locator(sel).count();
const visible = (page, sel) => page.locator(sel).isVisible();

for (const lang of ['ar', 'en']) {
  test(`${lang}: a branch manager is offered no company-wide change`, async () => {
    const page = await newPage(browser, { lang, viewport: VIEWPORT });
    await login(page, service.url, MANAGER.user, MANAGER.pass);

    await open(page, 'devices', '#brGrid');
    assert.equal(await count(page, '#brNew'), 0);
    await page.click('.br-card[data-name="North"]');
    await page.waitForSelector('#brTitle');
    assert.equal(await count(page, '#brRename'), 0);
    await shoot(page, `scoped-branch-${lang}`);

    // The settings are the company's: shown, not changed.
    await open(page, 'settings', '#st_company_name');
    assert.equal(await page.$eval('#st_company_name', (i) => i.disabled), true);
    assert.equal(await page.$eval('#st_timezone_id', (s) => s.disabled), true);
    assert.equal(await count(page, '#btnSaveSettings'), 0);
    const note = (await page.textContent('#stCompanyWide')).trim();
    assert.equal(note, lang === 'en'
      ? "These are the whole company's settings, and your account is kept to one branch: you can only view them."
      : 'دي إعدادات الشركة كلها، وحسابك مقصور على فرع واحد: تقدر تشوفها بس.');
    await shoot(page, `scoped-settings-${lang}`);
    await page.evaluate(() => stGo('sync'));
    assert.equal(await page.$eval('#st_auto_device_sync_enabled', (i) => i.disabled), true);
    assert.equal(await count(page, '#btnSaveSettings'), 0);

    // "payroll.view" lists the task and decides nothing.
    await open(page, 'payroll', '#payActions');
    await page.evaluate(() => hubTab('inbox'));
    await page.waitForSelector('.inbox-item.task');
    assert.equal(await count(page, '.inbox-item.task button'), 0);
    await shoot(page, `scoped-inbox-${lang}`);

    // "employees.view" exports; importing needs "employees.manage".
    await open(page, 'employees', '#empRoot');
    assert.equal(await visible(page, '#btnExportExcel'), true);
    assert.equal(await visible(page, '#btnImportExcel'), false);
    assert.equal(await visible(page, '#empImportNote'), false);

    // The refusal, should one come, fits a setting as well as an employee.
    const label = await page.evaluate(() => errorLabel('outside_branch_scope'));
    assert.doesNotMatch(label, /employee|terminal|الموظف|الجهاز/i);
    assert.deepEqual(page.__errors || [], []);
    await page.context().close();
  });

  test(`${lang}: a branch's permissions tab lists the staff accounts that reach it`, async () => {
    const page = await newPage(browser, { lang, viewport: VIEWPORT });
    await login(page, service.url);
    await open(page, 'devices', '#brGrid');
    assert.equal(await count(page, '#brNew'), 1);
    await page.evaluate(() => brDetail('North', 'perms'));
    await page.waitForSelector('.br-perms .br-perm');
    const rows = await page.$$eval('.br-perms .br-perm', (rs) => rs.map((r) => r.textContent.replace(/\s+/g, ' ').trim()));
    const of = (name) => rows.filter((r) => r.includes(name));
    assert.equal(of(ADMIN.user).length, 1, rows.join(' / '));
    assert.equal(of('hrclerk').length, 1);
    assert.equal(of(MANAGER.user).length, 1);
    assert.match(of(MANAGER.user)[0], /North/);
    assert.match(of('hrclerk')[0], lang === 'en' ? /All branches/ : /كل الفروع/);
    assert.equal(of('southmgr').length, 0, 'a manager of another branch does not reach it');
    assert.equal(of('portal1').length, 0, 'a portal account is no staff account');
    await shoot(page, `branch-perms-${lang}`);

    // The inbox offers the administrator its decisions.
    await open(page, 'payroll', '#payActions');
    await page.evaluate(() => hubTab('inbox'));
    await page.waitForSelector('.inbox-item.task button[data-act="nopay"]');
    assert.deepEqual(page.__errors || [], []);
    await page.context().close();
  });
}

const backupActions = ['stBackup()', 'stOpenBackupFolder()', 'stRestoreFromFile()'];
for (const lang of ['ar', 'en', 'de', 'fr']) {
  test(`${lang}: the backups are offered to the administrator, not to a branch manager`, async () => {
    // One archive, so that the list and its restore button would show.
    await ok('/api/backup/now', {});
    for (const [who, pass, offered] of [[MANAGER.user, MANAGER.pass, false], [ADMIN.user, ADMIN.pass, true]]) {
      const page = await newPage(browser, { lang, viewport: VIEWPORT });
      await login(page, service.url, who, pass);
      await open(page, 'settings', '#st_company_name');
      await page.evaluate(() => stGo('backup'));
      await page.waitForSelector('#st_backup_interval_days');
      const archives = '.st-backup-actions ~ .v62-card tbody tr';
      await page.waitForSelector(archives);
      for (const act of backupActions) assert.equal(await count(page, `button[onclick="${act}"]`), offered ? 1 : 0, `${who} ${act}`);
      assert.equal(await count(page, archives + ' button[data-i]'), offered ? await count(page, archives) : 0);
      if (!offered) await shoot(page, `scoped-backups-${lang}`);
      assert.deepEqual(page.__errors || [], []);
      await page.context().close();
    }
  });
}
