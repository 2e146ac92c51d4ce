// The settings page, the window title and the layer helpers in the real browser.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, utimesSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { ADMIN, VIEWER, startService, launchBrowser, newPage, login, waitReady, call } from './harness.mjs';

const PW_USER = { user: 'changer', pass: 'Changer#2024' };
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${VIEWER.user}:${VIEWER.pass}:user:settings.view,dashboard.view`,
  `${PW_USER.user}:${PW_USER.pass}:user:settings.view`
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

async function adminToken() {
  return (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
}

// The page draws its first card once the stored settings have come in; a tab chosen
// before that would draw from the values the page held before.
async function openSettings(page, tab) {
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#stTabs');
  await page.waitForSelector('#stBody .v62-card');
  if (tab) {
    await page.evaluate((t) => stGo(t), tab);
    await page.waitForSelector('#stBody .v62-card');
  }
}

test('a settings.view-only user sees disabled fields and no save buttons', async () => {
  const page = await newPage(browser);
  await login(page, service.url, VIEWER.user, VIEWER.pass);
  await openSettings(page);
  const tabs = await page.$$eval('#stTabs .v62-tab', (bs) => bs.map((b) => b.dataset.key));
  assert.deepEqual(tabs, ['org', 'look', 'sync', 'lic', 'me', 'about']);
  for (const tab of ['org', 'sync']) {
    await page.evaluate((t) => stGo(t), tab);
    const fields = await page.$$eval('#stBody input:not([type=file]), #stBody select', (els) => els.map((e) => e.disabled));
    assert.ok(fields.length > 0 && fields.every(Boolean), tab);
    assert.equal(await page.locator('#btnSaveSettings').count(), 0, tab);
  }
  await page.context().close();
});

test('a build without an update signing key says so in the updates tab and offers no check', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openSettings(page, 'lic');
  await page.waitForSelector('#updDisabled');
  assert.match(await page.textContent('#updDisabled'), /التحديثات مقفولة في النسخة دي من البرنامج/);
  assert.equal(await page.isDisabled('#updCheck'), true);
  // The check itself answers the same code.
  const r = await page.evaluate(async () => { try { await apiTimed('/api/updates/check'); return ''; } catch (e) { return errorLabel(e.message); } });
  assert.match(r, /التحديثات مقفولة/);
  await page.context().close();
});

test('saving the company name shows it in the shell; stored markup is shown as text', async () => {
  const evil = '<img src=x onerror=window.__pwned=1>';
  const page = await newPage(browser);
  await login(page, service.url);
  await openSettings(page);
  assert.equal(await page.inputValue('#st_currency'), 'EGP');
  await page.fill('#st_company_name', 'Nile Textiles');
  await page.click('#btnSaveSettings');
  await page.waitForFunction(() => document.querySelector('#toast .toast-text')?.textContent === 'تم حفظ بيانات المنشأة');
  assert.equal(await page.textContent('#companyNameHeader'), 'Nile Textiles');
  const token = await adminToken();
  assert.equal((await call(service, '/api/settings', null, token)).j.settings.company_name, 'Nile Textiles');

  // Markup stored in a setting never runs, neither in the header nor in the form.
  await call(service, '/api/settings/save', { company_name: evil, company_activity: evil }, token);
  await page.reload();
  await waitReady(page);
  await openSettings(page);
  await page.waitForFunction((v) => document.querySelector('#st_company_activity')?.value === v, evil);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.textContent('#companyNameHeader'), evil);
  assert.equal(await page.inputValue('#st_company_name'), evil);
  assert.equal(await page.inputValue('#st_company_activity'), evil);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  await page.context().close();
});

test('a long company name is cut at its end, whatever the page\'s direction, and stays clear of the page title', async () => {
  const token = await adminToken();
  const name = 'شركة النيل الدولية للصناعات الغذائية والتوريدات العامة والتجارة ش.م.م';
  await call(service, '/api/settings/save', { company_name: name }, token);
  for (const lang of ['ar', 'en', 'fr']) {
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await login(page, service.url);
    const seen = await page.evaluate(() => {
      const el = document.getElementById('companyNameHeader');
      const box = el.getBoundingClientRect();
      const r = document.createRange();
      r.setStart(el.firstChild, 0); r.setEnd(el.firstChild, 4);
      const first = r.getBoundingClientRect();
      const title = document.getElementById('pageTitle').getBoundingClientRect();
      return { cut: el.scrollWidth > el.clientWidth, start: first.left >= box.left - 1 && first.right <= box.right + 1,
        apart: box.right <= title.left || box.left >= title.right || box.bottom <= title.top || box.top >= title.bottom };
    });
    assert.deepEqual(seen, { cut: true, start: true, apart: true }, lang);
    await page.context().close();
  }
  await call(service, '/api/settings/save', { company_name: 'Nile Textiles' }, token);
});

test('a chosen logo is scaled into 700 x 300, saved as JPEG and shown in the header; remove clears it', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openSettings(page);
  const size = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 1400;
    c.height = 200;
    c.getContext('2d').fillRect(0, 0, 10, 10);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'logo.png', { type: 'image/png' }));
    const input = document.getElementById('stLogoFile');
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
    const img = document.getElementById('stLogoImg');
    await new Promise((r) => { const t = setInterval(() => { if (img.src && img.complete && img.naturalWidth) { clearInterval(t); r(); } }, 20); });
    return [img.naturalWidth, img.naturalHeight, img.src.slice(0, 23)];
  });
  assert.deepEqual(size, [700, 100, 'data:image/jpeg;base64,']);
  await page.click('#btnSaveSettings');
  await page.waitForFunction(() => document.querySelector('#toast .toast-text')?.textContent === 'تم حفظ بيانات المنشأة');
  assert.ok(await page.isVisible('#companyLogoHeader'));
  const token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
  assert.match((await call(service, '/api/settings', null, token)).j.settings.company_logo_data, /^data:image\/jpeg;base64,/);
  await page.click('text=إزالة اللوجو');
  await page.click('#btnSaveSettings');
  await page.waitForFunction(() => document.getElementById('companyLogoHeader').hidden);
  assert.equal((await call(service, '/api/settings', null, token)).j.settings.company_logo_data, '');
  await page.context().close();
});

test('a logo longer than the service reads is refused with a notice in the page\'s language; nothing is saved', async () => {
  const token = await adminToken();
  const before = (await call(service, '/api/settings', null, token)).j.settings;
  for (const [lang, text] of [['ar', 'الملف أكبر من المسموح. اختار صورة أصغر.'], ['en', 'The file is too large. Choose a smaller picture.']]) {
    const page = await newPage(browser, { lang });
    await login(page, service.url);
    await openSettings(page);
    await page.fill('#st_company_name', 'Too Big Ltd');
    await page.evaluate(() => { st.logo = 'data:image/png;base64,' + 'A'.repeat(11 * 1024 * 1024); st.logoTouched = true; });
    await page.click('#btnSaveSettings');
    await page.waitForFunction((t) => document.querySelector('#toast .toast-text')?.textContent === t, text);
    if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: `${process.env.MIVAK_E2E_SHOTS}/logo_too_large_${lang}.png` });
    await page.context().close();
  }
  const after = (await call(service, '/api/settings', null, token)).j.settings;
  assert.equal(after.company_name, before.company_name);
  assert.equal(after.company_logo_data, before.company_logo_data);
});

test('an employee named with markup is listed as text and nothing runs', async () => {
  const evil = '<img src=x onerror=window.__pwned=1>';
  const token = await adminToken();
  const saved = await call(service, '/api/employees/save', { employee_code: 'X-1', name_ar: evil, name_en: evil, is_active: '1' }, token);
  assert.equal(saved.status, 200, JSON.stringify(saved.j));
  const page = await newPage(browser);
  await login(page, service.url);
  await page.waitForFunction(() => document.querySelectorAll('#attEmployee option').length === 2);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await page.$$eval('#attEmployee option', (os) => os.map((o) => o.textContent)), ['كل الموظفين', '\u2068' + evil + '\u2069 — \u2068X-1\u2069']);
  await page.context().close();
});

test('the sync tab preselects from the stored values', async () => {
  const token = await adminToken();
  const cases = [
    [{ device_sync_interval_seconds: '120', startup_sync_enabled: '', auto_device_sync_enabled: '1' }, '300', true, true],
    [{ device_sync_interval_seconds: '900', startup_sync_enabled: '0', auto_device_sync_enabled: '0' }, '900', false, false]
  ];
  const page = await newPage(browser);
  await login(page, service.url);
  for (const [stored, interval, startup, auto] of cases) {
    await call(service, '/api/settings/save', stored, token);
    await openSettings(page, 'sync');
    assert.equal(await page.$eval('#st_device_sync_interval_seconds', (s) => s.value), interval);
    assert.equal(await page.isChecked('#st_startup_sync_enabled'), startup);
    assert.equal(await page.isChecked('#st_auto_device_sync_enabled'), auto);
  }
  await page.context().close();
});

// The backup list reads the interval the service keeps to: a stored figure that is none
// of the three choices is shown as itself, in the page's language.
test('the backup interval list shows what is stored, in the four languages', async () => {
  const token = await adminToken();
  const cases = [
    ['14', { ar: 'كل 14 يوم', en: 'Every 14 days', de: 'Alle 14 Tage', fr: 'Tous les 14 jours' }],
    ['3', { ar: 'كل 3 أيام', en: 'Every 3 days', de: 'Alle 3 Tage', fr: 'Tous les 3 jours' }],
    ['0', { ar: 'كل أسبوع', en: 'Every week', de: 'Jede Woche', fr: 'Toutes les semaines' }]
  ];
  for (const [stored, texts] of cases) {
    await call(service, '/api/settings/save', { backup_interval_days: stored }, token);
    for (const [lang, text] of Object.entries(texts)) {
      const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
      await login(page, service.url);
      await openSettings(page, 'backup');
      const chosen = await page.$eval('#st_backup_interval_days', (s) => [s.value, s.selectedOptions[0].textContent, s.options.length]);
      assert.deepEqual(chosen, [stored === '0' ? '7' : stored, text, stored === '14' ? 4 : 3], lang + ' ' + stored);
      if (stored === '14' && process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: path.join(process.env.MIVAK_E2E_SHOTS, 'backup-interval-' + lang + '.png') });
      await page.context().close();
    }
  }
  await call(service, '/api/settings/save', { backup_interval_days: '7' }, token);
});

// Each archive of the list says which kind it is, in the page's language.
test('the backup list names the kind of each archive in the four languages', async () => {
  const rows = [
    { name: 'MIVAK_MANUAL_20261225_100040.zip', size: 3145728, at: '2026-12-25 10:00', kind: 'MANUAL' },
    { name: 'MIVAK_AUTO_20261225_100025.zip', size: 1048576, at: '2026-12-25 10:00', kind: 'AUTO' },
    { name: 'MIVAK_PRE_RESTORE_20261225_100010.zip', size: 2097152, at: '2026-12-25 10:00', kind: 'PRE_RESTORE' },
    { name: 'copy.zip', size: 1, at: '2026-12-24 09:30', kind: '' }
  ];
  const kinds = {
    ar: ['يدوية', 'تلقائية', 'قبل الاستعادة', '—'],
    en: ['Manual', 'Automatic', 'Before a restore', '—'],
    de: ['Manuell', 'Automatisch', 'Vor einer Wiederherstellung', '—'],
    fr: ['Manuelle', 'Automatique', 'Avant une restauration', '—']
  };
  for (const [lang, want] of Object.entries(kinds)) {
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await page.route('**/api/backup/list', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, rows }) }));
    await login(page, service.url);
    await openSettings(page, 'backup');
    await page.waitForSelector('#stBody table.v62-table');
    const cells = await page.$$eval('#stBody table.v62-table tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent.trim()));
    assert.deepEqual(cells, want, lang);
    if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: path.join(process.env.MIVAK_E2E_SHOTS, 'backup-list-' + lang + '.png'), fullPage: true });
    await page.context().close();
  }
});

test('changing the own password works and the old one stops working', async () => {
  const page = await newPage(browser);
  await login(page, service.url, PW_USER.user, PW_USER.pass);
  await openSettings(page, 'me');
  const fill = async (oldPw, newPw, again) => {
    await page.fill('#stOldPw', oldPw);
    await page.fill('#stNewPw', newPw);
    await page.fill('#stNewPw2', again);
    await page.click('#stPwBtn');
  };
  await fill(PW_USER.pass, 'abc', 'abc');
  assert.equal(await page.textContent('#stPwError'), '6 حروف على الأقل');
  await fill(PW_USER.pass, 'Fresh#2025', 'Fresh#2026');
  assert.equal(await page.textContent('#stPwError'), 'التأكيد مش مطابق');
  await fill('not-my-password', 'Fresh#2025', 'Fresh#2025');
  await page.waitForSelector('#stPwError:not([hidden])');
  assert.equal(await page.textContent('#stPwError'), 'كلمة المرور الحالية غلط.');
  await fill(PW_USER.pass, 'Fresh#2025', 'Fresh#2025');
  await page.waitForFunction(() => document.querySelector('#toast .toast-text')?.textContent === 'تم تغيير كلمة السر');
  assert.equal((await call(service, '/api/auth/login', { username: PW_USER.user, password: PW_USER.pass })).j.error, 'invalid_credentials');
  assert.ok((await call(service, '/api/auth/login', { username: PW_USER.user, password: 'Fresh#2025' })).j.token);
  await page.context().close();
});

// The build's default password is published with the installer: it is refused as a new
// password, with a label in each language.
test('the default password is refused as a new password, said in the four languages', async () => {
  const config = readFileSync(path.join(path.dirname(process.env.MIVAK_TESTSERVER), '..', 'generated', 'build_config.h'), 'utf8');
  const published = /kDefaultAdminPassword = "([^"]*)"/.exec(config)[1];
  const labels = [
    ['ar', 'كلمة المرور دي هي كلمة السر الافتراضية للبرنامج، وأي حد عنده البرنامج يعرفها. اختار كلمة مرور تانية.'],
    ['en', "This is the program's default password, which anyone who has the program knows. Choose another password."],
    ['de', 'Das ist das Standardpasswort des Programms, das jeder kennt, der das Programm hat. Wählen Sie ein anderes Passwort.'],
    ['fr', 'C’est le mot de passe par défaut du programme, que connaît quiconque possède le programme. Choisissez un autre mot de passe.']
  ];
  for (const [lang, label] of labels) {
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await login(page, service.url);
    await openSettings(page, 'me');
    await page.fill('#stOldPw', ADMIN.pass);
    await page.fill('#stNewPw', published);
    await page.fill('#stNewPw2', published);
    await page.click('#stPwBtn');
    await page.waitForSelector('#stPwError:not([hidden])');
    assert.equal(await page.textContent('#stPwError'), label, lang);
    if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: path.join(process.env.MIVAK_E2E_SHOTS, 'default-password-refused-' + lang + '.png') });
    await page.context().close();
  }
  assert.equal((await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).status, 200);
});

test('window title, page markers and the backup tab of an administrator', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await page.evaluate(() => go('devices'));
  assert.equal(await page.title(), 'الفروع — MIVAK');
  assert.equal(await page.getAttribute('body', 'data-page'), 'devices');
  assert.equal(await page.getAttribute('#pageTitle', 'data-ic'), '🏢');
  // Without any archive (the service's own hourly check may already have made one, so
  // its answers are stubbed here) the figures read "not yet" and 0.
  await page.route('**/api/backup/status', (r) => r.fulfill({ contentType: 'application/json', body: '{"ok":true,"count":0,"last_backup":""}' }));
  await page.route('**/api/backup/list', (r) => r.fulfill({ contentType: 'application/json', body: '{"ok":true,"rows":[]}' }));
  await openSettings(page, 'backup');
  assert.equal(await page.title(), 'الإعدادات — MIVAK');
  await page.waitForSelector('#stBody .v62-kpis');
  assert.deepEqual(await page.$$eval('#stBody .v62-kpi .k-value', (v) => v.map((x) => x.textContent)), ['لسه', '0', '7']);
  assert.equal(await page.locator('#stBody .v62-table').count(), 0);
  assert.equal(await page.locator('#st_backup_interval_days').isDisabled(), false);
  await page.unroute('**/api/backup/status');
  await page.unroute('**/api/backup/list');
  // Back up now, then restore that archive from the table: the page reloads into the login.
  await page.click('text=نسخة احتياطية الآن');
  await page.waitForSelector('#stBody button[data-i="0"]');
  assert.match(await page.textContent('#stBody .v62-kpi .k-value'), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  const questions = [];
  page.on('dialog', (d) => { questions.push(d.message()); d.accept(); });
  // No file chooser can be shown where the service runs (no desktop): the card says so
  // before anything is asked, and names the ways that need none; nothing is restored and no
  // notice besides.
  await page.evaluate(() => { window.__notices = []; new MutationObserver(() => window.__notices.push(document.getElementById('toast').textContent)).observe(document.getElementById('toast'), { childList: true }); });
  // The answer of the restore has come and been handled once the next frame is drawn.
  await Promise.all([page.waitForResponse((r) => r.url().includes('/api/backup/restore')), page.click('text=استعادة من ملف')]);
  assert.deepEqual(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(window.__notices))))), []);
  assert.deepEqual(questions, [], 'no safety-backup question where no file can be chosen');
  assert.equal((await page.textContent('#stRestoreInstead')).trim(),
    'الكمبيوتر ده مفيهوش نافذة لاختيار الملفات.اختار النسخة من جدول النسخ تحت، أو انسخ ملف النسخة لفولدر النسخ (Backups) وهيظهر في الجدول.');
  await Promise.all([page.waitForNavigation(), page.click('#stBody button[data-i="0"]')]);
  await page.waitForSelector('#loginScreen:not([hidden])');
  assert.equal(await page.evaluate(() => localStorage.getItem('mivak_session')), null);
  assert.match(questions[0], /^استرجاع نسخة .+؟\nهنعمل نسخة أمان/);
  await page.context().close();

  const en = await newPage(browser, { lang: 'en' });
  await login(en, service.url);
  await en.evaluate(() => go('devices'));
  await en.waitForFunction(() => document.getElementById('pageTitle').textContent === 'Branches');
  assert.equal(await en.title(), 'Branches — MIVAK');
  await en.context().close();
});

// A zip of one stored entry (no compression), as any archiving tool could make it.
function storedZip(name, data) {
  const table = [];
  for (let n = 0; n < 256; n++) { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; table.push(c >>> 0); }
  let crc = 0xffffffff;
  for (const b of data) crc = table[(crc ^ b) & 0xff] ^ (crc >>> 8);
  crc = (crc ^ 0xffffffff) >>> 0;
  const fname = Buffer.from(name);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(fname.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24); central.writeUInt16LE(fname.length, 28);
  const end = Buffer.alloc(22);
  const centralAt = local.length + fname.length + data.length;
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(1, 8); end.writeUInt16LE(1, 10);
  end.writeUInt32LE(central.length + fname.length, 12); end.writeUInt32LE(centralAt, 16);
  return Buffer.concat([local, fname, data, central, fname, end]);
}

test('a refused restore says why in the four languages and leaves the session', async () => {
  const token = await adminToken();
  const folder = (await call(service, '/api/backup/status', {}, token)).j.folder;
  // Another program's SQLite database, and the same file with its table's page damaged.
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'mivak-e2e-restore-'));
  const notes = path.join(scratch, 'notes.db');
  execFileSync('sqlite3', [notes, 'CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES(\'hello\');']);
  const foreign = readFileSync(notes);
  const damaged = Buffer.from(foreign);
  for (let i = 0; i < 300; i++) damaged[4096 + i] ^= 0x5a;  // the notes table's page
  rmSync(scratch, { recursive: true, force: true });
  // Newest first in the table: dated ahead of every archive the service made itself.
  const archives = [['MIVAK_MANUAL_29990102_000000.zip', damaged, 2], ['MIVAK_MANUAL_29990101_000000.zip', foreign, 1]];
  for (const [name, db, days] of archives) {
    const file = path.join(folder, name);
    writeFileSync(file, storedZip('Data/mivak.db', db));
    const when = new Date(Date.now() + days * 86400000);
    utimesSync(file, when, when);
  }
  const expected = {
    ar: ['قاعدة البيانات اللي في النسخة الاحتياطية تالفة، فما اتسترجعتش. قاعدة البيانات الحالية زي ما هي.',
      'الملف اللي في النسخة الاحتياطية مش قاعدة بيانات البرنامج ده، فما اتسترجعش. قاعدة البيانات الحالية زي ما هي.'],
    en: ['The database in the backup is damaged, so it was not restored. The current database is unchanged.',
      'The file in the backup is not this program’s database, so it was not restored. The current database is unchanged.'],
    de: ['Die Datenbank in der Sicherung ist beschädigt und wurde daher nicht wiederhergestellt. Die aktuelle Datenbank ist unverändert.',
      'Die Datei in der Sicherung ist keine Datenbank dieses Programms und wurde daher nicht wiederhergestellt. Die aktuelle Datenbank ist unverändert.'],
    fr: ['La base de données de la sauvegarde est endommagée ; elle n’a donc pas été restaurée. La base actuelle est inchangée.',
      'Le fichier de la sauvegarde n’est pas une base de données de ce programme ; il n’a donc pas été restauré. La base actuelle est inchangée.']
  };
  for (const lang of ['ar', 'en', 'de', 'fr']) {
    const page = await newPage(browser, { lang, viewport: { width: 1366, height: 768 } });
    await login(page, service.url);
    page.on('dialog', (d) => d.accept());
    await openSettings(page, 'backup');
    await page.waitForSelector('#stBody button[data-i="1"]');
    for (const i of [0, 1]) {
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.url().includes('/api/backup/restore-file')),
        page.click(`#stBody button[data-i="${i}"]`)
      ]);
      assert.equal(answer.status(), 422);
      await page.waitForFunction((t) => document.querySelector('#toast .toast-text')?.textContent === t, expected[lang][i]);
      if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: path.join(process.env.MIVAK_E2E_SHOTS, `restore-refused-${lang}-${i}.png`) });
    }
    // Nothing was replaced: the page stays in, on the same session.
    assert.equal(await page.locator('#loginScreen:not([hidden])').count(), 0);
    assert.equal((await page.evaluate(() => api('/api/backup/status'))).ok, true);
    await page.context().close();
  }
});

