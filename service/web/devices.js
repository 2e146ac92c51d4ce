// Terminal screens: the add/edit dialog with its compulsory connection test, the actions of
// a terminal card (sync, pull punches, pull users, set the clock, edit, delete), the network
// search, the sync of all terminals and the quiet live refresh. The cards themselves are
// drawn by the branches hub (branches.js), which calls these functions.
//
// Texts that come from a terminal (product, serial, firmware, names) go in through esc(), and
// data shown beside interface texts through uiData(); a notice with numbers or names is put
// together from translated pieces (uiJoin).

const DEV_PULL_LIMIT = 210000;
const DEV_BUSY_PUNCHES = 'في عملية جهاز شغالة حاليًا. انتظر ثوانٍ وحاول مرة أخرى.';
const DEV_BUSY_USERS = 'في عملية جهاز شغالة حاليًا. انتظر انتهاءها ثم أعد المحاولة.';

// The codes of a terminal that could not be reached or did not answer, as opposed to a
// refused request (a field missing or invalid, an id taken): only those read as a failed
// connection.
const DEV_CONNECTION_CODES = ['connect_failed', 'SDK_CONNECT_FAILED', 'ZK_SDK_TIMEOUT', 'ZK_SDK_NO_RESPONSE', 'ZK_SDK_NO_VALID_RESPONSE',
  'ZK_INVALID_RESPONSE', 'timeout', 'request_timeout', 'device_pretest_timeout', 'device_requires_comm_key'];

function devConnectionFailed(code) {
  const c = String(code || '');
  return DEV_CONNECTION_CODES.includes(c) || /Failed to fetch|NetworkError/i.test(c);
}

function devFind(id) { return (state.devices || []).find((d) => Number(d.id) === Number(id)) || null; }
function devVal(id) { const el = $(id); return el ? String(el.value || '') : ''; }

// Reloads what shows terminals: the branch pages (list or the open branch with its tab).
async function devReload() {
  if (typeof loadDevices === 'function' && $('page-devices')) {
    try { await loadDevices(); } catch (e) { /* the page shows its own error */ }
    return;
  }
  try { state.devices = (await api('/api/devices/list')).rows || []; } catch (e) { /* kept as it was */ }
}

function devPageOpen(key) {
  const sec = $('page-' + key);
  return !!(sec && sec.classList.contains('active'));
}

// The other pages that show terminal data, each reloaded when it is the open one.
async function devReloadOthers(opts) {
  const o = opts || {};
  if (o.selectors && typeof fillEmployeeSelectors === 'function') fillEmployeeSelectors();
  if (o.filter && typeof dashFillBranches === 'function') { try { await dashFillBranches(); } catch (e) { /* optional */ } }
  if (o.attendance && devPageOpen('attendance') && typeof window.loadAttendance === 'function') {
    try { await window.loadAttendance(); } catch (e) { /* optional */ }
  }
  if (o.employees && devPageOpen('employees') && typeof window.loadEmployees === 'function') {
    try { await window.loadEmployees(); } catch (e) { /* optional */ }
  }
  if (o.dashboard && devPageOpen('dashboard') && typeof window.loadDashboard === 'function') {
    try { await window.loadDashboard(); } catch (e) { /* optional */ }
  }
}

function devField(label, id, value, extra) {
  return '<label><span>' + esc(label) + '</span><input id="' + id + '" value="' + esc(value) + '"' + (extra || '') + '></label>';
}

/* ---------------- Add or edit dialog ---------------- */

