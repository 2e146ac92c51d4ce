// The shifts page of the version-6.2 layer: shift cards with a 24-hour time line, the
// shift dialog with ready-made templates, and the board that distributes employees over
// the shifts.

const SH_DAYS = ['الأحد', 'الاثنين', 'الثلاثاء', 'الأربعاء', 'الخميس', 'الجمعة', 'السبت'];
const SH_TEMPLATES = [
  { key: 'morning', name: 'صباحي', start_time: '09:00', end_time: '17:00', work_days: '0,1,2,3,4,6', grace_minutes: 15, break_minutes: 60, overtime_after_minutes: 30 },
  { key: 'evening', name: 'مسائي', start_time: '15:00', end_time: '23:00', work_days: '0,1,2,3,4,6', grace_minutes: 15, break_minutes: 30, overtime_after_minutes: 30 },
  { key: 'night', name: 'ليلي', start_time: '22:00', end_time: '06:00', work_days: '0,1,2,3,4,6', grace_minutes: 15, break_minutes: 30, overtime_after_minutes: 30 },
  { key: 'flex', name: 'مرن', start_time: '08:00', end_time: '18:00', work_days: '0,1,2,3,4', grace_minutes: 120, break_minutes: 60, overtime_after_minutes: 60 },
  { key: 'ramadan', name: 'رمضان', start_time: '10:00', end_time: '15:00', work_days: '0,1,2,3,4,6', grace_minutes: 15, break_minutes: 0, overtime_after_minutes: 30 }
];

const sh = { shifts: [], employees: [], focus: 0 };

// "hh:mm" as minutes: the first digits, a colon and digits; 0 when there are none.
function shMinutes(t) {
  const m = /(\d+):(\d+)/.exec(String(t || ''));
  return m ? Number(m[1]) * 60 + Number(m[2]) : 0;
}

function shCrosses(s) { return shMinutes(s.end_time) <= shMinutes(s.start_time); }

function shDailyMinutes(s) {
  let span = shMinutes(s.end_time) - shMinutes(s.start_time);
  if (span <= 0) span += 1440;
  return span - (Number(s.break_minutes) || 0);
}

// The hour and minute letters of a duration in the interface language.
const SH_UNITS = { ar: ['س', 'د'], en: ['h', 'min'], de: ['Std.', 'Min.'], fr: ['h', 'min'] };
function shUnits() { return SH_UNITS[state.lang] || SH_UNITS.ar; }

// 8 hours 30 minutes as "8س 30د"; a zero part is left out; "—" for 0.
function shDuration(minutes) {
  const n = Math.round(Number(minutes) || 0);
  if (n <= 0) return '—';
  const h = Math.floor(n / 60);
  const m = n % 60;
  const u = shUnits();
  return [h ? h + u[0] : '', m ? m + u[1] : ''].filter(Boolean).join(' ');
}

function shDaysText(days) {
  const set = new Set(String(days || '').split(',').map((x) => x.trim()).filter((x) => x !== ''));
  const names = SH_DAYS.filter((d, i) => set.has(String(i)));
  return names.length ? names.map((n) => uiText(n)).join(uiListSep()) : '—';
}

// The working span on a 24-hour bar: one segment, or two across midnight.
function shBar(s) {
  const a = shMinutes(s.start_time) / 14.4;
  const b = shMinutes(s.end_time) / 14.4;
  const seg = (from, to) => '<i class="sh-seg" style="inset-inline-start:' + from.toFixed(2) + '%;width:' + Math.max(0, to - from).toFixed(2) + '%"></i>';
  const segs = shCrosses(s) ? seg(a, 100) + seg(0, b) : seg(a, b);
  return '<div class="sh-bar">' + segs + '<span class="sh-ticks"><b>0</b><b>6</b><b>12</b><b>18</b><b>24</b></span></div>';
}

// The arrow from the start to the end in the page's reading direction.
function shArrow() { return window.MIVAK_I18N && MIVAK_I18N.dir() === 'ltr' ? '→' : '←'; }

function shCount(id) { return sh.employees.filter((e) => Number(e.shift_id) === Number(id)).length; }

async function loadShifts() {
  const root = v62mount('shifts');
  if (!root) return;
  root.innerHTML = '<div class="v62-loading">جاري تحميل البيانات...</div>';
  try {
    const [s, e] = await Promise.all([api('/api/shifts/list'), api('/api/employees/list')]);
    sh.shifts = recRows(s.rows);
    sh.employees = recRows(e.rows).filter((x) => Number(x.is_active) !== 0);
  } catch (err) {
    root.innerHTML = '<div class="v62-error"></div>';
    root.firstChild.textContent = errorLabel(err.message);
    return;
  }
  renderShifts(root);
}

