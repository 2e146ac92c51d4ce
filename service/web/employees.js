// The employees page: toolbar, list with search, photo view, delete, the employee form
// with its four tabs, and the bulk upload of employees to the terminals. It runs on the
// base client script; the departments dialog (departments.js) and the workbook dialogs
// (workbook.js) are opened from its toolbar.

/* ---------------- Shared pieces of the record screens ---------------- */

// A notice made of interface texts and numbers: each text is translated on its own, the
// numbers stay as they are, and so does a value given inside an array (data: [name]).
function uiJoin(...parts) {
  return parts.map((p) => (typeof p === 'string' ? uiText(p) : String(p === undefined || p === null ? '' : p))).join('');
}

// Reloads a page's data when its loader exists; a failure only leaves the old view.
function recReload(name) {
  const fn = window[name];
  if (typeof fn !== 'function') return;
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (e) { /* the old view stays */ }
}

function recRefreshShared() {
  if (has('employees.view')) {
    api('/api/employees/list').then((j) => { state.employees = recRows(j.rows); fillEmployeeSelectors(); }).catch(() => {});
  }
  if (has('dashboard.view')) api('/api/branches').then((j) => { state.branches = recRows(j.rows); }).catch(() => {});
  const dash = $('page-dashboard');
  if (dash && dash.classList.contains('active')) recReload('loadDashboard');
}

// A "rows" value that is not a list becomes one; entries that are not objects are dropped.
function recRows(rows) {
  const list = Array.isArray(rows) ? rows : (rows && typeof rows === 'object' ? [rows] : []);
  return list.filter((r) => r && typeof r === 'object' && !Array.isArray(r));
}

/* ---------------- Page ---------------- */

// department: the department the list is narrowed to (null for none).
const emp = { rows: [], shifts: [], devices: [], departments: [], form: null, department: null };

function empSearchNow() {
  emp.department = null;
  return loadEmployees();
}

// Shows the employees of one department: the whole list, narrowed here by the trimmed
// department name.
function empFilterByDepartment(name) {
  emp.department = name === null || name === undefined ? null : String(name).trim();
  if (emp.department !== null && $('empSearch')) $('empSearch').value = '';
  return loadEmployees();
}

function empRoot() {
  const sec = $('page-employees');
  let root = $('empRoot');
  if (!root && sec) {
    // The page's header already shows its title and subtitle: the section's own copies of
    // them would read twice.
    sec.querySelectorAll(':scope > h2, :scope > p.sub').forEach((el) => { el.hidden = true; });
    root = document.createElement('div');
    root.id = 'empRoot';
    root.className = 'rec-root';
    root.innerHTML =
      '<div class="rec-toolbar">' +
      '<input id="empSearch" type="search" placeholder="بحث بالاسم، الكود، رقم جهاز البصمة، الهاتف، الكارت أو الأرشيف..." onkeydown="if(event.key===\'Enter\')empSearchNow()">' +
      '<button type="button" id="empSearchBtn" class="btn" onclick="empSearchNow()">بحث</button>' +
      '<button type="button" id="btnDepartments" class="btn" onclick="openDepartments()">🏢 الأقسام</button>' +
      '<button type="button" id="btnExportExcel" class="btn" onclick="exportEmployeesExcel()">⬇ تصدير Excel</button>' +
      '<button type="button" id="btnImportExcel" class="btn" onclick="chooseEmployeesExcel()">⬆ استيراد Excel</button>' +
      '<input id="empExcelFile" type="file" accept=".xlsx,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" hidden onchange="employeesExcelChosen(this)">' +
      '<button type="button" id="btnBulkSync" class="btn" onclick="openBulkSync()">⇧ رفع الموظفين لأجهزة البصمة</button>' +
      '<button type="button" id="btnAddEmployee" class="btn primary" onclick="openEmployeeForm(0)">+ موظف جديد</button>' +
      '</div>' +
      '<p id="empImportNote" class="rec-note">الاستيراد بيعرض معاينة متفحوصة الأول، وبيضيف أو يحدّث بس ومبيحذفش أي موظف. الرفع لأجهزة البصمة خطوة منفصلة.</p>' +
      '<div id="empFilter" class="rec-filter" hidden><span>القسم: </span><b id="empFilterName" translate="no"></b>' +
      '<button type="button" class="btn small ghost" title="إلغاء الفلتر" onclick="empFilterByDepartment(null)">✕</button></div>' +
      '<div id="empList" class="rec-list"></div>';
    sec.appendChild(root);
  }
  if (root) {
    setShown($('btnDepartments'), has('employees.view'));
    // The export reads with the view right; the import and its note need the right to change.
    setShown($('btnExportExcel'), has('employees.view'));
    setShown($('btnImportExcel'), has('employees.manage'));
    setShown($('empImportNote'), has('employees.manage'));
    setShown($('btnBulkSync'), has('employees.manage'));
    setShown($('btnAddEmployee'), has('employees.manage'));
  }
  return root;
}

