// The employee workbook dialogs of the employees page: export, and import as a checked
// preview first, then the apply with the same file.

const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
// The import routes read up to 32 MiB of URL-encoded form body, enough for the 20 MiB the
// service reads of a workbook once base64 (4 characters of every 3 bytes) and URL encoding
// ("+", "/" and "=" as three characters each) have grown it; the encoded body is measured
// exactly before it is sent.
const FORM_BODY_MAX = 32 * 1024 * 1024;
const XLSX_MAX_BYTES = 20 * 1024 * 1024;
const xl = { file: '', name: '' };

Object.assign(ERROR_LABELS, {
  excel_file_read_failed: 'تعذر قراءة ملف Excel.',
  excel_file_too_large: 'حجم ملف Excel أكبر من 20MB'
});

// The length of the form body that carries the file: URLSearchParams writes "+", "/" and
// "=" as three characters each.
function xlsxBodyLength(base64, filename) {
  const special = (base64.match(/[+/=]/g) || []).length;
  return 'file_base64='.length + base64.length + 2 * special + '&filename='.length + encodeURIComponent(filename || '').length;
}

function xlsxDownload(base64, mime, filename) {
  const parts = [];
  for (let i = 0; i < base64.length; i += 65536) {
    const bin = atob(base64.slice(i, i + 65536));
    const bytes = new Uint8Array(bin.length);
    for (let k = 0; k < bin.length; k++) bytes[k] = bin.charCodeAt(k);
    parts.push(bytes);
  }
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(parts, { type: mime || XLSX_MIME }));
  a.download = filename || 'MIVAK_Employees.xlsx';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1500);
}

async function exportEmployeesExcel() {
  toast('جارٍ تجهيز ملف Excel...');
  try {
    const j = await apiTimed('/api/employees/export?mode=base64', 'GET', {}, 60000);
    xlsxDownload(String(j.file_base64 || ''), j.mime, j.filename);
    toast(uiJoin('تم تصدير ', Number(j.count) || 0, ' موظف إلى Excel'));
  } catch (e) {
    toast(e.message, true);
  }
}

function chooseEmployeesExcel() {
  if (!has('employees.manage')) { toast('ليس لديك صلاحية استيراد الموظفين', true); return; }
  const input = $('empExcelFile');
  input.value = '';
  input.click();
}

function xlsxReadBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error('excel_file_read_failed'));
    reader.onload = () => {
      const text = String(reader.result || '');
      resolve(text.slice(text.lastIndexOf(',') + 1));
    };
    reader.readAsDataURL(file);
  });
}

async function employeesExcelChosen(input) {
  const file = input.files && input.files[0];
  if (!file) return;
  if (!/\.xlsx$/i.test(file.name || '')) { toast('اختر ملف Excel بصيغة XLSX', true); return; }
  if (file.size > XLSX_MAX_BYTES) { toast('excel_file_too_large', true); return; }
  toast('جارٍ فحص ملف Excel...');
  try {
    const b64 = await xlsxReadBase64(file);
    if (xlsxBodyLength(b64, file.name) > FORM_BODY_MAX) { toast('excel_file_too_large', true); return; }
    xl.file = b64;
    xl.name = file.name;
    const j = await apiTimed('/api/employees/import-preview', 'POST', { file_base64: xl.file, filename: xl.name }, 90000);
    showImportPreview(j);
    const errors = Number(j.errors) || 0;
    if (errors) toast(uiJoin(uiPlural(errors, 'يوجد') + ' ', errors, ' ' + uiPlural(errors, 'خطأ — راجع الصفوف قبل الاستيراد')), true);
    else toast('الفحص تم بنجاح — الملف جاهز للاستيراد');
  } catch (e) {
    toast(e.message, true);
  }
}

// A row message with a detail after its code ("shift_not_found: Night"): the shift's name
// is data, the column named by a too long or unreadable text is the sheet's header, which
// reads in the page's language.
const IMPORT_ROW_DETAILS = { shift_not_found: 'data', text_too_long: 'text', invalid_utf8: 'text' };

function importRowError(m) {
  const at = m.indexOf(': ');
  const code = at > 0 ? m.slice(0, at) : '';
  const kind = IMPORT_ROW_DETAILS[code];
  if (!kind) return esc(errorLabel(m));
  const detail = m.slice(at + 2);
  const label = errorLabel(code).replace(/[.。]\s*$/, '');
  return esc(label) + ': ' + (kind === 'data' ? uiData(detail) : esc(uiText(detail)));
}

const IMPORT_ACTIONS = { new: ['إضافة', 'new'], update: ['تحديث', 'update'] };

function showImportPreview(j) {
  const rows = recRows(j.rows);
  const errors = Number(j.errors) || 0;
  const body = rows.map((r) => {
    const a = IMPORT_ACTIONS[r.action] || ['خطأ', 'error'];
    const msgs = Array.isArray(r.errors) ? r.errors : [];
    const check = msgs.length ? msgs.map((m) => '<div>' + importRowError(String(m)) + '</div>').join('') : '<span>✓ سليم</span>';
    return '<tr class="rec-import-' + a[1] + '"><td>' + esc(r.row) + '</td><td>' + uiData(r.employee_code || '—') + '</td><td>' + uiData(r.name || '—') +
      '</td><td>' + esc(a[0]) + '</td><td>' + check + '</td></tr>';
  }).join('');
  showModal('معاينة استيراد الموظفين من Excel',
    '<div class="v62-kpis">' + v62ui.kpi('إجمالي الصفوف', Number(j.total) || 0) + v62ui.kpi('موظف جديد', Number(j.new) || 0, 'good') +
    v62ui.kpi('سيتم تحديثه', Number(j.update) || 0, 'brand') + v62ui.kpi('أخطاء', errors, errors ? 'bad' : '') + '</div>' +
    '<p class="rec-note">الاستيراد مش بيحذف أي موظف، والموظفين اللي مش موجودين في الملف بيفضلوا زي ما هم. الرفع لأجهزة البصمة بيتم بعدين من زرار "رفع الموظفين لأجهزة البصمة".</p>' +
    '<div class="rec-scroll"><table class="v62-table" id="xlPreview"><thead><tr><th>صف</th><th>الكود</th><th>الاسم</th><th>العملية</th><th>الفحص</th></tr></thead><tbody>' +
    body + '</tbody></table></div>' +
    (j.truncated === true ? '<p class="rec-note">المعاينة تعرض أول 300 صف فقط، وسيتم فحص الملف كاملًا عند التنفيذ.</p>' : '') +
    '<div class="modal-actions"><button type="button" class="btn ghost" onclick="closeModal()">إلغاء</button>' +
    '<button type="button" class="btn primary" id="xlApply" onclick="applyEmployeesExcel()"' + (errors ? ' disabled' : '') + '>تنفيذ الاستيراد بدون حذف</button></div>');
  $('modal').classList.add('wide');
}

async function applyEmployeesExcel() {
  if (!xl.file) { toast('أعد اختيار ملف Excel', true); return; }
  toast('جارٍ استيراد الموظفين داخل MIVAK...');
  try {
    const j = await apiTimed('/api/employees/import-apply', 'POST', { file_base64: xl.file, filename: xl.name }, 120000);
    closeModal();
    toast(uiJoin('تم الاستيراد: ', Number(j.added) || 0, ' إضافة • ', Number(j.updated) || 0, ' تحديث • حذف 0'));
    recReload('loadEmployees');
    recRefreshShared();
    api('/api/departments/list').then((d) => { state.departments = recRows(d.rows); }).catch(() => {});
  } catch (e) {
    toast(e.message, true);
  }
}
