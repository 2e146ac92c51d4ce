// Transport in the real browser: mode and session key, busy indicators, the automatic
// success notice, 401 handling, and remote mode through the loopback fake relay broker.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, startService, startBroker, brokerInit, launchBrowser, newPage, login } from './harness.mjs';

const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  'worker:Worker#2024:employee:-'
]);
const broker = await startBroker(service);
const browser = await launchBrowser();
after(async () => { await browser.close(); await broker.stop(); await service.stop(); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out waiting until ' + what);
    await sleep(20);
  }
}

// Delays the service's answers to one path so that the indicators have time to show.
async function slowPath(page, pattern, ms) {
  await page.route(pattern, async (route) => { await sleep(ms); await route.continue(); });
}

test('mode and session key follow the host and the company parameter', async () => {
  const port = service.port;
  // One browser context throughout: the broker host's stored company id matters only
  // from the first remote visit on, as in the order of these cases.
  const cases = [
    [`http://127.0.0.1:${port}/`, false, 'mivak_session'],
    [`http://127.0.0.1:${port}/?company=MV-0A1B2C3D4E5F`, false, 'mivak_session'],
    [`http://localhost:${port}/?company=MV-0A1B2C3D4E5F`, false, 'mivak_session'],
    [`${broker.url}/`, false, 'mivak_session'],
    [`${broker.url}/?company=MV-0A1B2C3D4E5F`, true, 'mivak_session_MV-0A1B2C3D4E5F'],
    [`${broker.url}/?company=%20MV-TRIM%20`, true, 'mivak_session_MV-TRIM'],
    // The stored company id is used when the address carries none.
    [`${broker.url}/`, true, 'mivak_session_MV-TRIM']
  ];
  const page = await newPage(browser);
  for (const [url, remote, key] of cases) {
    await page.goto(url);
    assert.deepEqual(await page.evaluate(() => [IS_REMOTE, SESSION_KEY]), [remote, key], url);
    if (remote) assert.equal(await page.evaluate(() => localStorage.getItem('mivak_remote_company')), key.slice('mivak_session_'.length));
  }
  // Local pages never store a company id.
  await page.goto(`http://127.0.0.1:${port}/?company=MV-0A1B2C3D4E5F`);
  assert.equal(await page.evaluate(() => localStorage.getItem('mivak_remote_company')), null);
  assert.match(await page.evaluate(() => BROKER_URL), /^https:\/\/[^/]+\/api\/v1\/p2p$/);
  await page.context().close();
});

test('busy bar: none for a timer call, the bar after a click, never for a background path', async () => {
  const page = await newPage(browser);
  await slowPath(page, '**/api/system/info*', 900);
  await slowPath(page, '**/api/attendance/board*', 900);
  await page.goto(service.url + '/');
  // Whether the bar shows half a second into the call and after it; `click` presses a
  // pointer on the page just before the call, as a person would.
  const barAfter = (path, click) => page.evaluate(async ([p, c]) => {
    if (c) document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    const call = rawApi(p);
    await new Promise((r) => setTimeout(r, 500));
    const shown = document.getElementById('busyBar').classList.contains('show');
    const overlay = document.getElementById('busyOverlay').classList.contains('show');
    await call;
    return [shown, overlay, document.getElementById('busyBar').classList.contains('show')];
  }, [path, click]);
  assert.deepEqual(await barAfter('/api/system/info', false), [false, false, false]);
  assert.deepEqual(await barAfter('/api/system/info', true), [true, false, false]);
  assert.deepEqual(await barAfter('/api/attendance/board?date=2026-01-01', true), [false, false, false]);
  // A click long ago does not count.
  await page.evaluate(() => { busy.lastUserAction = Date.now() - 1600; });
  assert.deepEqual(await barAfter('/api/system/info', false), [false, false, false]);
  await page.context().close();
});

