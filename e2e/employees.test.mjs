// The employees page in the real browser: list and search, the employee form, the
// departments dialog and the workbook dialogs.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN, startService, launchBrowser, newPage, login, call } from './harness.mjs';

const READER = { user: 'reader', pass: 'Reader#2024' };
const service = await startService([
  `${ADMIN.user}:${ADMIN.pass}:admin:*`,
  `${READER.user}:${READER.pass}:user:employees.view,dashboard.view`
]);
const browser = await launchBrowser();
after(async () => { await browser.close(); await service.stop(); });

const token = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
const saveEmployee = async (fields) => {
  const r = await call(service, '/api/employees/save', { is_active: '1', ...fields }, token);
  assert.equal(r.status, 200, JSON.stringify(r.j));
  return r.j.id;
};
const e1 = await saveEmployee({ employee_code: 'E1', biometric_user_id: '101', name_ar: 'أحمد', department: 'Sales', branch: 'Cairo' });
const e2 = await saveEmployee({ employee_code: 'E2', biometric_user_id: '102', name_ar: 'منى', department: 'Sales' });
await saveEmployee({ employee_code: 'E3', biometric_user_id: '103', name_ar: 'Tom & Jerry 50%' });
const dept = await call(service, '/api/departments/save', { id: '0', name: 'Stores' }, token);

const toastIs = (page, text) => page.waitForFunction((t) => document.querySelector('#toast .toast-text')?.textContent === t, text);

async function openEmployees(page) {
  await page.evaluate(() => go('employees'));
  await page.waitForSelector('#empTable');
}

test('a view-only user sees view buttons only and a read-only form', async () => {
  const page = await newPage(browser);
  await login(page, service.url, READER.user, READER.pass);
  await openEmployees(page);
  const actions = await page.$$eval('#empTable tbody td.rec-actions', (tds) => tds.map((t) => t.textContent));
  assert.ok(actions.length >= 3 && actions.every((a) => a === 'عرض'), actions.join('|'));
  assert.equal(await page.isVisible('#btnAddEmployee'), false);
  assert.equal(await page.isVisible('#btnBulkSync'), false);
  assert.equal(await page.isVisible('#btnDepartments'), true);
  await page.click(`#empTable tr[data-id="${e1}"] button`);
  await page.waitForSelector('#empForm');
  assert.equal(await page.textContent('#modalTitle'), 'ملف الموظف');
  const disabled = await page.$$eval('#empForm input, #empForm select, #empForm textarea', (els) => els.map((e) => e.disabled));
  assert.ok(disabled.length > 10 && disabled.every(Boolean));
  assert.equal(await page.locator('#efSave, #efSaveSync').count(), 0);
  // The fingerprint tab holds the terminal actions: read, capture, clear and the ten
  // fingers are all disabled in a read-only form.
  assert.equal(await page.locator('#empForm [data-tab="bio"] #empTerminalActions #bioReadBtn').count(), 1);
  assert.deepEqual(await page.$$eval('#bioReadBtn, #bioCaptureBtn, #bioClearBtn', (b) => b.map((x) => [x.id, x.disabled])),
    [['bioCaptureBtn', true], ['bioClearBtn', true], ['bioReadBtn', true]]);
  assert.equal(await page.locator('#efFingers button.rec-finger:disabled').count(), 10);
  await page.context().close();
});

test('a search with & or % is sent encoded and finds the text literally', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openEmployees(page);
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/api/employees/list?')) sent.push(r.url()); });
  for (const [q, encoded] of [['Tom & Jerry', 'q=Tom%20%26%20Jerry'], ['50%', 'q=50%25']]) {
    await page.fill('#empSearch', q);
    await page.click('#empSearchBtn');
    await page.waitForFunction(() => document.querySelectorAll('#empTable tbody tr').length === 1);
    assert.ok(sent.pop().endsWith(encoded), q);
    assert.equal(await page.textContent('#empTable tbody td:nth-child(2)'), 'E3');
  }
  await page.context().close();
});

