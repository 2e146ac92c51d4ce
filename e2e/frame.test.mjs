// The page frame in the real browser: load order and cache suffixes, the security policy,
// the embedded QR generator, and that nothing is fetched from another origin.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, launchBrowser, newPage, login } from './harness.mjs';

const service = await startService();
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

test('scripts load in their order with the cache suffix, under the security policy', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  const scripts = await page.$$eval('script[src]', (ss) => ss.map((s) => s.getAttribute('src')));
  // The core in its order; each screen's dictionary right after i18n.js, the screens' own
  // files after the layers.
  const core = ['web_config.js?v=626', 'i18n.js?v=626', 'qr_bundle.js', 'app.js?v=626',
    'v62.js?v=626', 'v62b.js?v=626', 'v62c.js?v=626', 'v62d.js?v=626'];
  assert.deepEqual(scripts.filter((s) => core.includes(s)), core);
  const at = (s) => scripts.indexOf(s);
  for (const s of scripts.filter((x) => !core.includes(x))) {
    assert.match(s, /^[a-z0-9_]+\.js\?v=626$/, s);
    if (s.startsWith('i18n_')) assert.ok(at(s) > at('i18n.js?v=626') && at(s) < at('qr_bundle.js'), s);
    else assert.ok(at(s) > at('v62d.js?v=626'), s);
  }
  const sheets = await page.$$eval('link[rel=stylesheet]', (ls) => ls.map((l) => l.getAttribute('href')));
  assert.deepEqual(sheets.slice(0, 2), ['styles.css?v=626', 'v62.css?v=626']);
  for (const s of sheets.slice(2)) assert.match(s, /^[a-z0-9_]+\.css\?v=626$/, s);
  const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
  const rules = Object.fromEntries(csp.split(';').map((r) => r.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
  assert.deepEqual(rules['default-src'], ["'self'", 'data:', 'blob:']);
  assert.ok(rules['script-src'].includes("'unsafe-inline'"));
  assert.equal(rules['connect-src'][0], "'self'");
  const broker = await page.evaluate(() => new URL(MIVAK_BUILD.relayBroker).origin);
  assert.deepEqual(rules['connect-src'].slice(1), [broker]);
  for (const host of await page.evaluate(() => MIVAK_BUILD.mapTileHosts)) {
    assert.ok(rules['img-src'].includes('https://' + host), host);
  }
  // The policy is in force: a connection to another origin is refused by the browser.
  const refused = await page.evaluate(() => fetch('http://127.0.0.3:9/x').then(() => 'sent', (e) => e.name));
  assert.equal(refused, 'TypeError');
  await page.context().close();
});

test('the QR generator is embedded and encodes text as UTF-8 bytes at level M', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  const out = await page.evaluate(() => {
    const q = qrcode(0, 'M');
    q.addData('https://app.example/activate/?company=MV-0A1B2C3D4E5F&token=' + 'ab'.repeat(24), 'Byte');
    q.make();
    const small = qrcode(0, 'M');
    small.addData('x', 'Byte');
    small.make();
    return { modules: q.getModuleCount(), small: small.getModuleCount(), bytes: qrcode.stringToBytes('é١'), img: q.createDataURL(2).slice(0, 22) };
  });
  assert.equal(out.small, 21);  // the smallest version is chosen for a short text
  assert.ok(out.modules > 21);
  assert.deepEqual(out.bytes, [0xc3, 0xa9, 0xd9, 0xa1]);
  assert.equal(out.img, 'data:image/gif;base64,');
  const served = await (await fetch(service.url + '/qr_bundle.js')).text();
  assert.match(served, /MIT license/);
  await page.context().close();
});

test('loading the page and logging in fetch nothing from another origin', async () => {
  const page = await newPage(browser);
  const foreign = [];
  page.on('request', (r) => { if (!r.url().startsWith(service.url + '/') && !r.url().startsWith('data:')) foreign.push(r.url()); });
  await login(page, service.url);
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#stBody .v62-card');
  assert.deepEqual(foreign, []);
  await page.context().close();
});

