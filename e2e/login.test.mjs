// Login page, login, session restore and navigation guards in the real browser.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, VIEWER, startService, launchBrowser, newPage, login, waitReady } from './harness.mjs';

const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${VIEWER.user}:${VIEWER.pass}:user:settings.view,employees.view`,
  'nobody:Nobody#2024:user:-',
  'worker:Worker#2024:employee:-',
  'star:Star#2024:user:*'
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

test('the login page renders in Arabic, right to left, with the remembered user name', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
  assert.equal(await page.getAttribute('html', 'lang'), 'ar');
  assert.equal((await page.textContent('#loginBtn')).trim(), 'دخول');
  assert.ok(await page.isVisible('#loginScreen'));
  assert.ok(await page.isHidden('#appShell'));
  assert.ok(await page.isChecked('#lgRemember'));

  // An empty password is refused before anything is sent; the remembered name follows the box.
  await page.fill('#loginUser', 'someone');
  await page.click('#loginBtn');
  assert.equal((await page.textContent('#loginError')).trim(), 'اكتب كلمة المرور الأول 😉');
  await page.reload();
  assert.equal(await page.inputValue('#loginUser'), 'someone');
  await page.uncheck('#lgRemember');
  await page.click('#loginBtn');
  await page.reload();
  assert.equal(await page.inputValue('#loginUser'), '');

  // Typing hides the error box; the eye shows the password.
  await page.click('#loginBtn');
  await page.fill('#loginPass', 'x');
  assert.ok(await page.isHidden('#loginError'));
  await page.click('#passEye');
  assert.equal(await page.getAttribute('#loginPass', 'type'), 'text');
  // The caps-lock hint follows the state on every key release in the password field.
  const caps = (on) => page.evaluate((c) => {
    document.getElementById('loginPass').dispatchEvent(new KeyboardEvent('keyup', { key: 'a', modifierCapsLock: c }));
    return !document.getElementById('lgCaps').hidden;
  }, on);
  assert.deepEqual([await caps(true), await caps(false)], [true, false]);
  await page.context().close();
});

test('a stored token the service does not know leads to the login and is removed', async () => {
  const page = await newPage(browser, { initScript: () => { if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('mivak_session', 'ab'.repeat(24)); } } });
  await page.goto(service.url + '/');
  await page.waitForFunction(() => localStorage.getItem('mivak_session') === null);
  assert.ok(await page.isVisible('#loginScreen'));
  assert.ok(await page.isHidden('#appShell'));
  await page.context().close();
});

test('an administrator logs in, reaches the shell and stays logged in after a reload', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  assert.ok(await page.isHidden('#loginScreen'));
  assert.equal(await page.textContent('#currentUserName'), ADMIN.user);
  assert.equal(await page.textContent('#currentUserRole'), 'مدير النظام');
  assert.equal(await page.textContent('#userAvatar'), 'B');
  assert.ok((await page.evaluate(() => localStorage.getItem('mivak_session'))).match(/^[0-9a-f]{48}$/));
  // Every page of the navigation is open to the administrator.
  assert.equal(await page.locator('#nav .nav-btn:visible').count(), 14);
  await page.reload();
  await waitReady(page);
  await page.click('.user-btn');
  await page.click('text=تسجيل الخروج');
  await page.waitForSelector('#loginScreen:not([hidden])');
  assert.equal(await page.evaluate(() => localStorage.getItem('mivak_session')), null);
  await page.context().close();
});

test('a wrong password shows the translated label and keeps the login', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await page.goto(service.url + '/');
  await page.fill('#loginUser', ADMIN.user);
  await page.fill('#loginPass', 'wrong-password');
  await page.click('#loginBtn');
  await page.waitForSelector('#loginError:not([hidden])');
  assert.equal((await page.textContent('#loginError')).trim(), '❌ Wrong user name or password. Please try again.');
  assert.ok(await page.isHidden('#appShell'));
  assert.equal((await page.textContent('#loginBtn')).trim(), 'Sign in');
  await page.context().close();
});

test('navigation hides and refuses what the user may not use', async () => {
  const page = await newPage(browser);
  await login(page, service.url, VIEWER.user, VIEWER.pass);
  const visible = await page.$$eval('#nav .nav-btn', (bs) => bs.filter((b) => !b.hidden).map((b) => b.dataset.page));
  assert.deepEqual(visible, ['employees', 'settings']);
  // The first open page is shown; hidden and admin pages cannot be reached through go.
  assert.ok(await page.isVisible('#page-employees'));
  for (const key of ['users', 'dashboard', 'smart']) {
    await page.evaluate((k) => go(k), key);
    assert.ok(await page.isVisible('#page-employees'), key);
  }
  // Group headings without a visible button are hidden too.
  assert.deepEqual(await page.$$eval('#nav .nav-group', (gs) => gs.map((g) => g.hidden)), [false, true, false]);
  // The action buttons of the screens follow their permissions (employees.view only here).
  const shown = await page.evaluate(() => {
    const ids = ['btnAddEmployee', 'btnBulkSync', 'btnDepartments', 'btnAddDevice', 'btnSaveSettings'];
    const sec = document.getElementById('page-employees');
    ids.forEach((id) => { const b = document.createElement('button'); b.id = id; sec.appendChild(b); });
    const q = document.createElement('button');
    q.dataset.perm = 'employees.view';
    sec.appendChild(q);
    applyPermissions();
    return [...ids.map((id) => !document.getElementById(id).hidden), !q.hidden];
  });
  assert.deepEqual(shown, [false, false, true, false, false, true]);
  await page.context().close();

  const none = await newPage(browser);
  await login(none, service.url, 'nobody', 'Nobody#2024');
  assert.equal(await none.locator('#nav .nav-btn:visible').count(), 0);
  assert.ok(await none.isVisible('#page-dashboard'));
  await none.context().close();

  // The list "*" opens every page but those of the administrator.
  const star = await newPage(browser);
  await login(star, service.url, 'star', 'Star#2024');
  const open = await star.$$eval('#nav .nav-btn', (bs) => bs.filter((b) => !b.hidden).map((b) => b.dataset.page));
  assert.deepEqual(open, ['dashboard', 'employees', 'devices', 'attendance', 'shifts', 'reports', 'insights', 'payroll', 'requests', 'audit', 'settings']);
  await star.context().close();
});

test('an employee account is sent to the employee portal', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  await page.fill('#loginUser', 'worker');
  await page.fill('#loginPass', 'Worker#2024');
  await page.click('#loginBtn');
  await page.waitForURL(/\/employee\.html$/);
  await page.context().close();
});

test('the login card and the sidebar name the version the service reports, not the page build', async () => {
  const page = await newPage(browser);
  const built = await (await fetch(service.url + '/api/system/info')).json();
  await page.goto(service.url + '/');
  await page.waitForFunction((v) => document.querySelector('.login-version').textContent === 'v' + v, built.version);
  await page.context().close();

  // A service of another version (updated since this page was built) is named as it answers.
  const other = await newPage(browser);
  await other.route('**/api/system/info', async (route) => {
    const res = await route.fetch();
    const j = await res.json();
    await route.fulfill({ response: res, json: { ...j, version: '6.3.1' } });
  });
  await login(other, service.url);
  await other.waitForFunction(() => document.querySelector('.login-version').textContent === 'v6.3.1');
  assert.equal((await other.textContent('.side-version')).replace(/\s+/g, ' ').trim().endsWith('v6.3.1'), true);
  await other.context().close();
});
