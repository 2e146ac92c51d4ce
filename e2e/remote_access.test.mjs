// The relay through the real agent, the remote access page and the updates section in the
// browser: a loopback broker on 127.0.0.2 that the service's agent polls (it also serves
// the broker host's copy of the client), and a loopback update service with signed
// manifests made from a key pair of this run.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ADMIN, startService, brokerInit, launchBrowser, newPage, login, call } from './harness.mjs';

const MARKER = 'MIVAKE2E-001';
const signer = crypto.generateKeyPairSync('ed25519');
const publicKey = signer.publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
const scratch = mkdtempSync(path.join(os.tmpdir(), 'mivak-e2e-upd-'));
const launchRecord = path.join(scratch, 'launched.txt');

const updates = await startUpdateService();
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  'helper:Helper#2024:user:settings.view,settings.manage'
], ['--update-key', publicKey, '--update-origin', updates.origin, '--update-marker', MARKER, '--launch-record', launchRecord,
  // A stranger's hold outlasts the owner's page load.
  '--first-hold-seconds', '60']);
const broker = await startAgentBroker(service);
const browser = await launchBrowser();
after(async () => { await browser.close(); await broker.stop(); await updates.stop(); await service.stop(); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const adminToken = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;

// The broker side of the relay protocol: the agent's heartbeat, long poll and answers, and
// the browsers' envelopes, which wait for the agent's answer.
async function startAgentBroker(svc) {
  const b = { queue: [], pollWaiters: [], pending: new Map(), heartbeats: 0, relayed: 0, seq: 0 };
  const readBody = (req) => new Promise((r) => { let s = ''; req.setEncoding('utf8'); req.on('data', (d) => { s += d; }); req.on('end', () => r(s)); });
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const p = url.pathname;
    if (p === '/api/v1/p2p/heartbeat' && req.method === 'POST') {
      await readBody(req);
      b.heartbeats++;
      res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{}');
      return;
    }
    if (p === '/api/v1/p2p/poll') {
      let next = b.queue.shift();
      if (!next) {
        next = await new Promise((r) => {
          b.pollWaiters.push(r);
          setTimeout(() => { const i = b.pollWaiters.indexOf(r); if (i >= 0) b.pollWaiters.splice(i, 1); r(null); }, 1000);
        });
      }
      if (!next) { res.writeHead(204); res.end(); return; }
      res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(next));
      return;
    }
    if (p === '/api/v1/p2p/response' && req.method === 'POST') {
      const j = JSON.parse(await readBody(req));
      const w = b.pending.get(j.id);
      if (w) { b.pending.delete(j.id); w(j); }
      res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{}');
      return;
    }
    const m = /^\/api\/v1\/p2p\/request\/([^/]+)$/.exec(p);
    if (m && req.method === 'POST') {
      const env = JSON.parse(await readBody(req) || '{}');
      const id = 'q' + (++b.seq);
      const answer = new Promise((r) => { b.pending.set(id, r); setTimeout(() => r(null), 25000); });
      const item = { id, method: env.method, path: env.path, headers: env.headers || {}, body: env.body || '' };
      const waiter = b.pollWaiters.shift();
      if (waiter) waiter(item); else b.queue.push(item);
      const got = await answer;
      if (!got) { res.writeHead(504, { 'Content-Type': 'application/json' }); res.end('{"error":"company_system_offline"}'); return; }
      b.relayed++;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ status: got.status, body: got.body }));
      return;
    }
    http.get({ host: '127.0.0.1', port: svc.port, path: req.url.split('?')[0] }, (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    }).on('error', () => { res.writeHead(502); res.end(); });
  });
  await new Promise((r) => server.listen(0, '127.0.0.2', r));
  b.url = `http://127.0.0.2:${server.address().port}`;
  b.base = b.url + '/api/v1/p2p';
  b.stop = () => new Promise((r) => { server.closeAllConnections(); server.close(r); });
  return b;
}

