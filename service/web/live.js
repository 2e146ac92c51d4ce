// The live attendance page (navigation entry "attendance"): the board of one day with its
// counters, filters and manual punch, the punch log of a range, and their export.

const live = {
  date: '', range: null, view: 'day', branch: '', q: '', dep: '', shift: '', status: '',
  board: null, punches: [], branchesLoaded: false, timer: null, depOptions: null, shiftOptions: null
};

function liveRoot() { return v62ui.mount('attendance'); }

async function loadAttendance() {
  const root = liveRoot();
  if (!root) return;
  if (!live.date) live.date = V62.today();
  if (!$('liveBody')) liveFrame(root);
  // The branch list is read with dashboard.view; without it the board offers all branches only.
  if (!live.branchesLoaded && has('dashboard.view')) {
    live.branchesLoaded = true;
    try {
      const j = await api('/api/branches');
      const names = (j.rows || []).map((r) => r.branch);
      live.branch = branchFilterValue(names, live.branch);
      const sel = $('liveBranch');
      if (sel) sel.innerHTML = branchFilterOptions(names, live.branch);
    } catch (e) { /* all branches only */ }
  }
  liveStartTimer();
  await liveLoad();
}

function liveFrame(root) {
  root.innerHTML =
    '<div class="v62-card live-head"><h3><span class="live-dot"></span> <span>الحضور المباشر</span></h3><div class="row">' +
    (has('attendance.manage') ? '<button type="button" class="btn primary" id="liveManual" onclick="liveManualDialog()">+ <span>بصمة يدوية</span></button>' : '') +
    '<button type="button" class="btn" id="liveXls" onclick="liveExport(\'xls\')">⤓ Excel</button>' +
    '<button type="button" class="btn" id="livePdf" onclick="liveExport(\'pdf\')">🖨 PDF</button></div></div>' +
    '<div class="v62-card live-filters"><div class="row">' +
    '<button type="button" class="btn" onclick="liveQuick(\'today\')">النهارده</button>' +
    '<button type="button" class="btn" onclick="liveQuick(\'yesterday\')">امبارح</button>' +
    '<button type="button" class="btn" onclick="liveQuick(\'week\')">آخر 7 أيام</button>' +
    '<button type="button" class="btn" onclick="liveQuick(\'month\')">الشهر ده</button>' +
    '<input type="date" id="liveDate" onchange="live.date=this.value;live.range=null;liveLoad()">' +
    '<input type="search" id="liveSearch" placeholder="بحث بالاسم أو الكود" oninput="live.q=this.value;liveDraw()">' +
    '<select id="liveBranch" onchange="live.branch=this.value;live.depOptions=null;liveLoad()"><option value="">كل الفروع</option></select>' +
    '<select id="liveDep" onchange="live.dep=this.value;liveDraw()"></select>' +
    '<select id="liveShift" onchange="live.shift=this.value;liveDraw()"></select>' +
    '</div><div class="row" id="liveViews">' +
    '<button type="button" class="v62-tab" data-view="day" onclick="liveSetView(\'day\')">📋 <span>الحضور اليومي</span></button>' +
    '<button type="button" class="v62-tab" data-view="log" onclick="liveSetView(\'log\')">🕒 <span>سجل الحركات</span></button>' +
    '</div></div><div id="liveBody"></div>';
}

function liveStartTimer() {
  if (live.timer) return;
  live.timer = setInterval(() => {
    const sec = $('page-attendance');
    if (document.hidden || !sec || !sec.classList.contains('active') || !$('modal').hidden || live.date !== V62.today() || live.range) return;
    liveLoad().catch(() => { /* the next minute tries again */ });
  }, 60000);
}

function liveQuick(k) {
  const t = V62.today();
  if (k === 'today') { live.date = t; live.range = null; }
  else if (k === 'yesterday') { live.date = V62.addDays(t, -1); live.range = null; }
  else if (k === 'week') { live.range = [V62.addDays(t, -6), t]; live.view = 'log'; }
  else if (k === 'month') { live.range = [t.slice(0, 8) + '01', t]; live.view = 'log'; }
  liveLoad();
}