function renderShifts(root) {
  const manage = has('shifts.manage');
  let html = '<div class="sh-head"><h2>الورديات</h2>' + (manage
    ? '<span><button type="button" class="btn" onclick="openShiftBoard()">👥 توزيع الموظفين</button> <button type="button" class="btn primary" onclick="openShiftDialog()">+ وردية جديدة</button></span>' : '') + '</div>';
  if (!sh.shifts.length) {
    const chips = manage ? '<div class="sh-templates">' + SH_TEMPLATES.map((t) =>
      '<button type="button" class="btn" onclick="openShiftDialog(0, \'' + t.key + '\')">' + esc(t.name) + '</button>').join('') + '</div>' : '';
    root.innerHTML = html + v62ui.empty('⏱️', 'لسه مفيش ورديات', 'ابدأ بقالب جاهز، وبعدها وزّع الموظفين عليه.', chips);
    return;
  }
  const without = sh.employees.filter((e) => !Number(e.shift_id)).length;
  if (without) {
    html += '<div class="v62-error sh-warn"><b>' + without + '</b><span> موظف من غير وردية — حسابات التأخير والإضافي مش هتشتغل عليهم.</span>' +
      (manage ? ' <button type="button" class="btn small" onclick="openShiftBoard()">وزّعهم دلوقتي</button>' : '') + '</div>';
  }
  html += '<div class="sh-cards">' + sh.shifts.map((s) => {
    const off = Number(s.is_active) === 0;
    return '<div class="v62-card sh-card' + (off ? ' off' : '') + '" data-id="' + esc(s.id) + '">' +
      '<div class="sh-card-head"><b>' + uiData(s.name) + '</b><span class="muted">' + esc(shDaysText(s.work_days)) + '</span>' +
      '<span class="sh-count"><b>' + shCount(s.id) + '</b> <span>' + esc(uiPlural(shCount(s.id), 'موظف')) + '</span></span></div>' +
      '<div class="sh-times"><span>' + esc(s.start_time) + '</span> ' + shArrow() + ' <span>' + esc(s.end_time) + '</span>' +
      (shCrosses(s) ? ' <small class="badge pending">بيعدي نص الليل</small>' : '') + '</div>' + shBar(s) +
      '<div class="sh-facts"><span><b class="sh-daily">' + esc(shDuration(shDailyMinutes(s))) + '</b><span> شغل</span></span>' +
      '<span><span>سماح </span>' + esc(Number(s.grace_minutes) || 0) + esc(shUnits()[1]) + '</span>' +
      '<span><span>راحة </span>' + esc(Number(s.break_minutes) || 0) + esc(shUnits()[1]) + '</span>' +
      '<span><span>إضافي بعد </span>' + esc(Number(s.overtime_after_minutes) || 0) + esc(shUnits()[1]) + '</span></div>' +
      // A shift that other branches work is not a scoped account's to change.
      (manage ? '<div class="rec-actions">' + (s.shared_outside_scope ? '' : '<button type="button" class="btn small" onclick="openShiftDialog(' + Number(s.id) + ')">تعديل</button>') +
        '<button type="button" class="btn small" onclick="openShiftBoard(' + Number(s.id) + ')">الموظفين</button>' +
        (s.shared_outside_scope ? '' : '<button type="button" class="btn small danger" onclick="deleteShift(' + Number(s.id) + ')">حذف</button>') + '</div>' : '') +
      '</div>';
  }).join('') + '</div>';
  root.innerHTML = html;
}

/* ---------------- Shift dialog ---------------- */

