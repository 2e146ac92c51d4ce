// Run-time translation in the real browser: languages, direction, exact lookups,
// number patterns, texts written later by scripts, attributes and error labels.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, launchBrowser, newPage } from './harness.mjs';

const service = await startService([]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

// Adds an element with the given text to the page and returns what it shows once the
// translation has run over it.
async function shown(page, text) {
  return page.evaluate(async (t) => {
    const el = document.createElement('span');
    el.textContent = t;
    document.body.appendChild(el);
    await new Promise((r) => setTimeout(r, 0));
    const out = el.textContent;
    el.remove();
    return out;
  }, text);
}

test('English, German and French pages read left to right with translated texts', async () => {
  const cases = [
    ['en', 'Sign in', 'User name', '12 punches today', '1 punch today'],
    ['de', 'Anmelden', 'Benutzername', '12 Buchungen heute', '1 Buchung heute'],
    ['fr', 'Se connecter', 'Nom d’utilisateur', '12 pointages aujourd’hui', '1 pointage aujourd’hui']
  ];
  for (const [lang, button, placeholder, punches, onePunch] of cases) {
    const page = await newPage(browser, { lang });
    await page.goto(service.url + '/');
    assert.equal(await page.getAttribute('html', 'dir'), 'ltr', lang);
    assert.equal(await page.getAttribute('html', 'lang'), lang);
    assert.equal(await page.getAttribute('body', 'dir'), 'ltr');
    assert.equal((await page.textContent('#loginBtn')).trim(), button);
    assert.equal(await page.getAttribute('#loginUser', 'placeholder'), placeholder);
    assert.equal(await page.$eval('[data-mivak-lang-select]', (s) => s.value), lang);
    assert.equal(await shown(page, '12 حركة اليوم'), punches);
    assert.equal(await shown(page, '1 حركة اليوم'), onePunch);
    await page.context().close();
  }
});

test('lookups are exact on the trimmed text and leave other texts alone', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await page.goto(service.url + '/');
  const cases = [
    ['لوحة التحكم', 'Dashboard'],
    ['  لوحة التحكم \n', '  Dashboard \n'],
    ['إجمالي السجلات: 250', 'Total records: 250'],
    ['قراءة الوجه 2 من 5', 'Face sample 2 of 5'],
    ['7 قراءات', '7 samples'],
    ['نص عربي مش موجود في القاموس', 'نص عربي مش موجود في القاموس'],
    ['لوحة التحكم الجديدة', 'لوحة التحكم الجديدة'],
    ['Ahmed Hassan', 'Ahmed Hassan'],
    ['2026-03-01 08:30', '2026-03-01 08:30']
  ];
  for (const [src, want] of cases) assert.equal(await shown(page, src), want, src);
  await page.context().close();
});

test('texts and attributes written later by a script are translated, and again after a change', async () => {
  const page = await newPage(browser, { lang: 'fr' });
  await page.goto(service.url + '/');
  const out = await page.evaluate(async () => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const box = document.createElement('div');
    box.innerHTML = '<button title="إغلاق" aria-label="حفظ">تسجيل الخروج</button><input placeholder="كلمة المرور">';
    document.body.appendChild(box);
    await tick();
    const b = box.querySelector('button');
    const first = [b.textContent, b.title, b.getAttribute('aria-label'), box.querySelector('input').placeholder];
    b.firstChild.nodeValue = 'الإعدادات';  // a script writes a new Arabic text into the node
    await tick();
    const second = b.textContent;
    MIVAK_I18N.apply();  // a second pass changes nothing
    const third = b.textContent;
    const srcTitle = b.dataset.i18nSrctitle;
    // Without a reload the remembered sources are translated anew.
    MIVAK_I18N.set('en', false);
    const english = [b.textContent, b.title];
    // A name in Latin letters written over a translated text stays as written.
    b.firstChild.nodeValue = 'Ahmed Hassan';
    b.title = 'Ahmed';
    await tick();
    MIVAK_I18N.apply();
    return [first, second, third, srcTitle, english, b.textContent, b.title];
  });
  assert.deepEqual(out, [['Se déconnecter', 'Fermer', 'Enregistrer', 'Mot de passe'], 'Paramètres', 'Paramètres', 'إغلاق',
    ['Settings', 'Close'], 'Ahmed Hassan', 'Ahmed']);
  await page.context().close();
});

