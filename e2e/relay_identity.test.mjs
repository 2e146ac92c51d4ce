// The remote access screen after the database moved to another computer without its
// machine key: the relay stays stopped and the screen says that the relay secret cannot
// be read here, in the four languages at 1366x768; switching remote access off and on
// again, after a confirmation, gives the installation a new id. The broker is a loopback
// address where nothing listens. MIVAK_E2E_SHOTS names a folder for screenshots.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ADMIN, startService, call, launchBrowser, newPage, login } from './harness.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const shots = process.env.MIVAK_E2E_SHOTS || '';
const shoot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, name + '.png') }) : null);

// The first computer: remote access on, its id given out.
const base = mkdtempSync(path.join(os.tmpdir(), 'mivak-moved-'));
const first = await startService(undefined, ['--root', path.join(base, 'first')]);
let token = (await call(first, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
await call(first, '/api/settings/save', { p2p_broker_url: 'http://127.0.0.1:9/api/v1/p2p' }, token);
const givenOut = (await call(first, '/api/p2p/enable', {}, token)).j.installation_id;
assert.match(givenOut, /^MV-[0-9A-F]{12}$/);
await first.stop();

// The second computer gets the data folder only.
cpSync(path.join(base, 'first', 'MIVAK'), path.join(base, 'second', 'MIVAK'), { recursive: true });
const service = await startService([], ['--root', path.join(base, 'second')]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); rmSync(base, { recursive: true, force: true }); });
token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
const status = async () => (await call(service, '/api/p2p/status', null, token)).j;

async function mobilePage(lang) {
  const page = await newPage(browser, { lang, viewport: VIEWPORT });
  await login(page, service.url);
  await page.evaluate(() => go('mobile'));
  await page.waitForSelector('#raHeading');
  return page;
}
const text = async (page, sel) => (await page.textContent(sel)).replace(/\s+/g, ' ').trim();

const SCREEN = {
  ar: ['الوصول عن بعد واقف', 'سر الربط بتاع التثبيت ده مش ممكن يتقري هنا.'],
  en: ['Remote access is stopped', 'The relay secret of this installation cannot be read here.'],
  de: ['Fernzugriff ist angehalten', 'Das Relay-Geheimnis dieser Installation kann hier nicht gelesen werden.'],
  fr: ['L’accès à distance est arrêté', 'Le secret de relais de cette installation ne peut pas être lu ici.']
};

for (const [lang, [heading, line]] of Object.entries(SCREEN)) {
  test(`the stopped relay says why in ${lang}, under the id given out`, async () => {
    const page = await mobilePage(lang);
    assert.equal(await text(page, '#raHeading'), heading);
    assert.ok((await text(page, '#raLine')).startsWith(line), await text(page, '#raLine'));
    assert.ok((await text(page, '#raMeta')).includes(givenOut.slice(0, 8)));
    assert.equal(await page.isChecked('#raSwitch'), true);
    await shoot(page, 'remote-access-moved-' + lang);
    assert.deepEqual(page.__errors || [], []);
    await page.context().close();
  });
}

test('off and on again, once confirmed, makes a new id', async () => {
  const st = await status();
  assert.equal(st.secret_unreadable, true);
  assert.equal(st.installation_id, givenOut);
  assert.equal(st.last_error, 'relay_secret_unreadable');

  const page = await mobilePage('en');
  const answers = [];
  page.on('dialog', (d) => { answers.push(d.message()); return answers.length === 1 ? d.dismiss() : d.accept(); });
  await page.click('.ra-switch');
  await page.waitForFunction(() => document.getElementById('raHeading').textContent.trim() === 'Remote access is off', null, { timeout: 10000 });
  assert.ok((await text(page, '#raLine')).startsWith(SCREEN.en[1]), 'still said while off');

  // Declined: nothing changes.
  await page.click('.ra-switch');
  assert.equal(await page.isChecked('#raSwitch'), false);
  assert.equal(answers.length, 1);
  assert.match(answers[0], /new computer number/);
  assert.equal((await status()).installation_id, givenOut);

  await page.click('.ra-switch');
  await page.waitForFunction((old) => !document.getElementById('raMeta').textContent.includes(old), givenOut.slice(0, 8), { timeout: 10000 });
  const renewed = await status();
  assert.notEqual(renewed.installation_id, givenOut);
  assert.equal(renewed.secret_unreadable, false);
  assert.equal(renewed.enabled, true);
  assert.notEqual(renewed.last_error, 'relay_secret_unreadable');
  assert.equal(await text(page, '#raHeading'), 'Connecting…');
  assert.ok(!(await text(page, '#raLine')).includes(SCREEN.en[1]), 'the old state is not said any more');
  await shoot(page, 'remote-access-renewed-en');
  await page.context().close();
});