async function startUpdateService() {
  const u = { manifest: {}, file: Buffer.alloc(0) };
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/api/v1/updates/latest')) {
      res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(u.manifest));
    } else if (req.url === '/files/setup') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' }); res.end(u.file);
    } else { res.writeHead(404); res.end(); }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  u.origin = `http://127.0.0.1:${server.address().port}`;
  u.publish = (version, file, notes) => {
    const sha = crypto.createHash('sha256').update(file).digest('hex');
    const m = { version, sha256: sha, size: file.length, download_url: u.origin + '/files/setup', mandatory: false, notes };
    const text = [MARKER, m.version, m.sha256.trim().toUpperCase(), String(m.size), m.download_url, '0'].join('|');
    m.signature = crypto.sign(null, Buffer.from(text), signer.privateKey).toString('base64');
    u.manifest = m;
    u.file = file;
  };
  u.stop = () => new Promise((r) => { server.closeAllConnections(); server.close(r); });
  return u;
}

async function heroHeading(page) {
  return page.evaluate(() => (document.getElementById('raHeading') || {}).textContent || '');
}

// Redraws the page until the hero shows `text` (the relay changes state in the background).
async function untilHero(page, text, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    await page.evaluate(() => loadMobileAccess());
    if ((await heroHeading(page)) === text) return;
    if (Date.now() > end) throw new Error('hero never showed ' + text + ', last: ' + (await heroHeading(page)));
    await sleep(500);
  }
}