test('a context picks its own rows for a shared Arabic word and falls back to the ordinary ones', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await page.goto(service.url + '/');
  const out = await page.evaluate(async () => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const box = document.createElement('div');
    box.innerHTML =
      '<span id="plain">دخول</span>' +
      '<table data-i18n-ctx="punch"><tr><th id="deep"><b>دخول</b></th><th id="other">الموظف</th>' +
      '<th id="attr" title="خروج">x</th></tr></table>' +
      '<span id="unknown" data-i18n-ctx="nothing">دخول</span>' +
      '<select data-i18n-ctx="punch"><option id="opt" value="in">دخول</option></select>';
    document.body.appendChild(box);
    await tick();
    const read = () => ['#plain', '#deep', '#other', '#unknown', '#opt'].map((s) => box.querySelector(s).textContent)
      .concat(box.querySelector('#attr').title);
    const english = read();
    // A script writes the other punch word into a node of the context.
    box.querySelector('#deep b').firstChild.nodeValue = 'خروج';
    await tick();
    const rewritten = box.querySelector('#deep').textContent;
    // A language change without a reload starts again from the remembered Arabic words.
    MIVAK_I18N.set('de', false);
    const german = read();
    MIVAK_I18N.set('en', false);
    const calls = [MIVAK_I18N.tr('دخول', 'fr', 'punch'), MIVAK_I18N.tr('دخول', 'fr'), MIVAK_I18N.tr('دخول', 'ar', 'punch'),
      MIVAK_I18N.tr(' دخول ', 'de', 'punch'), MIVAK_I18N.tr('الموظف', 'fr', 'punch'), MIVAK_I18N.tr('دخول', 'en', 'nothing'),
      uiText('خروج', 'fr', 'punch')];
    box.remove();
    return { english, rewritten, german, calls };
  });
  assert.deepEqual(out.english, ['Sign in', 'In', 'Employee', 'Sign in', 'In', 'Out']);
  assert.equal(out.rewritten, 'Out');
  assert.deepEqual(out.german, ['Anmelden', 'Gehen', 'Mitarbeiter', 'Anmelden', 'Kommen', 'Gehen']);
  assert.deepEqual(out.calls, ['Entrée', 'Se connecter', 'دخول', ' Kommen ', 'Employé', 'Sign in', 'Sortie']);
  await page.context().close();
});

test('data marked translate="no" stays as written, in text and attributes, also when written later', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await page.goto(service.url + '/');
  const out = await page.evaluate(async () => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const box = document.createElement('div');
    // Department and job names that are also dictionary entries, an initial, a title.
    box.innerHTML =
      '<span id="dept">' + uiData('الموارد البشرية') + '</span>' +
      '<span id="cell" translate="no" title="الإدارة"><b>الإدارة</b></span>' +
      '<span id="label">الموارد البشرية</span>' +
      '<div translate="no"><span id="yes" translate="yes">الإدارة</span></div>' +
      '<span id="hostile">' + uiData('<img src=x onerror="window.hit=1">') + '</span>';
    document.body.appendChild(box);
    box.querySelector('#dept').appendChild(uiDataNode('س'));
    await tick();
    const first = {
      dept: box.querySelector('#dept').textContent,
      cell: [box.querySelector('#cell').textContent, box.querySelector('#cell').title],
      label: box.querySelector('#label').textContent,
      yes: box.querySelector('#yes').textContent,
      hostile: [box.querySelector('#hostile img') === null, box.querySelector('#hostile').textContent],
      bdi: Array.from(box.querySelectorAll('#dept bdi')).map((b) => b.getAttribute('translate'))
    };
    // A script writes a new data value into the marked cell; a language change keeps it.
    box.querySelector('#cell b').firstChild.nodeValue = 'محاسب';
    await tick();
    MIVAK_I18N.set('de', false);
    const later = [box.querySelector('#cell').textContent, box.querySelector('#dept').textContent, box.querySelector('#label').textContent];
    box.remove();
    return { first, later };
  });
  assert.deepEqual(out.first, {
    dept: 'الموارد البشريةس',
    cell: ['الإدارة', 'الإدارة'],
    label: 'Human resources',
    yes: 'Administration',
    hostile: [true, '<img src=x onerror="window.hit=1">'],
    bdi: ['no', 'no']
  });
  assert.deepEqual(out.later, ['محاسب', 'الموارد البشريةس', 'Personalwesen']);
  await page.context().close();
});

test('an unknown stored language is Arabic, and choosing French reloads the page in French', async () => {
  const page = await newPage(browser, { initScript: () => {
    if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('mivak_ui_language', 'it'); }
  } });
  await page.goto(service.url + '/');
  assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
  assert.equal((await page.textContent('#loginBtn')).trim(), 'دخول');
  assert.equal(await page.evaluate(() => MIVAK_I18N.get()), 'ar');
  await Promise.all([page.waitForNavigation(), page.selectOption('#loginLangSlot select', 'fr')]);
  assert.equal(await page.getAttribute('html', 'dir'), 'ltr');
  assert.equal((await page.textContent('#loginBtn')).trim(), 'Se connecter');
  assert.equal(await page.evaluate(() => localStorage.getItem('mivak_ui_language')), 'fr');
  await page.context().close();
});