async function loadEmployees() {
  if (!empRoot()) return;
  const box = $('empList');
  const q = ($('empSearch').value || '').trim();
  box.innerHTML = '<div class="v62-loading">جارٍ تحميل الموظفين...</div>';
  try {
    let j = await apiTimed('/api/employees/list' + (q ? '?q=' + encodeURIComponent(q) : ''), 'GET', {}, 20000, 'request_timeout');
    emp.rows = recRows(j.rows);
    if (!q) { state.employees = emp.rows; fillEmployeeSelectors(); }
    const dept = emp.department;
    $('empFilter').hidden = dept === null;
    $('empFilterName').textContent = dept === null ? '' : (dept || uiText('بدون قسم'));
    if (dept !== null) {
      emp.rows = emp.rows.filter((r) => String(r.department || '').trim() === dept);
      j = { count: emp.rows.length };
    }
    renderEmployeeList(j);
  } catch (e) {
    if (e && e.name === 'AbortError') return;
    const code = String((e && e.message) || e || '');
    box.innerHTML = '<div class="v62-error"><b>تعذر عرض قائمة الموظفين</b><div class="rec-err"></div>' +
      '<button type="button" class="btn small" onclick="loadEmployees()">إعادة المحاولة</button></div>';
    box.querySelector('.rec-err').textContent = errorLabel(code);
    toast(code, true);
  }
}

const SYNC_BADGES = {
  synced: ['على الجهاز', 'active'],
  failed: ['فشل الرفع', 'inactive'],
  syncing: ['جارٍ الرفع', 'pending']
};

function empSyncBadge(r) {
  const b = SYNC_BADGES[r.device_sync_status] || ['بانتظار الرفع', 'pending'];
  const tip = r.device_sync_status === 'failed' ? ' title="' + esc(r.device_sync_error ? errorLabel(r.device_sync_error) : '') + '"' : '';
  return '<span class="badge ' + b[1] + '"' + tip + '>' + esc(b[0]) + '</span>';
}

function empName(r) { return r.name_ar || r.name_en || r.employee_code || '—'; }

function empAvatar(r) {
  const thumb = String(r.photo_thumb_data || '');
  if (/^data:image\//.test(thumb)) {
    return '<img class="v62-avatar rec-click" src="' + esc(thumb) + '" alt="" onclick="showEmployeePhoto(' + Number(r.id) + ')">';
  }
  const first = String(r.name_ar || r.name_en || r.employee_code || '').trim().charAt(0) || '?';
  return '<span class="v62-avatar" translate="no">' + esc(first) + '</span>';
}