test('save and upload closes the form at once; the terminal result comes later as a notice', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openEmployees(page);
  let release;
  const held = new Promise((r) => { release = r; });
  const syncBodies = [];
  await page.route('**/api/employees/sync', async (route) => {
    syncBodies.push(route.request().postData());
    await held;
    await route.fulfill({ contentType: 'application/json', body: '{"ok":true}' });
  });
  await page.click(`#empTable tr[data-id="${e2}"] button:has-text("تعديل")`);
  await page.waitForSelector('#efSaveSync');
  // A stored department that differs only in letter case is selected, not blanked.
  await call(service, '/api/employees/save', { id: String(e2), employee_code: 'E2', biometric_user_id: '102', name_ar: 'منى', department: 'sales', is_active: '1' }, token);
  await page.click('#modalBody button:has-text("إغلاق")');
  await page.click(`#empTable tr[data-id="${e2}"] button:has-text("تعديل")`);
  await page.waitForSelector('#efSaveSync');
  assert.equal(await page.inputValue('#ef_department'), 'Sales');
  await page.fill('#ef_job_title', 'Cashier');
  await page.click('#efSaveSync');
  await page.waitForSelector('#modal[hidden]', { state: 'attached' });
  await toastIs(page, 'تم الحفظ ✓ — جاري رفع الموظف للماكينة في الخلفية');
  assert.equal(syncBodies.length, 1);
  assert.equal(new URLSearchParams(syncBodies[0]).get('id'), String(e2));
  release();
  await toastIs(page, 'تم رفع الموظف للماكينة والتأكد منه');
  const got = await call(service, `/api/employees/get?id=${e2}`, null, token);
  assert.equal(got.j.row.job_title, 'Cashier');
  assert.equal(got.j.row.department, 'Sales');
  await page.context().close();
});

test('the departments dialog sends the listed employees only and a card click filters by the department', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openEmployees(page);
  await page.click('#btnDepartments');
  await page.waitForSelector('#depEmployees .rec-check');
  await page.fill('#depSearch', 'e1');
  await page.waitForFunction(() => document.querySelectorAll('#depEmployees input:checked').length === 1);
  let body = '';
  page.on('request', (r) => { if (r.url().endsWith('/api/departments/assign')) body = r.postData(); });
  await page.selectOption('#depTarget', String(dept.j.id));
  await page.click('text=حفظ الموظفين في القسم');
  await toastIs(page, 'تم إضافة 1 موظف للقسم');
  assert.equal(new URLSearchParams(body).get('employee_ids'), String(e1));
  const after = (await call(service, '/api/employees/list', null, token)).j.rows;
  assert.deepEqual(after.filter((r) => r.department === 'Stores').map((r) => r.employee_code), ['E1']);

  // The delete question names the move to "no department" only when the department has people.
  const questions = [];
  page.on('dialog', (d) => { questions.push(d.message()); d.dismiss(); });
  const cards = await page.$$eval('#depCards .rec-dep-name', (b) => b.map((x) => x.textContent));
  await page.click(`#depCards .rec-dep[data-i="${cards.indexOf('Stores')}"] button.danger`);
  assert.equal(questions.pop(), 'حذف قسم "Stores"؟ سيتم نقل الموظفين الموجودين به إلى "بدون قسم".');

  await page.click(`#depCards .rec-dep[data-i="${cards.indexOf('Sales')}"]`);
  await page.waitForFunction(() => !document.getElementById('empFilter').hidden);
  await page.waitForFunction(() => document.querySelectorAll('#empTable tbody tr').length === 1);
  assert.equal(await page.textContent('#empTable tbody td:nth-child(2)'), 'E2');
  await page.context().close();
});

// A name another department holds, in another letter case, is refused with a label in the
// page's language, never the database's own text.
test('a department name that is taken is refused with its label on an English page', async () => {
  const page = await newPage(browser, { lang: 'en', viewport: { width: 1366, height: 768 } });
  await login(page, service.url);
  await openEmployees(page);
  await page.click('#btnDepartments');
  await page.waitForSelector('#depNewName');
  await page.fill('#depNewName', 'stores');
  await page.evaluate(() => addDepartment());
  await toastIs(page, 'Another department has this name. Choose another name.');
  assert.equal(await page.isVisible('#toast.error'), true);
  await page.context().close();
});