function deviceModal(id, presetIP) {
  const d = id ? devFind(id) || {} : {};
  const editing = !!(id && d.id);
  const ip = d.ip || presetIP || '192.168.1.201';
  const html = '<div class="form-grid" id="devForm" data-id="' + esc(editing ? d.id : 0) + '">' +
    devField('اسم الجهاز', 'devName', d.name || uiText('جهاز بصمة', undefined, 'new_terminal')) +
    devField('عنوان IP', 'devIP', ip, ' dir="ltr" oninput="invalidateDeviceTest()"') +
    devField('المنفذ', 'devPort', d.port || 4370, ' dir="ltr" inputmode="numeric" oninput="invalidateDeviceTest()"') +
    devField('مفتاح الاتصال', 'devKey', d.communication_key || '', ' dir="ltr" inputmode="numeric" oninput="invalidateDeviceTest()"') +
    devField('الموديل', 'devModel', d.model || '', ' readonly') +
    devField('الرقم التسلسلي', 'devSerial', d.serial_number || '', ' readonly dir="ltr" placeholder="' +
      esc('يتقري من الجهاز بعد الاختبار') + '"') +
    // A scoped account's terminals stay in its branch.
    (userBranchScope() ? devField('الفرع', 'devBranch', d.branch || userBranchName(), ' readonly translate="no"')
      : devField('الفرع', 'devBranch', d.branch || '')) +
    devField('ملاحظات', 'devNotes', d.notes || '') +
    '<input type="hidden" id="devTransport" value="' + esc(d.transport || '') + '">' +
    '<input type="hidden" id="devMachine" value="' + esc(d.machine_no || 1) + '">' +
    '<input type="hidden" id="devFirmware" value="' + esc(d.firmware_version || '') + '">' +
    '<input type="hidden" id="devPlatform" value="' + esc(d.platform_name || '') + '">' +
    '</div><p class="v62-note" id="devTestStatus"></p>' +
    '<div class="row"><button type="button" class="btn" id="devTestBtn" onclick="pretestDevice(' + Number(editing ? d.id : 0) + ')">' +
    esc('اختبار الاتصال وسحب السريال') + '</button>' +
    '<button type="button" class="btn primary" id="devSaveBtn" disabled onclick="saveDevice(' + Number(editing ? d.id : 0) + ')">' +
    esc('حفظ الجهاز') + '</button></div>';
  showModal(editing ? 'تعديل جهاز' : 'إضافة جهاز بصمة', html);
  $('devTestStatus').textContent = editing && d.serial_number ?
    'لم يتم اختبار الاتصال بعد. الاختبار هيتأكد إن نفس الجهاز على العنوان ده وبعدها يفتح الحفظ.' : 'لم يتم اختبار الاتصال بعد.';
}

function devSetTested(on) {
  const save = $('devSaveBtn');
  if (!save) return;
  save.disabled = !on;
  save.dataset.tested = on ? '1' : '';
}

function invalidateDeviceTest() {
  if (!$('devSaveBtn')) return;
  devSetTested(false);
  $('devTestStatus').textContent = 'تم تغيير بيانات الاتصال — أعد الاختبار قبل الحفظ.';
}