function liveSetView(v) {
  live.view = v;
  liveLoad();
}

async function liveLoad() {
  const body = $('liveBody');
  if (!body) return;
  $('liveDate').value = live.date;
  document.querySelectorAll('#liveViews .v62-tab').forEach((b) => b.classList.toggle('active', b.dataset.view === live.view));
  try {
    if (live.view === 'log') {
      const from = live.range ? live.range[0] : live.date, to = live.range ? live.range[1] : live.date;
      const j = await api('/api/attendance/list?from=' + encodeURIComponent(from) + '&to=' + encodeURIComponent(to) + '&employee_id=');
      live.punches = j.rows || [];
    } else {
      live.board = await api('/api/attendance/board?date=' + encodeURIComponent(live.date) + '&branch=' + encodeURIComponent(live.branch));
      if (!live.depOptions) liveOptions(live.board.rows || []);
    }
  } catch (e) {
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  liveDraw();
}

function liveOptions(rows) {
  const uniq = (k) => Array.from(new Set(rows.map((r) => String(r[k] || '').trim()).filter(Boolean))).sort();
  live.depOptions = uniq('department');
  live.shiftOptions = uniq('shift');
  $('liveDep').innerHTML = '<option value="">كل الأقسام</option>' + live.depOptions.map((d) => '<option value="' + esc(d) + '" translate="no">' + esc(d) + '</option>').join('');
  $('liveShift').innerHTML = '<option value="">كل الورديات</option>' + live.shiftOptions.map((d) => '<option value="' + esc(d) + '" translate="no">' + esc(d) + '</option>').join('');
}

// The search of the day table and of the punch log: name or code, letters in any case.
function liveMatches(r) {
  const q = String(live.q || '').trim().toLowerCase();
  if (q && !String(r.name_ar || '').toLowerCase().includes(q) && !String(r.employee_code || '').toLowerCase().includes(q)) return false;
  return true;
}

function liveFiltered() {
  const rows = (live.board && live.board.rows) || [];
  return rows.filter((r) => liveMatches(r) && (!live.dep || String(r.department || '').trim() === live.dep) &&
    (!live.shift || String(r.shift || '').trim() === live.shift) && (!live.status || r.status === live.status));
}

// The last movement of the day, or "—" when it is the first one again (a single punch).
function liveLastOut(r) {
  return r.last_out && V62.clock(r.last_out) !== V62.clock(r.first_in) ? V62.clock(r.last_out) : '—';
}

// Lateness of a row, marked when there is any.
function liveLateHTML(r) {
  const text = esc(V62.HM(r.late_minutes));
  return Number(r.late_minutes) > 0 ? '<span class="v62-status late live-late">' + text + '</span>' : text;
}

function liveDraw() {
  if (live.view === 'log') return liveDrawLog();
  const b = live.board || {};
  const rows = b.rows || [];
  const c = b.counts || {};
  const all = rows.length;
  const present = (c.present || 0) + (c.late || 0);
  const pct = all ? Math.round(present * 100 / all) : 0;
  const isToday = live.date === V62.today();
  let sub = '';
  if (b.holiday) sub += '<span>🎉 ' + uiData(b.holiday) + ' — </span>';
  else if (b.weekend) sub += '<span>يوم راحة أسبوعية — </span>';
  if (isToday) sub += '<span>بيتحدث تلقائيًا كل دقيقة</span>';
  else {
    const p = live.date.split('-').map(Number);
    const d = new Date(p[0], p[1] - 1, p[2]);
    sub += '<span>' + esc(V62.AR_DAYS[d.getDay()]) + '</span> ' + esc(live.date);
  }
  sub += ' · <span>آخر بصمة</span> ' + esc(V62.clock(b.last_punch));
  const statusBtn = (k, label) => '<button type="button" class="v62-tab' + (live.status === k ? ' active' : '') + '" onclick="live.status=\'' + k + '\';liveDraw()">' + label + '</button>';
  const kpis = '<div class="v62-kpis" id="liveKpis">' + v62ui.kpi('الكل', all) + v62ui.kpi('حاضر', present, 'good', pct + '%') +
    v62ui.kpi('متأخر', c.late || 0, 'warn') + v62ui.kpi('غائب', c.absent || 0, 'bad') +
    (isToday ? v62ui.kpi('لسه مجاش', c.not_yet || 0) : v62ui.kpi('إجازة / راحة', c.off || 0)) + '</div>';
  const filters = '<div class="row" id="liveStatus">' + statusBtn('', '<span>الكل</span>') +
    ['present', 'late', 'absent', 'not_yet', 'off'].map((k) => statusBtn(k, '<span>' + esc(V62.statusLabel(k)) + '</span>')).join('') + '</div>';
  let note = '';
  if (rows.length && !rows.some((r) => r.first_in)) {
    note = '<div class="v62-note" id="liveNote">' + (b.holiday ? '<span>النهارده إجازة رسمية:</span> ' + uiData(b.holiday) :
      b.weekend ? '<span>النهارده يوم راحة أسبوعية</span>' : '<span>لسه مفيش ولا بصمة النهارده، اتأكد إن جهاز البصمة متوصل.</span>') + '</div>';
  }
  const shown = liveFiltered();
  const table = shown.length ? '<table class="v62-table" id="liveTable"><thead><tr><th>الموظف</th><th>القسم</th><th>الحالة</th><th data-i18n-ctx="punch">دخول</th><th data-i18n-ctx="punch">خروج</th><th>ساعات العمل</th><th>تأخير</th><th>إضافي</th><th>الطريقة</th></tr></thead><tbody>' +
    shown.map((r) => '<tr data-id="' + esc(r.id) + '"><td>' + V62.avatar(r.name_ar, r.photo) + ' <b>' + uiData(r.name_ar) + '</b><br><small>' + uiData(r.employee_code) +
      '</small></td><td>' + uiData(r.department || '—') + '</td><td><span class="v62-status ' + esc(r.status) + '">' + esc(V62.statusLabel(r.status)) +
      '</span></td><td>' + esc(V62.clock(r.first_in)) + '</td><td>' + esc(liveLastOut(r)) + '</td><td>' + esc(V62.HM(r.worked_minutes)) +
      '</td><td>' + liveLateHTML(r) + '</td><td>' + esc(V62.HM(r.overtime_minutes)) + '</td><td class="methods">' +
      String(r.methods || '').split(',').filter(Boolean).map((m) => V62.methodIcon(m)).join(' ') + '</td></tr>').join('') + '</tbody></table>' :
    v62ui.empty('🕒', 'مفيش موظفين', 'غيّر الفلاتر أو الفرع');
  $('liveBody').innerHTML = '<div class="v62-card"><p class="sub" id="liveSub">' + sub + '</p>' + kpis + filters + note + table + '</div>';
}

function liveDrawLog() {
  const rows = live.punches.filter(liveMatches);
  if (!rows.length) {
    $('liveBody').innerHTML = '<div class="v62-card">' + v62ui.empty('🕒', 'مفيش حركات في الفترة دي',
      'لو متوقع إن فيه بصمات، اسحب الحركات من جهاز البصمة من صفحة الفروع.',
      '<button type="button" class="btn" onclick="go(\'devices\')">فتح الفروع</button>') + '</div>';
    return;
  }
  const manage = has('attendance.manage');
  $('liveBody').innerHTML = '<div class="v62-card"><table class="v62-table" id="liveLog"><thead><tr><th>الموظف</th><th>الوقت</th><th>الحركة</th><th>الطريقة</th><th>الجهاز / الموقع</th>' +
    (manage ? '<th></th>' : '') + '</tr></thead><tbody>' + rows.slice(0, 800).map((p) =>
      '<tr><td>' + V62.avatar(p.name_ar) + ' <b>' + uiData(p.name_ar) + '</b><br><small>' + uiData(p.employee_code) + '</small></td><td dir="ltr">' +
      esc(String(p.punch_time || '').replace('T', ' ').slice(0, 16)) + '</td><td>' + V62.punchTypeHTML(p.punch_type, p.source) + '</td><td>' +
      V62.methodIcon(p.attendance_method || p.source) + '</td><td>' + uiData(p.device_name || p.location_address || '—') + '</td>' +
      (manage ? '<td><button type="button" class="btn ghost" data-id="' + Number(p.id) + '" onclick="liveDeletePunch(Number(this.dataset.id))" title="حذف">🗑</button></td>' : '') +
      '</tr>').join('') + '</tbody></table>' + (rows.length > 800 ? '<p class="sub">معروض أول 800 حركة — صدّر Excel للكل</p>' : '') + '</div>';
}

async function liveDeletePunch(id) {
  if (!confirm(uiText('حذف الحركة من قاعدة MIVAK المحلية فقط؟ لن يتم تعديل جهاز البصمة.'))) return;
  try {
    await api('/api/attendance/delete', 'POST', { id });
    await liveLoad();
    // The dashboard's figures and recent punches count the deleted punch too.
    if (typeof window.loadDashboard === 'function') Promise.resolve().then(() => window.loadDashboard()).catch(() => { /* drawn again when opened */ });
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

function liveExport(kind) {
  let rows;
  let title;
  if (live.view === 'log') {
    rows = live.punches.map((p) => ({
      [uiText('الموظف')]: p.name_ar, [uiText('الكود')]: p.employee_code, [uiText('الوقت')]: String(p.punch_time || '').replace('T', ' '),
      [uiText('الحركة')]: V62.punchTypeText(p.punch_type, p.source), [uiText('الجهاز')]: p.device_name || ''
    }));
    title = uiText('سجل حركات') + ' ' + (live.range ? live.range[0] + ' — ' + live.range[1] : live.date);
  } else {
    rows = liveFiltered().map((r) => ({
      [uiText('الموظف')]: r.name_ar, [uiText('الكود')]: r.employee_code, [uiText('القسم')]: r.department || '',
      [uiText('الحالة')]: uiText(V62.statusLabel(r.status)), [uiText('دخول', '', 'punch')]: V62.clock(r.first_in), [uiText('خروج', '', 'punch')]: liveLastOut(r),
      [uiText('ساعات العمل')]: V62.HM(r.worked_minutes), [uiText('تأخير')]: V62.HM(r.late_minutes), [uiText('إضافي')]: V62.HM(r.overtime_minutes)
    }));
    title = uiText('حضور يوم') + ' ' + live.date;
  }
  if (!rows.length) { toast('مفيش بيانات للتصدير', true); return; }
  v62Export(rows, title, kind);
}

function liveNowLocal() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return localDateText(d) + 'T' + p(d.getHours()) + ':' + p(d.getMinutes());
}

function liveManualDialog() {
  const list = (live.board && live.board.rows && live.board.rows.length) ? live.board.rows : (state.employees || []);
  showModal('+ بصمة يدوية',
    '<label><span>الموظف</span><select id="mpEmployee">' + empChoiceOptions(list) + '</select></label>' +
    '<label><span>الوقت</span><input type="datetime-local" id="mpTime" value="' + esc(liveNowLocal()) + '"></label>' +
    '<label><span>الحركة</span><select id="mpType" data-i18n-ctx="punch"><option value="in">دخول</option><option value="out">خروج</option></select></label>' +
    '<label><span>السبب</span><input id="mpReason" placeholder="السبب مطلوب"></label>' +
    '<div class="row"><button type="button" class="btn primary" id="mpSave" onclick="liveManualSave()">حفظ</button></div>');
}

async function liveManualSave() {
  const reason = $('mpReason').value.trim();
  if (reason.length < 3) { toast('السبب مطلوب', true); return; }
  const time = String($('mpTime').value || '').replace('T', ' ') + ':00';
  try {
    await api('/api/attendance/manual', 'POST', { employee_id: $('mpEmployee').value, punch_time: time, punch_type: $('mpType').value, reason });
    closeModal();
    toast('تم تسجيل البصمة اليدوية');
    await liveLoad();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}