test('one success notice after a POST, none when the screen showed its own or for logout', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  await page.evaluate(() => {
    window.__notices = [];
    new MutationObserver(() => {
      const t = document.querySelector('#toast .toast-text');
      if (t) window.__notices.push(t.textContent);
    }).observe(document.getElementById('toast'), { childList: true });
  });
  // The waits run in the page, so they always end after the notice's own 450 ms timer.
  const notices = (calls) => page.evaluate(async (src) => {
    await new Function('return (' + src + ')()')();
    await new Promise((r) => setTimeout(r, 600));
    return window.__notices;
  }, calls.toString());
  assert.deepEqual(await notices(() => api('/api/system/info', 'POST', {})), ['تم تنفيذ العملية بنجاح']);
  assert.deepEqual(await notices(async () => { await api('/api/system/info', 'POST', {}); toast('تم حفظ بيانات المنشأة'); }),
    ['تم تنفيذ العملية بنجاح', 'تم حفظ بيانات المنشأة']);
  assert.deepEqual(await notices(() => rawApi('/api/auth/logout', 'POST', {})), ['تم تنفيذ العملية بنجاح', 'تم حفظ بيانات المنشأة']);
  // A failed POST shows no success notice.
  assert.equal((await notices(() => rawApi('/api/no-such-route', 'POST', {}))).length, 2);
  // An error notice is a label, written as text, and cancelled loads show none.
  for (const [text, isError] of [['permission_denied', true], ['The operation was aborted.', true], ['nav', true], ['<b>x</b>', false]]) {
    await page.evaluate(([t, e]) => toast(t, e), [text, isError]);
  }
  assert.deepEqual((await page.evaluate(() => window.__notices)).slice(2), ['ليس لديك صلاحية لتنفيذ هذه العملية', '<b>x</b>']);
  assert.equal(await page.$$eval('#toast b', (b) => b.length), 0);
  await page.context().close();
});

test('api and apiTimed: errors by code, answers that are not JSON, deadlines', async () => {
  const page = await newPage(browser);
  await page.route('**/api/test/**', async (route) => {
    const p = new URL(route.request().url()).pathname;
    if (p === '/api/test/forbidden') return route.fulfill({ status: 403, contentType: 'application/json', body: '{"ok":false,"error":"permission_denied"}' });
    if (p === '/api/test/message') return route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"message":"disk_full"}' });
    if (p === '/api/test/bare') return route.fulfill({ status: 502, body: 'Bad gateway' });
    if (p === '/api/test/text') return route.fulfill({ status: 200, contentType: 'text/plain', body: 'hello' });
    if (p === '/api/test/okfalse') return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":false,"error":"x"}' });
    await sleep(1500);
    // The page has given up on this call by now.
    return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }).catch(() => {});
  });
  await page.goto(service.url + '/');
  const outcome = (fn) => page.evaluate((src) => new Function('return (' + src + ')()')().then(
    (j) => ['ok', JSON.stringify(j)], (e) => ['error', e.message]), fn.toString());
  assert.deepEqual(await outcome(() => api('/api/test/forbidden')), ['error', 'permission_denied']);
  assert.deepEqual(await outcome(() => api('/api/test/message')), ['error', 'disk_full']);
  assert.deepEqual(await outcome(() => api('/api/test/bare')), ['error', 'request_failed']);
  assert.deepEqual(await outcome(() => api('/api/test/text')), ['ok', '{}']);
  assert.deepEqual(await outcome(() => api('/api/test/okfalse')), ['ok', '{"ok":false,"error":"x"}']);
  assert.deepEqual(await outcome(() => apiTimed('/api/test/slow', 'GET', {}, 200)), ['error', 'request_timeout']);
  assert.deepEqual(await outcome(() => apiTimed('/api/test/slow', 'GET', {}, 200, 'device_pretest_timeout')), ['error', 'device_pretest_timeout']);
  assert.deepEqual(await outcome(() => apiTimed('/api/test/forbidden', 'GET', {}, 5000)), ['error', 'permission_denied']);
  // The screen's error notice for a refused call reads the label.
  await page.evaluate(() => api('/api/test/forbidden').catch((e) => toast(e.message, true)));
  assert.equal(await page.textContent('#toast .toast-text'), 'ليس لديك صلاحية لتنفيذ هذه العملية');
  await page.context().close();
});