function openShiftDialog(id, templateKey) {
  id = Number(id) || 0;
  const existing = sh.shifts.find((s) => Number(s.id) === id);
  const tpl = SH_TEMPLATES.find((t) => t.key === templateKey);
  const base = existing || Object.assign({}, SH_TEMPLATES[0], { name: '' }, tpl || {}, { is_active: 1 });
  const s = Object.assign({ is_active: 1 }, base);
  const days = new Set(String(s.work_days || '').split(',').map((x) => x.trim()));
  const chips = id ? '' : '<div class="sh-templates"><span>قالب جاهز:</span>' + SH_TEMPLATES.map((t) =>
    '<button type="button" class="btn small' + (t.key === templateKey ? ' primary' : '') + '" onclick="openShiftDialog(0, \'' + t.key + '\')">' + esc(t.name) + '</button>').join('') + '</div>';
  const dayChips = SH_DAYS.map((d, i) => '<label class="sh-day"><input type="checkbox" value="' + i + '"' + (days.has(String(i)) ? ' checked' : '') +
    ' onchange="shSummary()"> <span>' + esc(d) + '</span></label>').join('');
  const num = (name, label) => '<label class="st-field"><span>' + esc(label) + '</span><input id="sf_' + name + '" type="number" min="0" value="' + esc(Number(s[name]) || 0) + '" oninput="shSummary()"></label>';
  showModal(id ? 'تعديل الوردية' : 'وردية جديدة', chips +
    '<div class="st-grid"><label class="st-field"><span>اسم الوردية</span><input id="sf_name" value="' + esc(s.name || '') + '" placeholder="مثال: صباحي"></label>' +
    '<label class="st-field"><span>بداية الدوام</span><input id="sf_start_time" type="time" value="' + esc(s.start_time || '') + '" oninput="shSummary()"></label>' +
    '<label class="st-field"><span>نهاية الدوام</span><input id="sf_end_time" type="time" value="' + esc(s.end_time || '') + '" oninput="shSummary()"></label></div>' +
    '<div class="st-field"><span>أيام العمل</span><div class="sh-days" id="sfDays">' + dayChips + '</div></div>' +
    '<details class="sh-advanced"' + (id ? ' open' : '') + '><summary>إعدادات متقدمة (السماح، الراحة، الإضافي)</summary><div class="st-grid">' +
    num('grace_minutes', 'دقائق السماح') + num('break_minutes', 'الراحة (دقيقة)') + num('overtime_after_minutes', 'الإضافي يبدأ بعد (دقيقة)') +
    '<label class="st-field"><span>الحالة</span><select id="sf_is_active"><option value="1"' + (Number(s.is_active) !== 0 ? ' selected' : '') + '>مفعّلة</option>' +
    '<option value="0"' + (Number(s.is_active) === 0 ? ' selected' : '') + '>موقوفة</option></select></label></div></details>' +
    '<p class="rec-note" id="sfSummary"></p>' +
    '<div class="modal-actions"><button type="button" class="btn ghost" onclick="closeModal()">إلغاء</button>' +
    '<button type="button" class="btn primary" onclick="saveShiftDialog(' + id + ')">حفظ الوردية</button></div>');
  shSummary();
}

function shDialogDays() {
  return Array.from(document.querySelectorAll('#sfDays input:checked')).map((c) => c.value).sort((a, b) => a - b);
}

function shSummary() {
  const box = $('sfSummary');
  if (!box) return;
  const s = { start_time: $('sf_start_time').value, end_time: $('sf_end_time').value, break_minutes: $('sf_break_minutes').value };
  const days = shDialogDays();
  box.textContent = uiJoin('📋 الموظف بيشتغل ', shDuration(shDailyMinutes(s)), ' يوميًا من ', s.start_time, ' لـ ', s.end_time) +
    (shCrosses(s) ? uiText(' (لليوم اللي بعده)') : '') +
    uiListSep() + uiJoin(days.length, ' أيام في الأسبوع') + ' (' + shDaysText(days.join(',')) + ')' +
    uiJoin('. التأخير بيتحسب بعد ', Number($('sf_grace_minutes').value) || 0, ' دقيقة.');
}

async function saveShiftDialog(id) {
  const days = shDialogDays();
  if (!days.length) { toast('اختر يوم عمل واحد على الأقل', true); return; }
  const data = {
    id, name: $('sf_name').value, start_time: $('sf_start_time').value, end_time: $('sf_end_time').value,
    grace_minutes: $('sf_grace_minutes').value, break_minutes: $('sf_break_minutes').value,
    overtime_after_minutes: $('sf_overtime_after_minutes').value, work_days: days.join(','), is_active: $('sf_is_active').value
  };
  try {
    await api('/api/shifts/save', 'POST', data);
    closeModal();
    toast('تم حفظ الشيفت');
    loadShifts();
  } catch (e) {
    toast(e.message, true);
  }
}

async function deleteShift(id) {
  if (!confirm(uiText('حذف الشيفت؟'))) return;
  try {
    await api('/api/shifts/delete', 'POST', { id });
    loadShifts();
  } catch (e) {
    toast(e.message, true);
  }
}

/* ---------------- Distribution board ---------------- */

// Only a shift that is switched on takes employees: the service refuses a move to one
// that is off, so the board offers none.
function shActiveShifts() { return sh.shifts.filter((s) => Number(s.is_active) !== 0); }