test('error labels: codes become sentences in the interface language, technical texts a friendly one', async () => {
  const page = await newPage(browser, { lang: 'en' });
  await page.goto(service.url + '/');
  const got = await page.evaluate(() => [
    errorLabel('unauthorized'),
    errorLabel('face_not_matched'),
    errorLabel('some_unknown_code'),
    errorLabel('backup_database_invalid: file is not a database'),
    errorLabel('some_unknown_code: with a detail'),
    errorLabel('x.map is not a function'),
    errorLabel('TypeError: Failed to fetch'),
    errorLabel('Cannot read properties of null (reading "x")')
  ]);
  assert.deepEqual(got, [
    'Your session has expired',
    'The face does not match the registered face.',
    'some_unknown_code',
    'The database in the backup is not valid.',
    'some_unknown_code: with a detail',
    'A temporary problem occurred while loading the data. Please try again, and contact support if it happens again.',
    'Could not reach the service. Make sure the program is running and try again.',
    'Empty data from the database could not be displayed. This path was fixed in V4.0.2.'
  ]);
  await page.context().close();

  const ar = await newPage(browser);
  await ar.goto(service.url + '/');
  assert.equal(await ar.evaluate(() => errorLabel('permission_denied')), 'ليس لديك صلاحية لتنفيذ هذه العملية');
  await ar.context().close();
});

test('Arabic counts take the dual for 2, the plural from 3 to 10 (and 103 to 110), the singular otherwise', async () => {
  const page = await newPage(browser);
  await page.goto(service.url + '/');
  const cases = [[0, 'يوم', '0 يوم'], [1, 'موظف', '1 موظف'], [2, 'بصمة', '2 بصمتين'], [2, 'ساعة', '2 ساعتين'], [2, 'يوم', '2 يومين'],
    [2, 'حركة اليوم', '2 حركتين اليوم'], [4, 'موظف', '4 موظفين'], [10, 'كارت', '10 كروت'], [102, 'دقيقة', '102 دقيقة'],
    [11, 'حركة', '11 حركة'], [103, 'يوم', '103 أيام'], [3, 'ساعة', '3 ساعات'], [7, 'دقيقة', '7 دقايق'], [1.5, 'ساعة', '1.5 ساعة']];
  const got = await page.evaluate((c) => c.map(([n, w]) => uiCount(n, w)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
  // A phrase fixed as written keeps its word but for the dual; a word without Arabic forms stays.
  const written = await page.evaluate(() => [uiCountAsWritten(2, 'ساعة'), uiCountAsWritten(7, 'يوم'), uiCountAsWritten(2, 'مرة'),
    requestLengthText({ hours: 2 }), requestLengthText({ days: 2 }, true)]);
  assert.deepEqual(written, ['2 ساعتين', '7 يوم', '2 مرة', '2 ساعتين', '2 يومين']);
  await page.context().close();
});

test('counts take the language\'s plural form, money its own signs, and browser dialogs its texts', async () => {
  const cases = [
    // lang, 1 day, 3 days, 0 days, money 677233.01, money 2500, 574 minutes
    ['ar', '1 يوم', '3 أيام', '0 يوم', '677,233.01', '2,500.00', '9س 34د'],
    ['en', '1 day', '3 days', '0 days', '677,233.01', '2,500.00', '9h 34min'],
    ['de', '1 Tag', '3 Tage', '0 Tage', '677.233,01', '2.500,00', '9\u00A0Std. 34\u00A0Min.'],
    // French counts 0 and 1 as singular; it groups with a no-break space, narrow or not.
    ['fr', '1 jour', '3 jours', '0 jour', /^677[\u00A0\u202F]233,01$/, /^2[\u00A0\u202F]500,00$/, '9\u00A0h 34\u00A0min']
  ];
  for (const [lang, one, three, zero, big, round, duration] of cases) {
    const page = await newPage(browser, { lang });
    await page.goto(service.url + '/');
    const got = await page.evaluate(() => [uiCount(1, 'يوم'), uiCount(3, 'يوم'), uiCount(0, 'يوم'), money(677233.01), money('2500'), V62.HM(574)]);
    assert.deepEqual(got.slice(0, 3), [one, three, zero], lang);
    // A phrase fixed as written keeps its Arabic word; the other languages still count.
    assert.equal(await page.evaluate(() => uiCountAsWritten(4, 'يوم')), lang === 'ar' ? '4 يوم' : three.replace('3', '4'), lang);
    assert.equal(got[5], duration, lang);
    for (const [value, want] of [[got[3], big], [got[4], round]]) {
      if (want instanceof RegExp) assert.match(value, want, lang);
      else assert.equal(value, want, lang);
    }
    // Each line of a dialog's message is looked up; a prompt's default value is data.
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push([d.type(), d.message(), d.defaultValue()]); d.dismiss(); });
    await page.evaluate(() => {
      confirm('حذف الشيفت؟\nتم الحفظ');
      prompt('اسم القسم الجديد', 'الموارد البشرية');
      alert('Already English');
    });
    const want = lang === 'ar' ? ['حذف الشيفت؟\nتم الحفظ', 'اسم القسم الجديد'] : [
      await page.evaluate(() => uiText('حذف الشيفت؟') + '\n' + uiText('تم الحفظ')), await page.evaluate(() => uiText('اسم القسم الجديد'))];
    assert.deepEqual(dialogs, [['confirm', want[0], ''], ['prompt', want[1], 'الموارد البشرية'], ['alert', 'Already English', '']], lang);
    if (lang !== 'ar') assert.doesNotMatch(want.join(' '), /[\u0600-\u06FF]/, lang);
    await page.context().close();
  }
});