async function pretestDevice(id) {
  const btn = $('devTestBtn');
  const status = $('devTestStatus');
  const label = btn.textContent;
  state.hardwareBusy = true;
  btn.disabled = true;
  btn.textContent = 'جارٍ استلام التحكم والاتصال...';
  devSetTested(false);
  const restore = () => { btn.disabled = false; btn.textContent = label; state.hardwareBusy = false; };
  const ip = devVal('devIP').trim();
  if (!ip) {
    restore();
    toast('اكتب IP الجهاز أولًا', true);
    return;
  }
  status.textContent = 'جارٍ الاتصال بالجهاز وسحب بياناته...';
  try {
    const j = await apiTimed('/api/devices/pretest', 'POST', {
      id: Number(id) || 0, ip, port: devVal('devPort').trim() || '4370', communication_key: devVal('devKey')
    }, 25000, 'device_pretest_timeout');
    $('devSerial').value = j.serial_number || '';
    $('devModel').value = j.model || 'ZKTeco';
    $('devFirmware').value = j.firmware || '';
    $('devPlatform').value = j.platform || '';
    $('devTransport').value = j.transport || 'ZKTeco SDK Direct / Legacy Engine';
    $('devMachine').value = j.machine_no || 1;
    if (j.communication_key !== undefined && j.communication_key !== null && String(j.communication_key) !== '') {
      $('devKey').value = String(j.communication_key);
    }
    if (j.duplicate && Number(j.existing_id) !== Number(id)) {
      status.textContent = uiJoin('الجهاز بيرد لكنه متسجل بالفعل (Serial:', ' ', String(j.serial_number || ''), ' ', '— سجل رقم', ' ', Number(j.existing_id), ').');
      toast('الجهاز موجود بالفعل — لن يتم تكراره', true);
      return;
    }
    devSetTested(true);
    status.textContent = (j.model || 'ZKTeco') + ' • Serial: ' + (j.serial_number || '') + ' • ' + (j.transport || '');
    toast('تم استلام التحكم والاتصال بالماكينة وسحب السريال بنجاح');
  } catch (e) {
    status.textContent = devConnectionFailed(e.message) ? uiText('فشل الاتصال الحقيقي.') + ' ' + errorLabel(e.message) : errorLabel(e.message);
    toast(errorLabel(e.message), true);
  } finally {
    restore();
  }
}