test('a 401 from any call shows the login and drops the stored token', async () => {
  const page = await newPage(browser, { initScript: () => localStorage.setItem('mivak_session', 'cd'.repeat(24)) });
  await page.route('**/api/auth/me', (route) => route.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({ ok: true, user: { id: 9, username: 'temp', display_name: 'Temp', role: 'admin', permissions: '*' } })
  }));
  // The session check passes (stubbed), then the settings read of the start answers 401.
  await page.goto(service.url + '/');
  await page.waitForFunction(() => localStorage.getItem('mivak_session') === null);
  assert.equal(await page.textContent('#currentUserName'), 'Temp');
  assert.ok(await page.isVisible('#loginScreen'));
  assert.ok(await page.isHidden('#appShell'));
  assert.equal(await page.evaluate(() => state.token), '');
  const err = await page.evaluate(() => api('/api/settings').then(() => 'no error', (e) => e.message));
  assert.equal(err, 'unauthorized');
  // A failed login is an answer of its own, not a lost session.
  const login401 = await page.evaluate(() => api('/api/auth/login', 'POST', { username: 'x', password: 'y' }).then(() => 'ok', (e) => e.message));
  assert.notEqual(login401, 'unauthorized');
  await page.context().close();
});

test('remote mode: at most four relay calls at once, GET retried once, POST never', async () => {
  const page = await newPage(browser, { initScript: brokerInit });
  await page.goto(broker.url + '/?company=MV-RELAY');
  assert.equal(await page.evaluate(() => BROKER_URL), broker.url + '/api/v1/p2p');

  broker.mode = 'hold';
  broker.attempts = 0;
  broker.maxInFlight = 0;
  const all = page.evaluate(() => Promise.all([1, 2, 3, 4, 5, 6].map(() => rawApi('/api/system/info').then((r) => r.j.version))));
  await until(() => broker.attempts >= 4, 'four relay calls reach the broker');
  // The other two wait for a place; give them every chance to show up early.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  await sleep(100);
  assert.equal(broker.attempts, 4);
  broker.mode = 'relay';
  broker.release();
  assert.deepEqual(await all, Array(6).fill('6.2.7'));
  assert.equal(broker.maxInFlight, 4);
  assert.deepEqual([...new Set(broker.companies)], ['MV-RELAY']);
  const env = broker.envelopes.at(-1);
  assert.deepEqual([env.method, env.path, env.headers.Accept, env.body], ['GET', '/api/system/info', 'application/json', '']);

  // The broker cannot be reached: a GET is tried twice, a POST once.
  let failed = 0;
  await page.route('**/api/v1/p2p/request/**', (route) => { failed++; return route.abort('connectionfailed'); });
  for (const [method, attempts] of [['GET', 2], ['POST', 1]]) {
    failed = 0;
    const err = await page.evaluate((m) => rawApi('/api/system/info', m, { a: 'b' }).then(() => 'ok', (e) => e.message), method);
    assert.equal(err, 'company_system_slow', method);
    assert.equal(failed, attempts, method);
  }
  await page.unroute('**/api/v1/p2p/request/**');
  await page.context().close();
});

test('remote mode: a page switch aborts the GETs of the page it leaves; broker refusals', async () => {
  const page = await newPage(browser, { initScript: brokerInit });
  await page.goto(broker.url + '/?company=MV-NAV');
  broker.mode = 'hold';
  broker.attempts = 0;
  await page.evaluate(() => {
    state.navAbort = new AbortController();
    window.__calls = [1, 2, 3, 4, 5, 6].map(() => rawApi('/api/system/info').then(() => 'ok', (e) => e.name));
    window.__post = rawApi('/api/system/info', 'POST', {}).then((r) => r.status, (e) => e.name);
  });
  await until(() => broker.attempts >= 4, 'four relay calls reach the broker');
  // Four GETs are at the broker; the other two and the POST wait for a place.
  const names = await page.evaluate(() => { state.navAbort.abort(); return Promise.all(window.__calls); });
  assert.deepEqual(names, Array(6).fill('AbortError'));
  await until(() => broker.attempts >= 5, 'the POST gets a place');
  broker.mode = 'relay';
  broker.release();
  assert.equal(await page.evaluate(() => window.__post), 200);
  assert.equal(broker.attempts, 5);  // the two waiting GETs were never sent

  // The broker's own refusal names the error, else the company system counts as offline.
  await page.evaluate(() => { state.navAbort = null; });
  for (const [body, code] of [['{"ok":false,"error":"company_not_found"}', 'company_not_found'], ['', 'company_system_offline']]) {
    await page.route('**/api/v1/p2p/request/**', (route) => route.fulfill({ status: 404, contentType: 'application/json', body }));
    const err = await page.evaluate(() => rawApi('/api/system/info').then(() => 'ok', (e) => e.message));
    assert.equal(err, code);
    await page.unroute('**/api/v1/p2p/request/**');
  }
  await page.context().close();
});