// The service restored the archive but could not write the safety backup (its answer is
// stubbed here; the service's side has its own test): the page says so in a dialog before
// it reloads, in the page's language.
test('a restore without its safety backup warns before the reload', async () => {
  const expected = {
    ar: 'تم الاسترجاع — سجّل دخول تاني\nاتعمل الاسترجاع، بس نسخة الأمان من الوضع اللي قبله ما اتكتبتش (غالبًا المساحة خلصت). قاعدة البيانات القديمة محفوظة في فولدر البيانات، وهتتحول لنسخة أمان أول ما البرنامج يشتغل تاني بعد ما تفضّي مساحة.',
    en: 'Restored — please sign in again\nThe restore is done, but the safety backup of the previous state could not be written (most likely the disk is full). The previous database is kept in the data folder and becomes a safety backup at the next start, once there is free space.',
    de: 'Wiederhergestellt — bitte melden Sie sich erneut an\nDie Wiederherstellung ist abgeschlossen, aber die Sicherheitssicherung des vorherigen Stands konnte nicht geschrieben werden (meist ist der Datenträger voll). Die vorherige Datenbank bleibt im Datenordner und wird beim nächsten Start zur Sicherheitssicherung, sobald wieder Platz frei ist.',
    fr: 'Restauration effectuée — veuillez vous reconnecter\nLa restauration est faite, mais la sauvegarde de sécurité de l’état précédent n’a pas pu être écrite (le disque est sans doute plein). L’ancienne base de données est conservée dans le dossier des données et deviendra une sauvegarde de sécurité au prochain démarrage, une fois de l’espace libéré.'
  };
  for (const lang of ['ar', 'en', 'de', 'fr']) {
    const page = await newPage(browser, { lang });
    await login(page, service.url);
    await page.route('**/api/backup/list', (r) => r.fulfill({ contentType: 'application/json', body: '{"ok":true,"rows":[{"name":"MIVAK_MANUAL_29990101_000000.zip","size":1,"at":"2999-01-01 00:00"}]}' }));
    await page.route('**/api/backup/restore-file', (r) => r.fulfill({ contentType: 'application/json', body: '{"ok":true,"warning":"safety_backup_failed"}' }));
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push({ type: d.type(), text: d.message() }); d.accept(); });
    await openSettings(page, 'backup');
    await page.waitForSelector('#stBody button[data-i="0"]');
    await Promise.all([page.waitForNavigation(), page.click('#stBody button[data-i="0"]')]);
    assert.deepEqual(dialogs.map((d) => d.type), ['confirm', 'alert'], lang);
    assert.equal(dialogs[1].text, expected[lang], lang);
    await page.context().close();
  }
});