function openShiftBoard(focusID) {
  if (!sh.shifts.length) { toast('اعمل وردية الأول', true); return; }
  const active = shActiveShifts();
  if (!active.length) { toast('كل الورديات موقوفة. فعّل وردية الأول.', true); return; }
  sh.focus = active.some((s) => Number(s.id) === Number(focusID)) ? Number(focusID) : Number(active[0].id);
  const depts = Array.from(new Set(sh.employees.map((e) => String(e.department || '').trim()).filter(Boolean))).sort();
  showModal('توزيع الموظفين على الورديات',
    '<div class="filters"><label>بحث <input id="sbSearch" oninput="renderShiftBoard()"></label>' +
    '<label>القسم <select id="sbDept" onchange="renderShiftBoard()"><option value="">كل الأقسام</option>' +
    depts.map((d) => '<option value="' + esc(d) + '" translate="no">' + esc(d) + '</option>').join('') + '</select></label>' +
    '<label class="rec-check"><input type="checkbox" id="sbNone" onchange="renderShiftBoard()"> <span>من غير وردية بس</span></label>' +
    '<label>الوردية <select id="sbTarget">' + shActiveShifts().map((s) => '<option value="' + esc(s.id) + '"' + (Number(s.id) === sh.focus ? ' selected' : '') + ' translate="no">' + esc(s.name) + '</option>').join('') +
    '</select></label><button type="button" class="btn" onclick="shMoveTicked()">نقل المحدد للوردية</button></div>' +
    '<div id="sbBoard" class="sb-board"></div>' +
    '<div class="modal-actions"><button type="button" class="btn primary" onclick="closeModal(); loadShifts()">تم</button></div>');
  $('modal').classList.add('wide');
  renderShiftBoard();
}

function shPasses(e) {
  const q = ($('sbSearch').value || '').trim().toLowerCase();
  const dept = $('sbDept').value;
  if (q && !(String(e.name_ar || '').toLowerCase().includes(q) || String(e.employee_code || '').toLowerCase().includes(q))) return false;
  if (dept && String(e.department || '').trim() !== dept) return false;
  if ($('sbNone').checked && Number(e.shift_id)) return false;
  return true;
}

function renderShiftBoard() {
  const ticked = new Set(Array.from(document.querySelectorAll('#sbBoard .sb-pool input:checked')).map((c) => c.value));
  const pool = sh.employees.filter(shPasses);
  const drag = (e) => ' draggable="true" ondragstart="event.dataTransfer.setData(\'text/plain\',\'' + Number(e.id) + '\')"';
  let html = '<div class="sb-col sb-pool" ondragover="event.preventDefault()" ondrop="shDrop(event, 0)"><h4><span>الموظفين</span> (' + pool.length + ')</h4>' +
    pool.map((e) => '<label class="sb-emp"' + drag(e) + '><input type="checkbox" value="' + esc(e.id) + '"' + (ticked.has(String(e.id)) ? ' checked' : '') + '>' +
      V62.avatar(e.name_ar || e.name_en || e.employee_code, e.photo_thumb_data) + '<span><b>' + uiData(e.name_ar || e.name_en || '') + '</b><small>' + uiData(e.employee_code) +
      (e.department ? ' • ' + uiData(e.department) : '') + '</small></span></label>').join('') + '</div>';
  html += shActiveShifts().map((s) => {
    const mine = sh.employees.filter((e) => Number(e.shift_id) === Number(s.id));
    return '<div class="sb-col' + (Number(s.id) === sh.focus ? ' focus' : '') + '" data-shift="' + esc(s.id) + '" ondragover="event.preventDefault()" ondrop="shDrop(event, ' + Number(s.id) + ')">' +
      '<h4>' + uiData(s.name) + ' <small dir="ltr">' + esc(s.start_time) + '–' + esc(s.end_time) + '</small> <span class="badge">' + mine.length + '</span></h4>' +
      mine.filter(shPasses).map((e) => '<div class="sb-emp"' + drag(e) + '>' + uiData(e.name_ar || e.name_en || e.employee_code) + '</div>').join('') + '</div>';
  }).join('');
  $('sbBoard').innerHTML = html;
}

function shTickedIDs() {
  return Array.from(document.querySelectorAll('#sbBoard .sb-pool input:checked')).map((c) => Number(c.value));
}

// A drop moves every ticked employee when the dropped one is ticked, else that one only.
function shDrop(ev, shiftID) {
  ev.preventDefault();
  const id = Number(ev.dataTransfer.getData('text/plain'));
  if (!shiftID) { toast('اسحب الموظف على وردية', true); return; }
  const ticked = shTickedIDs();
  shMove(shiftID, ticked.includes(id) ? ticked : [id]);
}

function shMoveTicked() {
  const ids = shTickedIDs();
  if (!ids.length) { toast('علّم موظفين الأول', true); return; }
  shMove(Number($('sbTarget').value), ids);
}

async function shMove(shiftID, ids) {
  if (!shiftID || !ids.length) return;
  try {
    await api('/api/shifts/assign', 'POST', { shift_id: shiftID, employee_ids: ids.join(',') });
    const set = new Set(ids.map(Number));
    sh.employees.forEach((e) => { if (set.has(Number(e.id))) e.shift_id = shiftID; });
    renderShiftBoard();
    toast(uiJoin('تم نقل ', ids.length, ' موظف'));
  } catch (e) {
    toast(e.message, true);
  }
}