// A service whose seeded administrator keeps the build's published password: the switch
// is refused, and the page says why and opens the place where the password is changed.
test('while an administrator has the default password the page says so, links to where to change it, and the switch is refused', async () => {
  const fresh = await startService(undefined, ['--keep-default-password']);
  try {
    const token = (await call(fresh, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
    const refused = await call(fresh, '/api/p2p/enable', {}, token);
    assert.equal(refused.status, 409);
    assert.equal(refused.j.error, 'default_password_in_use');
    const screens = [
      ['ar', 'كلمة سر مدير النظام لسه هي كلمة السر الافتراضية للبرنامج. غيّرها الأول، وبعدين شغّل الوصول عن بعد.', 'غيّر كلمة السر من «المستخدمين»'],
      ['en', "The administrator's password is still the program's default password. Change it first, then turn remote access on.", 'Change the password in “Users”']
    ];
    for (const [lang, line, link] of screens) {
      const page = await newPage(browser, { lang });
      await login(page, fresh.url);
      await page.evaluate(() => go('mobile'));
      await page.waitForSelector('#raDefaultPw');
      assert.equal((await page.textContent('#raDefaultPw')).trim(), line);
      assert.equal((await page.textContent('#raChangePw')).trim(), link);
      await page.click('.ra-switch');
      await page.waitForFunction((t) => document.getElementById('toast').textContent.includes(t), line);
      await page.click('#raChangePw');
      await page.waitForSelector('#page-users.active');
      await page.context().close();
    }
    assert.equal((await call(fresh, '/api/p2p/status', null, token)).j.enabled, false);
  } finally {
    await fresh.stop();
  }
});

test('the relay runs through the agent: the page shows it online with both links, and a remote browser works', async () => {
  await call(service, '/api/settings/save', { p2p_broker_url: broker.base }, adminToken);
  const page = await newPage(browser);
  await login(page, service.url);
  await page.evaluate(() => go('mobile'));
  await page.waitForSelector('#raHeading');
  assert.equal(await heroHeading(page), 'الوصول عن بعد مقفول');
  await page.click('.ra-switch');
  await page.waitForFunction(() => document.getElementById('toast').textContent.includes('تم تشغيل P2P'));
  await untilHero(page, 'متصل ويعمل');

  const status = (await call(service, '/api/p2p/status', null, adminToken)).j;
  const adminLink = await page.textContent('#raAdminApp code');
  assert.equal(adminLink, status.remote_url);
  assert.match(adminLink, /\/connect\/\?company=MV-[0-9A-F]{12}$/);
  assert.equal(await page.textContent('#raEmployeeApp code'), adminLink.replace('/connect', '/employee'));
  assert.match(await page.textContent('#raMeta'), new RegExp(status.installation_id.slice(0, 8)));
  // QR codes: level M, 4 modules of quiet zone, cells of max(5, floor(300 / (modules + 8))) pixels.
  const qr = await page.evaluate(() => [...document.querySelectorAll('.ra-app svg.qr-code')].map((s) =>
    [Number(s.dataset.modules), Number(s.dataset.cell), Number(s.getAttribute('width'))]));
  assert.equal(qr.length, 2);
  for (const [n, cell, width] of qr) {
    assert.equal(cell, Math.max(5, Math.floor(300 / (n + 8))));
    assert.equal(width, (n + 8) * cell);
  }
  for (const [lang, heading] of [['en', 'Connected and working'], ['de', 'Verbunden und aktiv'], ['fr', 'Connecté et actif'], ['ar', 'متصل ويعمل']]) {
    await page.evaluate((l) => { state.lang = l; MIVAK_I18N.set(l, false); return loadMobileAccess(); }, lang);
    await page.waitForFunction((h) => (document.getElementById('raHeading') || {}).textContent === h, heading);
  }
  await page.context().close();

  // A browser on the broker's host reaches the service only through the agent.
  const before = broker.relayed;
  const remote = await newPage(browser, { initScript: brokerInit });
  await remote.goto(broker.url + '/?company=' + status.installation_id);
  await remote.fill('#loginUser', ADMIN.user);
  await remote.fill('#loginPass', ADMIN.pass);
  await remote.click('#loginBtn');
  await remote.waitForSelector('#appShell:not([hidden])', { timeout: 20000 });
  const company = await remote.evaluate(() => api('/api/settings').then((j) => Object.keys(j.settings).length));
  assert.ok(company > 0);
  assert.ok(broker.relayed - before >= 2, 'the login and the reads went through the agent');
  await remote.context().close();
});

// A stranger who knows the company id holds an account by guessing through the relay; the
// admin page and the employee page that signed in before keep the device key the service
// gave them and send it, so their owners still come in.
test('a device key kept by the remote pages lets the owner in while a stranger holds the account', async () => {
  const id = (await call(service, '/api/p2p/status', null, adminToken)).j.installation_id;
  const stranger = async (username, password) => {
    const r = await fetch(broker.base + '/request/' + encodeURIComponent(id), {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ method: 'POST', path: '/api/auth/login', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ username, password }).toString() })
    });
    return (await r.json()).status;
  };
  const emp = await call(service, '/api/employees/save', { employee_code: 'E910', name_ar: 'موظف E910', biometric_user_id: '910', is_active: '1' }, adminToken);
  const link = (await call(service, '/api/employee/invite/create', { employee_id: String(emp.j.id) }, adminToken)).j.activation_link;
  assert.equal((await call(service, '/api/employee/activate', { token: new URL(link).searchParams.get('token'), password: 'Portal#2024' })).status, 200);

  const pages = [
    { name: 'admin page', path: '/?company=', user: ADMIN.user, pass: ADMIN.pass, fields: ['#loginUser', '#loginPass', '#loginBtn'],
      signedIn: '#appShell:not([hidden])', keys: 'mivak_device_keys_', session: 'mivak_session_' },
    { name: 'employee page', path: '/employee.html?company=', user: 'E910', pass: 'Portal#2024', fields: ['#empUser', '#empPass', '#empLoginBtn'],
      signedIn: '#app:not([hidden])', keys: 'mivak_employee_device_keys_', session: 'mivak_employee_session_' }
  ];
  // Both sign in once before the stranger starts: a stranger who names no client holds
  // every keyless relayed sign-in.
  const signIn = async (p) => {
    await p.page.goto(broker.url + p.path + id);
    await p.page.fill(p.fields[0], p.user);
    await p.page.fill(p.fields[1], p.pass);
    await p.page.click(p.fields[2]);
    await p.page.waitForSelector(p.signedIn, { timeout: 20000 });
  };
  for (const p of pages) {
    p.page = await newPage(browser, { initScript: brokerInit, viewport: { width: 1366, height: 768 } });
    await signIn(p);
    const kept = await p.page.evaluate((k) => JSON.parse(localStorage.getItem(k) || '{}'), p.keys + id);
    assert.match(kept[p.user.toLowerCase()] || '', /^[0-9a-f]{48}$/, p.name);
    await p.page.evaluate((k) => localStorage.removeItem(k), p.session + id);
  }
  for (const p of pages) {
    for (let i = 0; i < 6; i++) assert.ok([401, 429].includes(await stranger(p.user, 'wrong-' + i)), p.name);
    assert.equal(await stranger(p.user, p.pass), 429, p.name + ': held without the key, the right password too');
    await signIn(p);
    assert.equal(await stranger(p.user, p.pass), 429, p.name + ': the stranger is still held');
    await p.page.context().close();
  }
  assert.equal((await call(service, '/api/employees/delete', { id: String(emp.j.id) }, adminToken)).status, 200);
});