test('remote mode through the fake broker logs in and lists the settings', async () => {
  const page = await newPage(browser, { initScript: brokerInit });
  await page.goto(broker.url + '/?company=MV-REMOTE');
  broker.envelopes = [];
  await page.fill('#loginUser', ADMIN.user);
  await page.fill('#loginPass', ADMIN.pass);
  await page.click('#loginBtn');
  await page.waitForSelector('#appShell:not([hidden])');
  const token = await page.evaluate(() => localStorage.getItem('mivak_session_MV-REMOTE'));
  assert.match(token, /^[0-9a-f]{48}$/);
  assert.equal(await page.evaluate(() => localStorage.getItem('mivak_session')), null);
  const settings = await page.evaluate(() => api('/api/settings').then((j) => j.settings));
  assert.equal(typeof settings, 'object');
  assert.ok(!('p2p_secret' in settings));
  const loginEnv = broker.envelopes.find((e) => e.path === '/api/auth/login');
  assert.equal(loginEnv.method, 'POST');
  assert.equal(loginEnv.headers['Content-Type'], 'application/x-www-form-urlencoded;charset=UTF-8');
  assert.equal(new URLSearchParams(loginEnv.body).get('username'), ADMIN.user);
  assert.ok(broker.envelopes.some((e) => e.path === '/api/settings' && e.headers['X-MIVAK-SESSION'] === token));
  // A second page switch within 350 ms is ignored; a later one is taken.
  const active = () => page.evaluate(() => document.querySelector('.page.active').id);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  await page.evaluate(() => { go('settings'); go('audit'); });
  assert.equal(await active(), 'page-settings');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)).then(() => go('audit')));
  assert.equal(await active(), 'page-audit');
  await page.context().close();

  // An employee account that logs in here goes to the portal of the same company.
  const worker = await newPage(browser, { initScript: brokerInit });
  await worker.goto(broker.url + '/?company=MV-REMOTE');
  await worker.fill('#loginUser', 'worker');
  await worker.fill('#loginPass', 'Worker#2024');
  await worker.click('#loginBtn');
  await worker.waitForURL((u) => u.pathname === '/employee/' && u.searchParams.get('company') === 'MV-REMOTE');
  await worker.context().close();
});

test('remote mode: a page chosen while the sign-in still loads through the relay is the page that stays', async () => {
  const page = await newPage(browser, { initScript: brokerInit });
  await page.goto(broker.url + '/?company=MV-CLICK');
  // The start's first read of the employees is held at the relay, as a slow relay holds it.
  let release, held = 0;
  const gate = new Promise((r) => { release = r; });
  await page.route('**/api/v1/p2p/request/**', async (route) => {
    const env = route.request().postDataJSON() || {};
    if (env.path === '/api/employees/list' && held++ === 0) await gate;
    await route.continue();
  });
  await page.fill('#loginUser', ADMIN.user);
  await page.fill('#loginPass', ADMIN.pass);
  await page.click('#loginBtn');
  await page.waitForSelector('#appShell:not([hidden])');
  await until(() => held > 0, 'the start reads the employees');
  await page.click('#nav .nav-btn[data-page="employees"]');
  assert.equal(await page.evaluate(() => document.querySelector('.page.active').id), 'page-employees');
  await sleep(400);  // the relay answers later than a double click's bound
  release();
  await page.waitForFunction(() => state.ready === true);
  assert.equal(await page.evaluate(() => document.querySelector('.page.active').id), 'page-employees', 'the start does not take the page back');
  assert.equal(await page.evaluate(() => document.querySelector('#nav .nav-btn.active').dataset.page), 'employees');
  // The start's own page switch was not one of the user's: a click right after it is taken.
  await page.click('#nav .nav-btn[data-page="attendance"]');
  assert.equal(await page.evaluate(() => document.querySelector('.page.active').id), 'page-attendance');
  await page.context().close();
});