test('workbook import: .XLSX is accepted and applied, .xls and oversized files are refused, an error row disables apply', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openEmployees(page);
  const exported = await call(service, '/api/employees/export?mode=base64', null, token);
  const book = Buffer.from(exported.j.file_base64, 'base64');
  const previews = [];
  page.on('request', (r) => { if (r.url().includes('/api/employees/import-')) previews.push(r.url()); });

  await page.setInputFiles('#empExcelFile', { name: 'list.xls', mimeType: 'application/vnd.ms-excel', buffer: book });
  await toastIs(page, 'اختر ملف Excel بصيغة XLSX');
  await page.setInputFiles('#empExcelFile', { name: 'big.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.alloc(20 * 1024 * 1024 + 1) });
  await toastIs(page, 'حجم ملف Excel أكبر من 20MB');
  assert.deepEqual(previews, []);

  await page.setInputFiles('#empExcelFile', { name: 'list.XLSX', mimeType: 'application/octet-stream', buffer: book });
  await page.waitForSelector('#xlPreview');
  assert.equal(await page.textContent('#modalTitle'), 'معاينة استيراد الموظفين من Excel');
  assert.deepEqual(await page.$$eval('#modal .v62-kpi .k-value', (v) => v.map((x) => x.textContent)), ['3', '0', '3', '0']);
  assert.equal(await page.isDisabled('#xlApply'), false);
  await page.click('#xlApply');
  await toastIs(page, 'تم الاستيراد: 0 إضافة • 3 تحديث • حذف 0');

  // A preview with an error row: the apply button is disabled, the counters show all rows.
  await page.route('**/api/employees/import-preview', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({
    ok: true, total: 2, new: 1, update: 0, errors: 1, truncated: false, no_deletions: true,
    rows: [{ row: 2, employee_code: 'N1', name: 'x', action: 'new', errors: [] },
      { row: 3, employee_code: '<b>N2</b>', name: '', action: 'error',
        errors: ['الراتب غير صحيح', 'shift_not_found: <i>Night</i>', 'text_too_long: الاسم بالعربي', 'الاسم بالعربي أو بالإنجليزي مطلوب'] }]
  }) }));
  await page.setInputFiles('#empExcelFile', { name: 'list.xlsx', mimeType: 'application/octet-stream', buffer: book });
  await page.waitForSelector('#xlPreview tbody tr:nth-child(2)');
  assert.equal(await page.isDisabled('#xlApply'), true);
  assert.deepEqual(await page.$$eval('#modal .v62-kpi .k-value', (v) => v.map((x) => x.textContent)), ['2', '1', '0', '1']);
  assert.deepEqual(await page.$$eval('#xlPreview tbody tr:nth-child(2) td', (t) => t.map((x) => x.textContent)),
    ['3', '<b>N2</b>', '—', 'خطأ', 'الراتب غير صحيحالوردية مش موجودة: <i>Night</i>النص أطول من المسموح: الاسم بالعربيالاسم بالعربي أو بالإنجليزي مطلوب']);
  await toastIs(page, 'يوجد 1 خطأ — راجع الصفوف قبل الاستيراد');
  await page.context().close();

  // In English the shift's name stays as written, and the column is named by its header.
  const en = await newPage(browser, { lang: 'en' });
  await login(en, service.url);
  await openEmployees(en);
  await en.route('**/api/employees/import-preview', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({
    ok: true, total: 1, new: 0, update: 0, errors: 1, truncated: false, no_deletions: true,
    rows: [{ row: 2, employee_code: 'N2', name: '', action: 'error',
      errors: ['shift_not_found: الليلي', 'text_too_long: الاسم بالعربي', 'الاسم بالعربي أو بالإنجليزي مطلوب'] }]
  }) }));
  await en.setInputFiles('#empExcelFile', { name: 'list.xlsx', mimeType: 'application/octet-stream', buffer: book });
  await en.waitForSelector('#xlPreview tbody tr');
  assert.deepEqual(await en.$$eval('#xlPreview tbody tr td:last-child div', (d) => d.map((x) => x.textContent)),
    ['Shift not found: الليلي', 'The text is longer than allowed: Name in Arabic', 'The name in Arabic or in English is required']);
  if (process.env.MIVAK_E2E_SHOTS) await en.screenshot({ path: process.env.MIVAK_E2E_SHOTS + '/import_preview_en.png' });
  await en.context().close();
});