test('without the QR generator the page draws everything but the codes, and says so in their place', async () => {
  const page = await newPage(browser);
  await page.route('**/qr_bundle.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
  await login(page, service.url);
  await page.evaluate(() => go('mobile'));
  await untilHero(page, 'متصل ويعمل');
  const status = (await call(service, '/api/p2p/status', null, adminToken)).j;
  assert.equal(await page.textContent('#raAdminApp code'), status.remote_url);
  assert.equal(await page.locator('.ra-app svg.qr-code').count(), 0);
  for (const [lang, text] of [['ar', 'ما ينفعش نرسم كود QR هنا. استخدم الرابط اللي تحت.'], ['en', 'The QR code cannot be drawn here. Use the link below.'],
    ['de', 'Der QR-Code kann hier nicht gezeichnet werden. Verwenden Sie den Link unten.'], ['fr', 'Le code QR ne peut pas être dessiné ici. Utilisez le lien ci-dessous.']]) {
    await page.evaluate((l) => { state.lang = l; MIVAK_I18N.set(l, false); return loadMobileAccess(); }, lang);
    await page.waitForFunction((t) => [...document.querySelectorAll('.ra-app .qr-missing')].filter((e) => e.textContent.trim() === t).length === 2, text);
  }
  assert.ok(await page.isVisible('.ra-send'), 'the sending card is drawn');
  assert.ok(await page.isVisible('.ra-steps'), 'the steps are drawn');
  if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: path.join(process.env.MIVAK_E2E_SHOTS, 'remote_access_no_qr.png') });
  await page.evaluate(() => { state.lang = 'ar'; MIVAK_I18N.set('ar', false); });
  await page.context().close();
});

test('an unreachable broker shows "connecting" with the error; a manager who is no admin cannot switch', async () => {
  await call(service, '/api/settings/save', { p2p_broker_url: 'http://127.0.0.1:9/api/v1/p2p' }, adminToken);
  await call(service, '/api/p2p/enable', {}, adminToken);
  const page = await newPage(browser);
  await login(page, service.url, 'helper', 'Helper#2024');
  // The page's menu entry is for administrators; its switch is shown by permission.
  await page.evaluate(() => document.getElementById('page-mobile').classList.add('active'));
  await untilHero(page, 'جاري الاتصال…');
  await page.waitForFunction(() => /بنحاول نوصل لسيرفر الربط — ./.test((document.getElementById('raLine') || {}).textContent));
  assert.ok(await page.$('#raSwitch'), 'settings.manage shows the switch');
  await page.click('.ra-switch');
  await page.waitForFunction(() => document.getElementById('toast').textContent.includes('هذه العملية لمدير النظام فقط'));
  assert.equal((await call(service, '/api/p2p/status', null, adminToken)).j.enabled, true);
  await page.context().close();
  await call(service, '/api/p2p/disable', {}, adminToken);
});