test('layer helpers: one container per page, durations, local dates, password meter, xls export', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  const out = await page.evaluate(() => {
    v62mount('users');
    v62mount('users');
    return {
      roots: document.querySelectorAll('#page-users > .v62root').length,
      hiddenStatic: getComputedStyle(document.querySelector('#page-users > h2')).display,
      missing: v62mount('nothing') === undefined,
      hm: [V62.HM(0), V62.HM(null), V62.HM(45), V62.HM(125), V62.HM(-90), V62.HM(0.2)],
      addDays: [V62.addDays('2026-02-27', 2), V62.addDays('2026-01-01', -1)],
      today: V62.today(),
      avatar: [V62.avatar('', ''), V62.avatar('<b>', '')],
      methods: ['finger', 'fingerprint', 'card', 'face', 'smart', 'mobile', 'manual', 'device', 'password',
        'smart_face_location', 'smart_face', 'mobile_app', 'Card', ''].map((m) => V62.method(m)[0] + ' ' + V62.method(m)[1]),
      meters: ['', 'abc', 'abcdefgh', 'Abcdefgh1', 'Abcdefgh1!', 'Abcdefgh1!xyz'].map((p) => {
        pwMeter(p, 'busyText');
        return [document.getElementById('busyText').getAttribute('data-score'), document.getElementById('busyText').title];
      })
    };
  });
  assert.equal(out.roots, 1);
  assert.equal(out.hiddenStatic, 'none');
  assert.ok(out.missing);
  assert.deepEqual(out.hm, ['—', '—', '45د', '2س 5د', '-1س 30د', '0د']);
  assert.deepEqual(out.addDays, ['2026-03-01', '2025-12-31']);
  assert.equal(out.today, await page.evaluate(() => { const d = new Date(); return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); }));
  assert.deepEqual(out.avatar, ['<span class="v62-avatar " translate="no">؟</span>', '<span class="v62-avatar " translate="no">&lt;</span>']);
  // Only the listed values have icons; a value that merely contains one of them does not.
  assert.deepEqual(out.methods, ['🖐️ بصمة إصبع', '🖐️ بصمة إصبع', '💳 كارت', '🙂 وجه', '📱 موبايل', '📱 موبايل', '✍️ يدوي',
    '🖐️ جهاز', '🔢 رقم سري', '📍 البصمة الذكية - الوجه + الموقع', '🙂 البصمة الذكية - الوجه', '• mobile_app', '• Card', '• ']);
  assert.deepEqual(out.meters, [[null, ''], ['0', 'ضعيفة جدًا'], ['1', 'ضعيفة'], ['3', 'قوية'], ['4', 'قوية جدًا'], ['4', 'قوية جدًا']]);

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.evaluate(() => v62Export([{ name: '<i>Ali</i>', days: 3 }], 'تقرير 2026/03: الحضور', 'xls'))
  ]);
  assert.equal(download.suggestedFilename(), 'تقرير 2026-03- الحضور.xls');
  const text = readFileSync(await download.path(), 'utf8');
  assert.ok(text.startsWith('\ufeff<!DOCTYPE html><html dir="rtl">'));
  assert.ok(text.includes('<th>name</th><th>days</th>'));
  assert.ok(text.includes('<td>&lt;i&gt;Ali&lt;/i&gt;</td><td>3</td>'));

  // With pop-ups blocked, printing shows the error notice and nothing else happens.
  const printed = await page.evaluate(() => {
    window.open = () => null;
    const r = v62Export([{ a: 1 }], 'x', 'print');
    return [r, document.getElementById('toast').className, document.querySelector('#toast .toast-text').textContent];
  });
  assert.deepEqual(printed, [false, 'toast show error', 'المتصفح منع فتح نافذة الطباعة. اسمح بالنوافذ المنبثقة وجرّب تاني.']);
  await page.context().close();
});

test('default form dates are the browser\'s local dates, also just after local midnight', async () => {
  const context = await browser.newContext({ timezoneId: 'Africa/Cairo' });
  // 00:30 in Cairo is still the previous day in UTC.
  await context.addInitScript(() => {
    const fixed = new Date('2026-03-10T22:30:00Z').getTime();
    const RealDate = Date;
    // eslint-disable-next-line no-global-assign
    Date = class extends RealDate { constructor(...a) { super(...(a.length ? a : [fixed])); } static now() { return fixed; } };
  });
  const page = await context.newPage();
  await page.goto(service.url + '/');
  assert.deepEqual(await page.evaluate(() => [attFrom.value, attTo.value, repTo.value, payMonth.value, V62.today()]),
    ['2026-02-09', '2026-03-11', '2026-03-11', '2026-03', '2026-03-11']);
  await context.close();
});
