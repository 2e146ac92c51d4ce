// Narrow accounts in the real browser: each page and tab a user can open asks the service
// only for what the user's rights may read (no refused call, no console error), and a user
// who may only look at terminals sees the terminal cards, with their counters and without
// buttons.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, startService, startSim, launchBrowser, newPage, login, call } from './harness.mjs';

// The presets of the users page, and narrower accounts of the kind an office makes by hand.
const ACCOUNTS = {
  branch: 'dashboard.view,employees.view,attendance.view,shifts.view,reports.view,requests.view,requests.manage,devices.view',
  accountant: 'dashboard.view,employees.view,reports.view,payroll.view,payroll.manage',
  viewer: 'dashboard.view,employees.view,attendance.view,shifts.view,reports.view,requests.view',
  hr: 'dashboard.view,employees.view,employees.manage,attendance.view,attendance.manage,shifts.view,shifts.manage,reports.view,payroll.view,payroll.manage,requests.view,requests.manage,audit.view',
  clerk: 'employees.view,attendance.view,attendance.manage',
  terminals: 'devices.view',
  reporter: 'reports.view',
  payclerk: 'payroll.view',
  requests: 'requests.view,requests.manage'
};
const PASS = 'Narrow#2024';

const service = await startService([`${ADMIN.user}:${ADMIN.pass}:admin:*`,
  ...Object.entries(ACCOUNTS).map(([name, perms]) => `${name}:${PASS}:user:${perms}`)]);
const sim = await startSim({ serial: 'SN-RIGHTS', users: [{ id: '7', name: 'Ali', fingers: [1] }] });
const browser = await launchBrowser();
after(async () => { await browser.close(); sim.stop(); await service.stop(); });

const token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
const pre = await call(service, '/api/devices/pretest', { ip: sim.host, port: String(sim.port) }, token);
assert.equal(pre.status, 200, JSON.stringify(pre.j));
assert.equal((await call(service, '/api/devices/save', { ip: sim.host, port: String(sim.port), serial_number: 'SN-RIGHTS',
  tested: '1', name: 'بوابة الشمال', branch: 'الإسكندرية' }, token)).status, 200);
assert.equal((await call(service, '/api/employees/save', { employee_code: 'E1', name_ar: 'سارة أحمد', is_active: '1', branch: 'الإسكندرية' }, token)).status, 200);

// The branch manager keeps to one branch, as the users page's preset offers.
const listed = await call(service, '/api/users/list', null, token);
const manager = (listed.j.rows || listed.j.users || []).find((u) => u.username === 'branch');
assert.ok(manager, 'the branch account is listed');
assert.equal((await call(service, '/api/users/meta', { id: String(manager.id), role_preset: 'branch', branch_scope: 'الإسكندرية' }, token)).status, 200);

async function narrow(name, lang) {
  const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
  const faults = [];
  page.on('response', (r) => { if (r.status() >= 400) faults.push(r.status() + ' ' + new URL(r.url()).pathname); });
  page.on('console', (m) => { if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) faults.push('console: ' + m.text()); });
  page.on('dialog', (d) => d.dismiss());
  await login(page, service.url, name, PASS);
  return { page, faults };
}

// Opens every page of the navigation and every tab on it, settling after each.
async function walkPages(page, faults) {
  const pages = await page.$$eval('#nav .nav-btn[data-page]', (els) => els.filter((e) => e.offsetParent).map((e) => e.dataset.page));
  for (const key of pages) {
    await page.evaluate((k) => go(k), key);
    await page.waitForLoadState('networkidle');
    const tabs = await page.$$eval('.v62-tab', (els) => els.filter((e) => e.offsetParent).length);
    for (let i = 0; i < tabs; i++) {
      const before = faults.length;
      await page.evaluate((n) => { const t = [...document.querySelectorAll('.v62-tab')].filter((e) => e.offsetParent)[n]; if (t) t.click(); }, i);
      await page.waitForLoadState('networkidle');
      for (const f of faults.splice(before)) faults.push(key + ' tab ' + i + ': ' + f);
    }
    // Each report the library offers, and an employee's file.
    const opens = key === 'reports' ? await page.$$eval('.rep-card[data-key]', (els) => els.map((e) => `repOpen('${e.dataset.key}')`))
      : key === 'employees' ? ['openEmployeeForm(state.employees[0].id)'] : [];
    for (const js of opens) {
      const before = faults.length;
      await page.evaluate((s) => { closeModal(); go(s.startsWith('rep') ? 'reports' : 'employees'); return eval(s); }, js);
      await page.waitForLoadState('networkidle');
      for (const f of faults.splice(before)) faults.push(js + ': ' + f);
    }
  }
  return pages;
}

test('every page and tab of a narrow account asks only for what its rights may read', async () => {
  for (const name of Object.keys(ACCOUNTS)) {
    const { page, faults } = await narrow(name);
    const pages = await walkPages(page, faults);
    assert.ok(pages.length > 0, name + ' sees no page');
    assert.deepEqual(faults, [], name + ' (' + pages.join(', ') + ')');
    await page.context().close();
  }
});

test('a user who may only look at terminals sees the cards and counters, without buttons', async () => {
  for (const lang of ['ar', 'en']) {
    const { page, faults } = await narrow('terminals', lang);
    await page.evaluate(() => go('devices'));
    await page.waitForSelector('.br-card');
    assert.equal(await page.textContent('.br-card .br-name'), 'الإسكندرية', lang);
    await page.click('.br-card');
    await page.waitForSelector('#brBody .dev-card');
    const card = await page.textContent('#brBody .dev-card');
    assert.match(card, /بوابة الشمال/, lang);
    assert.match(card, lang === 'ar' ? /1 موظف/ : /1 employee/, lang);
    assert.equal(await page.locator('#brBody .dev-card button').count(), 0, lang);
    assert.equal(await page.locator('#brNew, #brAddDevice, #brRename').count(), 0, lang);
    assert.deepEqual(await page.$$eval('#brTabs .v62-tab', (els) => els.map((e) => e.dataset.key)), ['terminals'], lang);
    assert.deepEqual(faults, [], lang);
    if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: `${process.env.MIVAK_E2E_SHOTS}/terminals-only-${lang}.png` });
    await page.context().close();
  }
});