test('the hero labels broker and network failures in the four languages, with the status where it helps', async () => {
  // The status is given by the test (the agent's own failures are in the service's tests):
  // the relay on, not online, each failure in turn, and a last contact to show.
  const cases = [
    ['broker_heartbeat_http_401', 'HTTP 401', 'The remote access server refused the connection message'],
    ['broker_poll_http_503', 'HTTP 503', 'The remote access server refused the request for waiting requests'],
    ['broker_response_http_404', 'HTTP 404', 'The remote access server refused to take the answer'],
    ["network_connect_failed: Couldn't connect to server", '', 'Could not reach the server'],
    ['network_host_not_found: Could not resolve host: broker.example', '', 'The server name is unknown']
  ];
  for (const lang of ['ar', 'en', 'de', 'fr']) {
    // A browser in another zone than the business clock's (Cairo).
    const page = await newPage(browser, { lang, timezoneId: 'Asia/Tokyo' });
    let error = '';
    await page.route('**/api/p2p/status', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({
      ok: true, enabled: true, online: false, installation_id: 'abcdef0123456789', last_error: error,
      last_broker_ok: '2026-12-24T15:50:43+02:00', remote_url: '' }) }));
    await login(page, service.url);
    await page.evaluate(() => document.getElementById('page-mobile').classList.add('active'));
    for (const [code, status, english] of cases) {
      error = code;
      await page.evaluate(() => loadMobileAccess());
      const line = await page.textContent('#raLine');
      const at = `${lang} ${code}: ${line}`;
      assert.doesNotMatch(line, /[a-z]+_[a-z_]+|Couldn't|Could not resolve/, at);
      if (lang !== 'ar') assert.doesNotMatch(line, /[\u0600-\u06FF]/, at);
      if (status) assert.ok(line.includes(status), at);
      if (lang === 'en') assert.ok(line.includes(english), at);
    }
    // The last contact reads in the page's date format, isolated in the page's direction.
    const date = await page.$eval('#raMeta bdi.ui-date', (b) => [b.getAttribute('dir'), b.textContent]);
    assert.equal(date[0], lang === 'ar' ? 'rtl' : 'ltr', lang);
    assert.match(date[1], /2026/, lang);
    assert.match(date[1], lang === 'ar' ? /(^|\D)3:50:43/ : /15:50:43/, lang + ': on the business clock: ' + date[1]);
    assert.doesNotMatch(date[1], /[\u0660-\u0669]/, lang);
    await page.context().close();
  }
});

test('the employee link goes by chat with the phone digits and 20 for the leading 0; the choice names the employees', async () => {
  const sara = (await call(service, '/api/employees/save', { employee_code: 'S7', name_ar: 'سارة', phone: '0100 123 4567', is_active: '1' }, adminToken)).j.id;
  await call(service, '/api/employees/save', { employee_code: 'S8', name_en: 'Nour', is_active: '1' }, adminToken);
  const page = await newPage(browser, { initScript: () => { window.__opened = []; window.open = (u) => { window.__opened.push(u); return null; }; } });
  await login(page, service.url);
  await page.evaluate(() => go('mobile'));
  await page.waitForSelector(`#raEmployee option[value="${sara}"]`, { state: 'attached' });
  const names = await page.$$eval('#raEmployee option', (os) => os.slice(1).map((o) => o.textContent).sort());
  assert.deepEqual(names, ['\u2068Nour\u2069 — \u2068S8\u2069', '\u2068سارة\u2069 — \u2068S7\u2069 — \u20680100 123 4567\u2069']);
  await page.click('#raWhatsapp');
  await page.selectOption('#raEmployee', String(sara));
  await page.click('#raWhatsapp');
  const opened = await page.evaluate(() => window.__opened);
  assert.match(opened[0], /^https:\/\/wa\.me\/\?text=/);
  assert.match(opened[1], /^https:\/\/wa\.me\/201001234567\?text=/);
  assert.match(decodeURIComponent(opened[1].split('text=')[1]), /أهلًا 👋\n/);
  await page.selectOption('#raEmployee', '');
  await page.click('#raPersonal');
  await page.waitForFunction(() => document.getElementById('toast').textContent.includes('اختار موظف معين لرابط التفعيل'));
  await page.context().close();
});