function renderEmployeeList(j) {
  const box = $('empList');
  const rows = emp.rows;
  if (!rows.length) {
    const none = Number(j && j.count) === 0;
    box.innerHTML = '<div class="v62-empty"><b>لا يوجد موظفون</b>' + (none ? '' : '<p>— لم ترجع الخدمة أي سجلات</p>') + '</div>';
    return;
  }
  const manage = has('employees.manage');
  const count = j && j.count !== undefined ? j.count : rows.length;
  const body = rows.map((r) => {
    const actions = manage
      ? '<button type="button" class="btn small" onclick="openEmployeeForm(' + Number(r.id) + ')">تعديل</button>' +
        '<button type="button" class="btn small" onclick="openEmployeeAccount(' + Number(r.id) + ')" title="حساب الموظف" aria-label="حساب الموظف">🔑</button>' +
        '<button type="button" class="btn small danger" onclick="deleteEmployee(' + Number(r.id) + ')" title="حذف" aria-label="حذف">🗑️</button>'
      : '<button type="button" class="btn small" onclick="openEmployeeForm(' + Number(r.id) + ', true)">عرض</button>';
    return '<tr data-id="' + esc(r.id) + '">' +
      '<td class="rec-person"><div>' + empAvatar(r) + '<span><b>' + uiData(empName(r)) + '</b><small>' + uiData(r.job_title || r.phone || '') + '</small></span></div></td>' +
      '<td><b>' + uiData(r.employee_code) + '</b></td>' +
      '<td>' + uiData(r.biometric_user_id) + '</td>' +
      '<td>' + uiData(r.department) + '</td><td>' + uiData(r.branch) + '</td><td>' + uiData(r.card_number) + '</td>' +
      '<td>' + esc(r.fingerprint_count || 0) + '</td>' +
      '<td>' + esc(Number(r.device_privilege) === 3 ? 'مدير الجهاز' : 'مستخدم') + '</td>' +
      '<td>' + uiData(r.shift_name) + '</td>' +
      '<td>' + empSyncBadge(r) + '</td>' +
      '<td>' + (Number(r.is_active) === 0 ? '' : badge('active')) + '</td>' +
      '<td class="rec-actions">' + actions + '</td></tr>';
  }).join('');
  box.innerHTML = '<div class="rec-head"><span>إجمالي الموظفين: </span><b>' + esc(count) + '</b></div>' +
    '<div class="rec-scroll"><table class="v62-table" id="empTable"><thead><tr>' +
    '<th>الموظف</th><th>الكود</th><th>ID البصمة</th><th>القسم</th><th>الفرع</th><th>الكارت</th><th>البصمات</th>' +
    '<th>صلاحية الجهاز</th><th>الشيفت</th><th>مزامنة الجهاز</th><th>الحالة</th><th>إجراء</th>' +
    '</tr></thead><tbody>' + body + '</tbody></table></div>';
}