async function saveDevice(id) {
  const save = $('devSaveBtn');
  if (!save || save.dataset.tested !== '1') {
    toast('اختبر الجهاز واسحب Serial Number أولًا', true);
    return;
  }
  try {
    const j = await api('/api/devices/save', 'POST', {
      id: Number(id) || 0, tested: 1, name: devVal('devName'), ip: devVal('devIP'), port: devVal('devPort'),
      model: devVal('devModel'), serial_number: devVal('devSerial'), firmware_version: devVal('devFirmware'),
      platform_name: devVal('devPlatform'), transport: devVal('devTransport'), machine_no: devVal('devMachine'),
      communication_key: devVal('devKey'), branch: devVal('devBranch'), notes: devVal('devNotes')
    });
    closeModal();
    toast(uiJoin('تم حفظ الجهاز — Serial:', ' ', String(j.serial_number || '')));
    await devReload();
    await devReloadOthers({ filter: true, dashboard: true });
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

async function deleteDevice(id) {
  if (!confirm(uiText('حذف الجهاز من MIVAK؟ لن يتم مسح أي بيانات من ماكينة البصمة نفسها.'))) return;
  try {
    await api('/api/devices/delete', 'POST', { id });
    toast('تم حذف الجهاز من MIVAK');
    await devReload();
    await devReloadOthers({ filter: true, dashboard: true });
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

/* ---------------- Actions of a terminal card ---------------- */

async function syncDevice(id) {
  state.hardwareBusy = true;
  toast('جارٍ سحب أحدث حركات الحضور...');
  try {
    const j = await apiTimed('/api/devices/sync', 'POST', { id, mode: 'logs' }, DEV_PULL_LIMIT, 'request_timeout');
    if (!j || j.ok !== true) throw new Error((j && j.error) || 'connect_failed');
    toast(uiJoin('تم سحب', ' ', Number(j.new_movements || 0), ' ', 'حركة جديدة'));
    await devReload();
    await devReloadOthers({ selectors: true, filter: true, attendance: true, dashboard: true });
  } catch (e) {
    toast(errorLabel(e.message), true);
  } finally {
    state.hardwareBusy = false;
  }
}

async function pullDeviceAttendance(id) {
  if (state.hardwareBusy) { toast(DEV_BUSY_PUNCHES, true); return; }
  state.hardwareBusy = true;
  toast('جارٍ سحب الحركات من الجهاز...');
  try {
    const j = await apiTimed('/api/devices/sync', 'POST', { id, mode: 'logs' }, DEV_PULL_LIMIT, 'attendance_pull_timeout');
    if (!j || j.ok !== true) throw new Error((j && j.error) || 'connect_failed');
    toast(uiJoin('تم سحب', ' ', Number(j.new_movements || 0), ' ', 'حركة جديدة', ' • ', 'إجمالي المسجل:', ' ', Number(j.attendance_local_total || 0)));
    await devReload();
    await devReloadOthers({ attendance: true, dashboard: true });
  } catch (e) {
    toast(errorLabel(e.message), true);
  } finally {
    state.hardwareBusy = false;
  }
}

async function pullDeviceEmployees(id) {
  if (state.hardwareBusy) { toast(DEV_BUSY_USERS, true); return; }
  state.hardwareBusy = true;
  toast('جارٍ سحب الموظفين والكروت والبصمات من الجهاز...');
  try {
    const j = await apiTimed('/api/devices/pull-users', 'POST', { id }, DEV_PULL_LIMIT, 'ZK_USER_PULL_TIMEOUT');
    const secs = Math.round((Number(j.duration_ms) || 0) / 100) / 10;
    // A branch manager's pull leaves the employees of other branches as they were: it says how many.
    const outside = Number(j.outside_scope || 0);
    toast(uiJoin('جديد:', ' ', Number(j.added || 0), ' • ', 'تحديث:', ' ', Number(j.updated || 0), ' • ', 'كروت:', ' ', Number(j.cards || 0),
      ...(outside > 0 ? [' • ', 'خارج فرعك:', ' ', outside] : []), ' • ', secs, ' ', 'ثانية'));
    await devReload();
    await devReloadOthers({ selectors: true, filter: true, dashboard: true, employees: true });
  } catch (e) {
    toast(errorLabel(e.message), true);
  } finally {
    state.hardwareBusy = false;
  }
}

async function syncDeviceTime(id) {
  toast('جارٍ ضبط تاريخ ووقت الجهاز على وقت الكمبيوتر...');
  try {
    await api('/api/devices/sync-time', 'POST', { id });
    toast('تمت مزامنة تاريخ ووقت الجهاز');
    await devReload();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

/* ---------------- Network search ---------------- */

function devFoundEntry(r) {
  const name = r.device_name || 'ZKTeco';
  const stateText = r.sdk_ok ? 'تم التحقق من الجهاز فعليًا' : (r.saved && r.ping_ok ? 'الجهاز المحفوظ ظاهر على الشبكة' : 'غير متصل');
  const detail = r.sdk_ok ?
    esc(r.transport || '') + ' • ' + esc(uiCount(r.users || 0, 'موظف')) + ' • ' + esc(uiCount(r.records || 0, 'حركة')) + ' • ' +
      esc(uiCount(r.fingers || 0, 'بصمة')) + ' • ' + esc(uiCount(r.cards || 0, 'كارت')) :
    (r.saved ? 'Ping: ' + (r.ping_ok ? 'OK' : 'No') : '');
  const extra = (r.serial ? '<small dir="ltr">Serial: ' + esc(r.serial) + '</small> ' : '') +
    (r.branch ? '<small>' + uiData(r.branch) + '</small>' : '');
  const ipText = String(r.ip || '') + ':' + String(r.port || '');
  const actions = r.saved ?
    '<button type="button" class="btn" onclick="deviceModal(' + Number(r.saved_id) + ')">' + esc('فتح/تعديل') + '</button>' +
      '<button type="button" class="btn" onclick="testDevice(' + Number(r.saved_id) + ')">' + esc('اختبار SDK') + '</button>' :
    '<button type="button" class="btn" data-ip="' + esc(r.ip) + '" onclick="deviceModal(0, this.dataset.ip)">' + esc('إضافة واختبار') + '</button>';
  return '<div class="v62-card dev-found"><b>' + uiData(name) + '</b> <small dir="ltr">' + esc(ipText) + '</small>' +
    '<div>' + esc(stateText) + '</div><small>' + detail + '</small><div>' + extra + '</div><div class="row">' + actions + '</div></div>';
}

async function discoverDevices() {
  const first = (state.devices || [])[0];
  const where = first ? '<span>' + esc('أول جهاز محفوظ على العنوان') + '</span> ' + uiData(first.ip) : '<span>' + esc('هيتم فحص الشبكة الحالية.') + '</span>';
  showModal('البحث عن أجهزة البصمة',
    '<p class="v62-note"><span>' + esc('بيتم فحص كروت الشبكة الفعلية الشغالة بس، والجهاز مش بيظهر غير بعد ما يرد فعليًا برقمه التسلسلي.') +
    '</span> ' + where + '</p><div id="devFound">' + esc('جارٍ البحث في الشبكة...') + '</div>');
  const out = () => $('devFound');
  try {
    const j = await apiTimed('/api/devices/discover?port=4370', 'GET', {}, 70000, 'device_discovery_timeout');
    if (!out()) return;
    const rows = j.rows || [];
    if (!rows.length) {
      out().innerHTML = '<p>' + esc('لا توجد عناوين حية في الشبكات المفحوصة.') + '</p><p dir="ltr">' +
        esc((j.prefixes || []).join(', ')) + '</p>';
      return;
    }
    const saved = rows.filter((r) => r.saved);
    const found = rows.filter((r) => !r.saved);
    out().innerHTML = (saved.length ? '<h4>' + esc('الأجهزة المحفوظة') + '</h4>' + saved.map(devFoundEntry).join('') : '') +
      (found.length ? '<h4>' + esc('أجهزة حضور تم التحقق منها') + '</h4>' + found.map(devFoundEntry).join('') : '');
  } catch (e) {
    if (out()) out().innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
  }
}

async function testDevice(id) {
  toast('جارٍ اختبار الاتصال بالجهاز...');
  try {
    const j = await api('/api/devices/test', 'POST', { id });
    if (j.ok === true) toast(uiJoin('الجهاز متصل عبر', ' ', String(j.transport || 'ZKTeco')));
    else toast(errorLabel(j.error || 'connect_failed'), true);
    await devReload();
    await devReloadOthers({ dashboard: true });
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

/* ---------------- Sync of all terminals and the live refresh ---------------- */

async function syncAllNow(mode, silent) {
  const m = mode === 'full' ? 'full' : 'logs';
  if (state.syncBusy || state.hardwareBusy || !state.token || !has('devices.view')) return;
  state.syncBusy = true;
  state.hardwareBusy = true;
  if (!silent) toast(m === 'full' ? 'جارٍ مزامنة كل بيانات الأجهزة...' : 'جارٍ سحب أحدث الحركات من كل الأجهزة...');
  try {
    const j = await api('/api/devices/sync-all', 'POST', { mode: m });
    const rows = j.rows || [];
    const ok = rows.filter((r) => r.ok === true).length;
    const failed = rows.length - ok;
    toast(uiJoin('انتهت المزامنة:', ' ', ok, ' ', 'جهاز متصل', ...(failed ? [' • ', failed, ' ', 'فشل'] : [])), failed > 0);
    await devReloadOthers({ selectors: true, filter: true });
    if (devPageOpen('devices')) await devReload();
    await devReloadOthers({ attendance: true, employees: true, dashboard: true });
  } catch (e) {
    toast(errorLabel(e.message), true);
  } finally {
    state.syncBusy = false;
    state.hardwareBusy = false;
  }
}

// The quiet live call: nothing in remote mode or while the page is hidden. The shell's
// timer (every 5 s, 30 s remotely) calls it; the dashboard wraps it to reload itself.
async function refreshDeviceLive() {
  if (IS_REMOTE || document.hidden) return null;
  busy.quiet++;
  try {
    return await rawApi('/api/devices/live', 'GET');
  } finally {
    busy.quiet--;
  }
}

function startLiveSyncTimers() { startLiveRefresh(); }
function clearDeviceTimers() { stopLiveTimers(); }

window.refreshLiveDevices = refreshDeviceLive;