test('the updates section checks, then downloads, verifies and starts the new setup', async () => {
  await call(service, '/api/settings/save', { update_service_url: updates.origin + '/api/v1/updates' }, adminToken);
  updates.publish('6.2.8', Buffer.from('new setup program'), 'Faster reports');
  const page = await newPage(browser);
  page.on('dialog', (d) => d.accept());
  await login(page, service.url);
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#stTabs');
  await page.evaluate(() => stGo('lic'));
  await page.waitForSelector('#updCheck');
  assert.match(await page.textContent('#stUpdates'), /الإصدار الحالي: 6\.2\.7/);
  await page.click('#updCheck');
  await page.waitForSelector('#updDownload');
  assert.match(await page.textContent('#updResult'), /🎉 فيه إصدار جديد 6\.2\.8/);
  assert.match(await page.textContent('#updResult'), /Faster reports/);
  await page.click('#updDownload');
  const result = () => page.textContent('#updResult');
  await page.waitForFunction(() => /⏳ جارٍ تثبيت الإصدار 6\.2\.8/.test((document.getElementById('updResult') || {}).textContent));
  assert.match(await result(), /تم تنزيل التحديث وتشغيل Setup/);
  assert.match(readFileSync(launchRecord, 'utf8'), /Updates\/MIVAK_Setup_6\.2\.8-[0-9a-f]{12}\n$/, 'a download name of its own');
  // The setup records that its new version did not answer: the section says why.
  const statusFile = path.join(service.root, 'MIVAK', 'Updates', 'update_status.json');
  assert.equal(JSON.parse(readFileSync(statusFile, 'utf8')).state, 'started');
  writeFileSync(statusFile, JSON.stringify({ state: 'failed', version: '6.2.8', reason: 'update_setup_startup_failed', running: '6.2.7' }));
  await page.waitForFunction(() => /❌ التحديث ما اتثبتش/.test((document.getElementById('updResult') || {}).textContent));
  assert.match(await result(), /الإصدار الجديد ما ردّش بالإصدار المتوقع بعد التثبيت/);
  assert.match(await result(), /الإصدار الشغال دلوقتي: 6\.2\.7/);

  // Again, and this time the service goes away and comes back with the new version.
  await page.click('#updCheck');
  await page.waitForSelector('#updDownload');
  let restarted = false;
  await page.route('**/api/system/info', (r) => (restarted
    ? r.fulfill({ contentType: 'application/json', body: '{"ok":true,"version":"6.2.8"}' })
    : r.abort('connectionrefused')));
  await page.click('#updDownload');
  await page.waitForFunction(() => /الخدمة بتتقفل وبتشتغل من جديد/.test((document.getElementById('updResult') || {}).textContent));
  restarted = true;
  await page.waitForSelector('#updReload');
  assert.match(await result(), /✅ تم تثبيت التحديث، والخدمة شغالة بالإصدار 6\.2\.8/);
  await page.unroute('**/api/system/info');

  // Already the newest version; then a service that cannot be reached.
  updates.publish('6.2.7', Buffer.from('same'), '');
  await page.click('#updCheck');
  await page.waitForFunction(() => /✅ انت على آخر إصدار \(6\.2\.7\)/.test((document.getElementById('updResult') || {}).textContent));
  await call(service, '/api/settings/save', { update_service_url: 'http://127.0.0.1:9/api/v1/updates' }, adminToken);
  await page.click('#updCheck');
  // The check names its cause: nothing answers at that address.
  await page.waitForFunction(() => /تعذر الوصول للخادم/.test((document.getElementById('updResult') || {}).textContent));
  await page.evaluate(() => { state.lang = 'en'; MIVAK_I18N.set('en', false); stDraw(); });
  await page.waitForFunction(() => /Check for updates/.test((document.getElementById('updCheck') || {}).textContent));
  await page.context().close();
  assert.ok(existsSync(launchRecord));
});