test('theme and sidebar follow what is stored, else the window width', async () => {
  const page = await newPage(browser, { initScript: () => {
    if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('mivak_dark', '1'); }
  } });
  await page.goto(service.url + '/');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
  assert.equal(await page.textContent('#darkLabel'), 'الوضع الفاتح');
  await page.evaluate(() => toggleDarkMode());
  assert.deepEqual(await page.evaluate(() => [document.documentElement.classList.contains('dark'), localStorage.getItem('mivak_dark')]), [false, '0']);
  assert.equal(await page.textContent('#darkLabel'), 'الوضع الليلي');
  // 1400 px wide: the sidebar starts open; every button carries its label as tooltip.
  assert.equal(await page.evaluate(() => document.getElementById('appShell').classList.contains('collapsed')), false);
  assert.equal(await page.getAttribute('#nav .nav-btn[data-page="devices"]', 'title'), 'الفروع');
  await page.context().close();

  const narrow = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const p2 = await narrow.newPage();
  await p2.goto(service.url + '/');
  const collapsed = () => p2.evaluate(() => [document.getElementById('appShell').classList.contains('collapsed'), localStorage.getItem('mivak.sidebar.collapsed')]);
  assert.deepEqual(await collapsed(), [true, null]);
  await p2.evaluate(() => document.getElementById('sidebarToggle').click());
  assert.deepEqual(await collapsed(), [false, '0']);
  await p2.reload();
  assert.deepEqual(await collapsed(), [false, '0']);
  await narrow.close();
});

test('display helpers: esc, money, fmt and badge', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  const out = await page.evaluate(() => ({
    esc: esc(`<a href="x" onclick='y'>&</a>`),
    escEmpty: [esc(null), esc(undefined), esc(0)],
    money: [money(''), money(null), money(1234.567), money('2500'), money(-0.125), money('abc')],
    fmt: [fmt(''), fmt(null), fmt('not a date'), fmt('2026-03-01 08:30:00')],
    badges: [badge('active'), badge('overtime_out'), badge('custom'), badge('<b>')]
  }));
  assert.equal(out.esc, '&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.deepEqual(out.escEmpty, ['', '', '0']);
  assert.deepEqual(out.money, ['0.00', '0.00', '1,234.57', '2,500.00', '-0.13', '0.00']);
  assert.deepEqual(out.fmt.slice(0, 3), ['—', '—', 'not a date']);
  // Arabic (Egypt) order and words, in the Latin digits of the rest of the page.
  assert.match(out.fmt[3], /^1\D+3\D+2026\D+8:30:00/);
  assert.doesNotMatch(out.fmt[3], /[٠-٩]/);
  assert.deepEqual(out.badges, ['<span class="badge active">نشط</span>', '<span class="badge overtime_out">خروج إضافي</span>',
    '<span class="badge custom">custom</span>', '<span class="badge b">&lt;b&gt;</span>']);
  await page.context().close();

  // In another language the badge reads the translation of the status word, never its code.
  const en = await newPage(browser, { lang: 'en' });
  await en.goto(service.url + '/');
  const shown = await en.evaluate(async () => {
    const box = document.createElement('div');
    box.innerHTML = ['active', 'offline', 'custom'].map(badge).join('');
    document.body.appendChild(box);
    await new Promise((r) => setTimeout(r, 0));
    return Array.from(box.children).map((b) => b.textContent);
  });
  assert.deepEqual(shown, ['Active', 'Offline', 'custom']);
  assert.equal(await en.evaluate(() => fmt('2026-03-01 08:30:00')), '01/03/2026, 08:30:00');
  await en.context().close();
});

test('contact dialog: the build\'s support channels, empty ones left out, and the copy button', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  await page.evaluate(() => showContact());
  assert.ok(await page.isVisible('#modal'));
  const rows = await page.$$eval('#modalBody .contact-row', (rs) => rs.map((r) => r.getAttribute('href')));
  const build = await page.evaluate(() => MIVAK_BUILD.support);
  const want = [build.chat && 'chat', build.phone && 'tel:' + build.phone, build.email && 'mailto:' + build.email, build.web].filter(Boolean);
  assert.equal(rows.length, want.length);
  assert.ok(rows.includes('mailto:' + build.email));
  await page.click('#modalBody .modal-actions button');
  await page.waitForFunction(() => document.querySelector('#toast .toast-text')?.textContent === 'تم النسخ');
  // Closing the dialog also drops its wide form.
  await page.evaluate(() => { document.getElementById('modal').classList.add('wide'); closeModal(); });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('modal').hidden, document.getElementById('modal').classList.contains('wide'), modalBody.innerHTML]), [true, false, '']);
  await page.context().close();
});