async function showEmployeePhoto(id) {
  try {
    const j = await api('/api/employees/get?id=' + encodeURIComponent(id));
    const r = j.row || {};
    if (!/^data:image\//.test(String(r.photo_data || ''))) { toast('لا توجد صورة محفوظة لهذا الموظف'); return; }
    showModal('صورة الموظف', '<div class="rec-photo"><img src="' + esc(r.photo_data) + '" alt=""><b>' + uiData(empName(r)) + '</b></div>');
  } catch (e) {
    toast(e.message, true);
  }
}

async function deleteEmployee(id) {
  if (!confirm(uiText('سيتم حذف الموظف وحركاته ورواتبه المرتبطة. متابعة؟'))) return;
  try {
    await api('/api/employees/delete', 'POST', { id });
    toast('تم حذف الموظف');
    loadEmployees();
    recRefreshShared();
  } catch (e) {
    toast(e.message, true);
  }
}

// The portal account of an employee is the invitation dialog of the employee portal.
function openEmployeeAccount(id) {
  const row = emp.rows.find((r) => Number(r.id) === Number(id)) || { id };
  if (typeof window.openEmployeeInvite === 'function') { window.openEmployeeInvite(row); return; }
  toast('not_available', true);
}

/* ---------------- Employee form ---------------- */

const EMP_TABS = [['basic', 'البيانات الأساسية'], ['bio', 'البصمة والكارت'], ['pay', 'الراتب والبنك'], ['photo', 'الصورة والملاحظات']];
// Finger indices 0-4 are the left hand (little finger to thumb), 5-9 the right hand
// (thumb to little finger). The terminal actions name an enrolled finger with these too.
const FINGER_NAMES = ['الخنصر', 'البنصر', 'الوسطى', 'السبابة', 'الإبهام', 'الإبهام', 'السبابة', 'الوسطى', 'البنصر', 'الخنصر'];

function empField(label, inner, required, wide) {
  return '<label class="st-field' + (wide ? ' rec-wide' : '') + '"><span>' + esc(label) + (required ? ' <span class="req">*</span>' : '') + '</span>' + inner + '</label>';
}

function empInput(name, value, extra) {
  return '<input id="ef_' + name + '" name="' + name + '" value="' + esc(value === undefined || value === null ? '' : value) + '"' + (extra || '') + '>';
}

// The departments offered: the active ones. A stored name is selected without regard to
// letter case; one that matches none is kept as an option of its own, so that saving the
// form never blanks it.
function empDepartmentOptions(current) {
  const cur = String(current || '').trim();
  const list = emp.departments.filter((d) => Number(d.is_active) !== 0);
  const match = list.find((d) => String(d.department || '').trim().toLowerCase() === cur.toLowerCase());
  let html = '<option value="">بدون قسم</option>';
  if (cur && !match) html += '<option value="' + esc(cur) + '" selected translate="no">' + esc(cur) + '</option>';
  list.forEach((d) => {
    const sel = match === d ? ' selected' : '';
    html += '<option value="' + esc(d.department) + '"' + sel + ' translate="no">' + esc(d.department) + ' (' + esc(d.total_count || 0) + ')</option>';
  });
  return html;
}

function empDeviceLabel(d) {
  return (d.name || '') + ' — ' + (String(d.branch || '').trim() || uiText('بدون فرع')) + ' — ' + (d.ip || '') + ':' + (d.port || '') +
    (d.online || d.status === 'online' ? ' ✓' : '');
}

// Terminals of the employee's branch first, then by name; the empty first entry means no
// terminal is chosen, so the terminal actions wait for the operator's choice.
function empDeviceOptions(branch, selectedID) {
  const b = String(branch || '').trim();
  const list = emp.devices.slice().sort((x, y) => {
    const bx = String(x.branch || '').trim() === b ? 0 : 1;
    const by = String(y.branch || '').trim() === b ? 0 : 1;
    return bx - by || String(x.name || '').localeCompare(String(y.name || ''));
  });
  return '<option value="">اختر الجهاز</option>' +
    list.map((d) => '<option value="' + esc(d.id) + '"' + (Number(d.id) === Number(selectedID) ? ' selected' : '') + ' translate="no">' +
      esc(empDeviceLabel(d)) + '</option>').join('');
}

// The two hands with the enrolled fingers marked, and the count that the save sends. The
// fingers are buttons: the terminal actions enrol the finger that is clicked.
function empFingerDiagram(indices, count) {
  const on = new Set((indices || []).map(Number).filter((i) => i >= 0 && i <= 9));
  const hand = (from, to, title) => {
    let h = '<div class="rec-hand"><small>' + esc(title) + '</small><div>';
    for (let i = from; i <= to; i++) {
      h += '<button type="button" class="rec-finger' + (on.has(i) ? ' on' : '') + '" data-finger="' + i + '" title="' + esc(FINGER_NAMES[i]) + '">' + (i + 1) + '</button>';
    }
    return h + '</div></div>';
  };
  return '<div class="rec-hands" id="efFingers">' + hand(0, 4, 'اليد اليسرى') + hand(5, 9, 'اليد اليمنى') + '</div>' +
    '<input type="hidden" id="ef_fingerprint_count" name="fingerprint_count" value="' + esc(count) + '">' +
    '<div class="rec-finger-count" id="efFingerTotal"><b id="efFingerCount">' + esc(count) + '</b> / 10</div>';
}

async function openEmployeeForm(id, readOnly) {
  id = Number(id) || 0;
  const manage = has('employees.manage');
  const ro = !!readOnly || !manage;
  const get = (p) => api(p).catch(() => null);
  // The shifts and terminals are read only by a user who may see them.
  const [shifts, devices, departments, got] = await Promise.all([
    has('shifts.view') ? get('/api/shifts/list') : null, has('devices.view') ? get('/api/devices/list') : null, get('/api/departments/list'),
    id ? get('/api/employees/get?id=' + encodeURIComponent(id)) : Promise.resolve(null)
  ]);
  emp.shifts = recRows(shifts && shifts.rows);
  emp.devices = recRows(devices && devices.rows);
  emp.departments = recRows(departments && departments.rows);
  const listed = emp.rows.find((r) => Number(r.id) === id) || state.employees.find((r) => Number(r.id) === id);
  const r = (got && got.row) || listed || {};
  const hasFingerState = !!(got && got.row && Array.isArray(got.row.finger_indices));
  const fingers = hasFingerState ? got.row.finger_indices : [];
  // The branch's terminal, else the first one, for an existing employee with a terminal id.
  let deviceID = 0;
  if (id && String(r.biometric_user_id || '').trim() && emp.devices.length) {
    const own = emp.devices.find((d) => String(d.branch || '').trim() === String(r.branch || '').trim());
    deviceID = (own || emp.devices[0]).id;
  }
  // Without the employee's finger state (a new employee, or a failed read of the record)
  // the stored count stays until a terminal action redraws the hands.
  const fingerCount = hasFingerState || !id ? new Set(fingers.map(Number).filter((i) => i >= 0 && i <= 9)).size : (Number(r.fingerprint_count) || 0);
  emp.form = { id, ro, row: r, deviceID, photo: r.photo_data || '', thumb: r.photo_thumb_data || '' };

  const title = ro ? 'ملف الموظف' : (id ? 'تعديل بيانات الموظف' : 'إضافة موظف جديد');
  const active = Number(r.is_active === undefined ? 1 : r.is_active) !== 0;
  const shiftOpts = '<option value="">بدون شيفت</option>' + emp.shifts.map((s) =>
    '<option value="' + esc(s.id) + '"' + (Number(s.id) === Number(r.shift_id) ? ' selected' : '') + ' translate="no">' + esc(s.name) + '</option>').join('');
  const tabs = '<div class="v62-tabs" id="efTabs">' + EMP_TABS.map((t, i) =>
    '<button type="button" class="v62-tab' + (i === 0 ? ' active' : '') + '" data-key="' + t[0] + '" onclick="empTab(this.dataset.key)">' + esc(t[1]) + '</button>').join('') + '</div>';
  const basic = '<div class="st-grid rec-tab" data-tab="basic">' +
    empField('كود الموظف', empInput('employee_code', r.employee_code), true) +
    empField('رقم الموظف على جهاز البصمة', empInput('biometric_user_id', r.biometric_user_id, ' inputmode="numeric"')) +
    empField('الاسم بالعربي', empInput('name_ar', r.name_ar), true) +
    empField('الاسم بالإنجليزي', empInput('name_en', r.name_en)) +
    empField('المسمى الوظيفي', empInput('job_title', r.job_title)) +
    empField('القسم', '<select id="ef_department" name="department">' + empDepartmentOptions(r.department) + '</select>') +
    empField('الفرع', empBranchInput(r.branch)) +
    empField('الهاتف', empInput('phone', r.phone)) +
    empField('الجنسية (اختياري)', empInput('nationality', r.nationality)) +
    empField('تاريخ التعيين', empInput('hire_date', r.hire_date, ' type="date"')) +
    empField('الشيفت', '<select id="ef_shift_id" name="shift_id">' + shiftOpts + '</select>') +
    empField('الحالة', '<select id="ef_is_active" name="is_active"><option value="1"' + (active ? ' selected' : '') + '>نشط</option><option value="0"' + (active ? '' : ' selected') + '>موقوف</option></select>') +
    '</div>';
  const priv = Number(r.device_privilege) === 3;
  const bio = '<div class="rec-tab" data-tab="bio" hidden><div class="st-grid">' +
    empField('جهاز البصمة', '<select id="ef_device">' + empDeviceOptions(r.branch, deviceID) + '</select>') +
    empField('صلاحية الموظف على الجهاز', '<select id="ef_device_privilege" name="device_privilege"><option value="0"' + (priv ? '' : ' selected') + '>مستخدم عادي</option><option value="3"' + (priv ? ' selected' : '') + '>Administrator على الجهاز</option></select>') +
    '</div>' + empFingerDiagram(fingers, fingerCount) +
    '<div class="st-grid">' + empField('رقم الكارت / RFID', empInput('card_number', r.card_number) + '<span id="empCardActions" class="rec-inline"></span>') + '</div>' +
    // The terminal actions of this tab (reading the employee's state, enrolling a finger,
    // capturing and clearing the card) are drawn into these places by employee_biometrics.js.
    '<div id="empTerminalActions" class="rec-terminal-actions"></div></div>';
  const pay = '<div class="st-grid rec-tab" data-tab="pay" hidden>' +
    empField('الراتب الأساسي', empInput('base_salary', r.base_salary, ' type="number" step="0.01" min="0"') + '<small class="st-hint">الراتب الشهري قبل الخصومات والبدلات</small>') +
    empField('طريقة الدفع (اختياري)', empInput('payment_method', r.payment_method)) +
    empField('البنك (اختياري)', empInput('bank_name', r.bank_name)) +
    empField('IBAN / رقم الحساب (اختياري)', empInput('iban', r.iban)) +
    empField('رقم المحفظة (اختياري)', empInput('wallet_number', r.wallet_number)) +
    empField('رقم الأرشيف (اختياري)', empInput('archive_number', r.archive_number)) +
    '</div>';
  const photo = '<div class="st-grid rec-tab" data-tab="photo" hidden>' +
    empField('صورة الموظف', '<div class="rec-photo-pick"><img id="efPhoto" alt=""' + (/^data:image\//.test(emp.form.photo) ? ' src="' + esc(emp.form.photo) + '"' : ' hidden') + '>' +
      '<input id="efPhotoFile" type="file" accept="image/*" onchange="empPhotoChosen(this)"></div>') +
    empField('ملاحظات', '<textarea id="ef_notes" name="notes" rows="4">' + esc(r.notes || '') + '</textarea>', false, true) +
    '</div>';
  const buttons = '<div class="modal-actions">' +
    '<button type="button" class="btn ghost" onclick="closeModal()">إغلاق</button>' +
    (ro ? '' : '<button type="button" class="btn" id="efSave" onclick="saveEmployeeForm(false)">حفظ فقط</button>' +
      '<button type="button" class="btn primary" id="efSaveSync" onclick="saveEmployeeForm(true)">حفظ ورفع للماكينة</button>') +
    '</div>';
  showModal(title, '<form id="empForm" class="rec-form' + (ro ? ' readonly' : '') + '" onsubmit="return false" autocomplete="off">' + tabs + basic + bio + pay + photo + '</form>' + buttons);
  $('modal').classList.add('wide');
  if (ro) $('empForm').querySelectorAll('input, select, textarea').forEach((el) => { el.disabled = true; });
  if (typeof window.empBioMount === 'function') window.empBioMount($('empForm').querySelector('.rec-tab[data-tab="bio"]'), r, { readOnly: ro });
}

function empTab(key) {
  document.querySelectorAll('#efTabs .v62-tab').forEach((b) => b.classList.toggle('active', b.dataset.key === key));
  document.querySelectorAll('#empForm .rec-tab').forEach((t) => { t.hidden = t.dataset.tab !== key; });
  // The terminal actions decide whether this showing reads the employee from the terminal.
  if (key === 'bio' && typeof window.empBioTabOpened === 'function') window.empBioTabOpened();
}

// The branch field. A scoped account's employees stay in its branch (the service refuses
// another), so for it the field holds that branch and cannot be changed.
function empBranchInput(branch) {
  const scope = userBranchScope();
  if (!scope) return empInput('branch', branch, ' oninput="empBranchTyped(this.value)"');
  const own = String(branch || '').trim() || userBranchName();
  return empInput('branch', own, ' readonly translate="no"');
}

// Typing a branch selects the first terminal of that branch.
function empBranchTyped(text) {
  const b = String(text || '').trim();
  const d = emp.devices.find((x) => String(x.branch || '').trim() === b);
  if (d && $('ef_device')) $('ef_device').value = String(d.id);
}

async function empPhotoChosen(input) {
  const file = input.files && input.files[0];
  if (!file || !emp.form) return;
  try {
    emp.form.photo = await readImageData(file, 650, 650, 0.82);
    emp.form.thumb = await readImageData(file, 96, 96, 0.76);
    const img = $('efPhoto');
    img.src = emp.form.photo;
    img.hidden = false;
  } catch (e) {
    toast(e.message, true);
  }
}

function empFormData() {
  const f = emp.form;
  const v = (name) => { const el = $('ef_' + name); return el ? el.value : ''; };
  const data = { id: f.id || 0 };
  ['employee_code', 'biometric_user_id', 'name_ar', 'name_en', 'job_title', 'department', 'branch', 'phone', 'nationality',
    'hire_date', 'shift_id', 'is_active', 'device_privilege', 'fingerprint_count', 'card_number', 'base_salary',
    'payment_method', 'bank_name', 'iban', 'wallet_number', 'archive_number', 'notes'].forEach((k) => { data[k] = v(k); });
  data.photo_data = f.photo || '';
  data.photo_thumb_data = f.thumb || '';
  return data;
}

async function saveEmployeeForm(upload) {
  const f = emp.form;
  if (!f || f.ro) return;
  const buttons = [$('efSave'), $('efSaveSync')];
  buttons.forEach((b) => { if (b) b.disabled = true; });
  let saved = null;
  try {
    saved = await api('/api/employees/save', 'POST', empFormData());
  } catch (e) {
    buttons.forEach((b) => { if (b) b.disabled = false; });
    // Only the photo makes the form longer than the service reads.
    toast(e.message === 'payload_too_large' ? 'الملف أكبر من المسموح. اختار صورة أصغر.' : e.message, true);
    return;
  }
  f.id = Number(saved.id) || f.id;
  const id = f.id;
  loadEmployees();
  recRefreshShared();
  closeModal();
  toast('تم حفظ الموظف داخل MIVAK');
  if (!upload) return;
  toast('تم الحفظ ✓ — جاري رفع الموظف للماكينة في الخلفية');
  // In the background, without the busy overlay: the page stays usable.
  rawApi('/api/employees/sync', 'POST', { id }).then((r) => {
    if (r && r.j && r.j.ok === true) toast('تم رفع الموظف للماكينة والتأكد منه');
    else toast('اتحفظ الموظف، بس الماكينة مردتش دلوقتي. هنحاول تاني مع المزامنة الجاية', true);
    loadEmployees();
  }).catch(() => {
    toast('اتحفظ الموظف، والماكينة غير متصلة حاليًا. هيترفع أول ما تتصل', true);
  });
}

/* ---------------- Bulk upload to the terminals ---------------- */

const bulk = { rows: [], departments: [] };

async function openBulkSync() {
  try {
    const [list, summary] = await Promise.all([api('/api/employees/list'), api('/api/departments/summary')]);
    bulk.rows = recRows(list.rows);
    bulk.departments = recRows(summary.rows).filter((d) => d.department !== 'بدون قسم');
  } catch (e) {
    toast(e.message, true);
    return;
  }
  const opts = '<option value="">كل الأقسام</option>' + bulk.departments.map((d) => '<option value="' + esc(d.department) + '" translate="no">' + esc(d.department) + '</option>').join('');
  showModal('رفع الموظفين لأجهزة البصمة',
    '<div class="filters"><label>القسم <select id="bsDept" onchange="renderBulkList()">' + opts + '</select></label>' +
    '<label>الفرع ' + bulkBranchInput() + '</label></div>' +
    '<label class="rec-check"><input type="checkbox" id="bsAll" checked onchange="bulkToggleAll(this.checked)"> <span>تحديد الكل</span></label>' +
    '<div id="bsList" class="rec-pick"></div>' +
    '<div class="modal-actions"><button type="button" class="btn ghost" onclick="closeModal()">إغلاق</button>' +
    '<button type="button" class="btn primary" onclick="runBulkSync()">رفع المحدد للماكينة</button></div>');
  renderBulkList();
}

// A scoped account's list is its branch's; its branch filter says so and stays.
function bulkBranchInput() {
  if (!userBranchScope()) return '<input id="bsBranch" placeholder="اختياري" oninput="renderBulkList()">';
  return '<input id="bsBranch" readonly translate="no" value="' + esc(userBranchName()) + '">';
}

function renderBulkList() {
  const dept = $('bsDept').value;
  // The rows a scoped account gets are all of its branch, however each spells it.
  const branch = userBranchScope() ? '' : ($('bsBranch').value || '').trim();
  const shown = bulk.rows.filter((r) => (!dept || r.department === dept) && (!branch || String(r.branch || '') === branch));
  $('bsList').innerHTML = shown.map((r) =>
    '<label class="rec-check"><input type="checkbox" checked value="' + esc(r.id) + '"> <span><b>' + uiData(r.employee_code) + ' — ' + uiData(r.name_ar || r.name_en || '') + '</b>' +
    '<small>' + uiData(r.department || uiText('بدون قسم')) + ' • ' + uiData(r.branch || uiText('بدون فرع')) + '</small></span></label>').join('');
  $('bsAll').checked = true;
}

function bulkToggleAll(on) {
  document.querySelectorAll('#bsList input[type=checkbox]').forEach((c) => { c.checked = on; });
}

async function runBulkSync() {
  const ids = Array.from(document.querySelectorAll('#bsList input[type=checkbox]:checked')).map((c) => c.value);
  if (!ids.length) { toast('اختر موظفًا واحدًا على الأقل', true); return; }
  toast(uiJoin('جارٍ رفع ', ids.length, ' موظف للماكينة...'));
  try {
    const j = await apiTimed('/api/employees/sync-bulk', 'POST', { employee_ids: ids.join(',') }, 600000);
    toast(uiJoin('تم الرفع: ', Number(j.synced) || 0, ' ناجح • ', Number(j.failed) || 0, ' فشل'));
    closeModal();
    loadEmployees();
    recReload('loadDevices');
  } catch (e) {
    toast(e.message, true);
    loadEmployees();
  }
}