test('a photo longer than the service reads is refused with a notice in the page\'s language; nothing is saved', async () => {
  for (const [lang, text] of [['fr', 'Le fichier est trop volumineux. Choisissez une image plus petite.'], ['ar', 'الملف أكبر من المسموح. اختار صورة أصغر.']]) {
    const page = await newPage(browser, { lang });
    await login(page, service.url);
    await openEmployees(page);
    await page.evaluate((id) => openEmployeeForm(id), e1);
    await page.waitForSelector('#efSave');
    await page.fill('#ef_job_title', 'Photographer');
    await page.evaluate(() => { emp.form.photo = 'data:image/jpeg;base64,' + 'A'.repeat(11 * 1024 * 1024); });
    await page.click('#efSave');
    await toastIs(page, text);
    if (process.env.MIVAK_E2E_SHOTS) await page.screenshot({ path: `${process.env.MIVAK_E2E_SHOTS}/photo_too_large_${lang}.png` });
    await page.context().close();
  }
  const got = await call(service, `/api/employees/get?id=${e1}`, null, token);
  assert.notEqual(got.j.row.job_title, 'Photographer');
});

test('bulk upload sends the ticked employees of the chosen department', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openEmployees(page);
  let body = '';
  await page.route('**/api/employees/sync-bulk', async (route) => {
    body = route.request().postData();
    await route.fulfill({ contentType: 'application/json', body: '{"ok":true,"synced":1,"failed":0}' });
  });
  await page.click('#btnBulkSync');
  await page.waitForSelector('#bsList');
  await page.selectOption('#bsDept', 'Sales');
  await page.waitForFunction(() => document.querySelectorAll('#bsList input').length === 1);
  await page.click('text=رفع المحدد للماكينة');
  await toastIs(page, 'تم الرفع: 1 ناجح • 0 فشل');
  assert.equal(new URLSearchParams(body).get('employee_ids'), String(e2));
  await page.context().close();
});

test('finger indices 0 and 9 show both little fingers enrolled and save a count of 2; a new employee\'s tab is blank', async () => {
  const page = await newPage(browser);
  await login(page, service.url);
  await openEmployees(page);
  await page.route(`**/api/employees/get?id=${e1}`, async (route) => {
    const res = await route.fetch();
    const j = await res.json();
    j.row.finger_indices = [0, 9];
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(j) });
  });
  let body = '';
  page.on('request', (r) => { if (r.url().endsWith('/api/employees/save')) body = r.postData(); });
  await page.click(`#empTable tr[data-id="${e1}"] button:has-text("تعديل")`);
  await page.waitForSelector('#efFingers', { state: 'attached' });
  await page.click('#efTabs button[data-key="bio"]');
  assert.deepEqual(await page.$$eval('#efFingers .rec-finger.on', (f) => f.map((x) => [x.dataset.finger, x.title])),
    [['0', 'الخنصر'], ['9', 'الخنصر']]);
  assert.equal(await page.textContent('#efFingerCount'), '2');
  await page.click('#efSave');
  await toastIs(page, 'تم حفظ الموظف داخل MIVAK');
  assert.equal(new URLSearchParams(body).get('fingerprint_count'), '2');

  // A new employee's tab shows no empty connection badge or status line, and its fingers
  // can be clicked.
  await page.evaluate(() => openEmployeeForm(0));
  await page.waitForFunction(() => document.getElementById('modalTitle').textContent === 'إضافة موظف جديد');
  await page.click('#efTabs button[data-key="bio"]');
  assert.deepEqual(await page.$$eval('#bioBadge, #bioStatus', (els) => els.map((e) => [e.id, e.hidden, e.offsetWidth])),
    [['bioBadge', true, 0], ['bioStatus', true, 0]]);
  assert.equal(await page.locator('#efFingers button.rec-finger:enabled').count(), 10);
  await page.context().close();
});