// The remote login card reads the broker's own refusals and a held sign-in as sentences in
// the page's language, the held one with when to try again.
test('the remote login card labels the broker codes and says when a held sign-in may try again', async () => {
  const cases = [
    [404, { ok: false, error: 'company_not_found' }, 'This company ID is not known to the remote access server. Check the link or the company ID.'],
    [429, { ok: false, error: 'rate_limited' }, 'Too many requests in a short time. Wait a moment and try again.'],
    [200, { status: 429, body: JSON.stringify({ ok: false, error: 'too_many_attempts', retry_after: 300 }) },
      'Too many failed sign-ins on this account. Remote sign-in is paused for a while. Try again in 5 minutes.'],
    [200, { status: 429, body: JSON.stringify({ ok: false, error: 'too_many_attempts', retry_after: 1 }) },
      'Too many failed sign-ins on this account. Remote sign-in is paused for a while. Try again in 1 second.']
  ];
  const page = await newPage(browser, { lang: 'en', initScript: brokerInit });
  await page.goto(broker.url + '/?company=MV-CARD');
  for (const [status, answer, text] of cases) {
    await page.route('**/api/v1/p2p/request/**', (route) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(answer) }));
    await page.fill('#loginUser', ADMIN.user);
    await page.fill('#loginPass', 'a-guess');
    await page.click('#loginBtn');
    await page.waitForFunction((t) => (document.getElementById('loginError') || {}).textContent === t, text, { timeout: 5000 })
      .catch(async () => assert.fail(answer.error || answer.body + ': ' + await page.textContent('#loginError')));
    await page.unroute('**/api/v1/p2p/request/**');
  }
  assert.deepEqual(page.__errors || [], []);
  await page.context().close();
});

// Remote mode: the requests board left while its balances are still at the relay asks for
// nothing more. Its loader once took the aborted balances for an empty list, went on to
// read the whole employee list under the next page's controller, and that call took a
// relay place ahead of the smart attendance screen's own request.
test('remote mode: a page left while its load is at the relay sends nothing more', async () => {
  const page = await newPage(browser, { initScript: brokerInit });
  await page.goto(broker.url + '/?company=MV-LEFT');
  await page.fill('#loginUser', ADMIN.user);
  await page.fill('#loginPass', ADMIN.pass);
  await page.click('#loginBtn');
  await page.waitForFunction(() => state.ready === true);
  let release;
  const gate = new Promise((r) => { release = r; });
  const sent = [];
  await page.route('**/api/v1/p2p/request/**', async (route) => {
    const env = route.request().postDataJSON() || {};
    sent.push(env.path);
    if (env.path === '/api/requests/balances') await gate;
    await route.continue().catch(() => {});
  });
  await page.evaluate(() => { state.employees = []; });
  await sleep(400);
  await page.click('#nav .nav-btn[data-page="requests"]');
  await until(() => sent.includes('/api/requests/balances'), 'the board asks for the balances');
  await sleep(400);  // past the bound of a double click
  await page.click('#nav .nav-btn[data-page="smart"]');
  await until(() => sent.includes('/api/smart/admin/overview'), 'the smart screen asks for its data');
  release();
  await page.waitForSelector('#page-smart .sa-head');
  await sleep(300);
  assert.deepEqual(sent.slice(sent.indexOf('/api/requests/balances') + 1).filter((p) => p !== '/api/smart/admin/overview'), [],
    'nothing more of the board after the switch');
  await page.context().close();
});

