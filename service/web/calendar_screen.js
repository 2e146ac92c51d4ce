// The company calendar tab of the HR hub: one month or one year of off days, weekly rest
// days, today and the approved leaves, with the month's day counts and the entry dialog.

const cal = { year: 0, month: 0, view: 'month', data: null, leaves: {} };
const CAL_KINDS = { official: 'رسمية', company: 'إجازة شركة', branch: 'إجازة فرع' };
const CAL_WEEK = ['سبت', 'أحد', 'اتنين', 'تلات', 'أربع', 'خميس', 'جمعة'];
const CAL_MAX_LEAVE_DAYS = 60;

function calCanEdit() { return has('payroll.manage') || has('settings.manage'); }
// An account kept to one branch changes that branch's days only: company-wide rows and
// other branches' count the working days of employees outside its scope.
function calInScope(branch) {
  const scope = userBranchScope();
  // ASCII letters folded, as the service compares branches.
  const fold = (t) => t.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return !scope || fold(String(branch || '').trim()) === fold(scope);
}
function calCanChange(row) { return calCanEdit() && calInScope(row ? row.branch : ''); }

// Date -> names of employees on approved leave; at most 60 dates per leave.
function calLeaveMarks(leaves) {
  const marks = {};
  (leaves || []).forEach((l) => {
    const from = String(l.from_date || '');
    if (!/^\d{4}-\d{2}-\d{2}$/.test(from)) return;
    const to = /^\d{4}-\d{2}-\d{2}$/.test(String(l.to_date || '')) ? l.to_date : from;
    let d = from;
    for (let i = 0; i < CAL_MAX_LEAVE_DAYS && d <= to; i++, d = V62.addDays(d, 1)) {
      (marks[d] = marks[d] || []).push(l.name_ar || l.employee_name || '');
    }
  });
  return marks;
}

// The neighbouring month: [year, month] with months 1..12.
function calShift(year, month, k) {
  const m = month - 1 + k;
  return [year + Math.floor(m / 12), ((m % 12) + 12) % 12 + 1];
}

async function calScreen(body) {
  body = body || $('hubBody');
  if (!cal.year) {
    const t = V62.today();
    cal.year = Number(t.slice(0, 4));
    cal.month = Number(t.slice(5, 7));
  }
  try {
    const [c, l] = await Promise.all([
      api('/api/calendar?year=' + cal.year),
      // The approved leaves are drawn for those who may read the requests.
      has('requests.view') ? api('/api/requests/list?status=approved&type=leave').catch(() => ({ rows: [] })) : Promise.resolve({ rows: [] })
    ]);
    cal.data = c;
    cal.leaves = calLeaveMarks(l.rows || []);
  } catch (e) {
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  calDraw(body);
}

function calEntriesByDay() {
  const by = {};
  ((cal.data && cal.data.rows) || []).forEach((r) => { (by[r.day] = by[r.day] || []).push(r); });
  return by;
}

function calGrid(year, month, big, byDay) {
  const weekend = new Set((cal.data && cal.data.weekend) || []);
  const first = new Date(year, month - 1, 1);
  const days = new Date(year, month, 0).getDate();
  const lead = (first.getDay() + 1) % 7;  // weeks begin on Saturday
  const today = V62.today();
  let cells = CAL_WEEK.map((d) => '<div class="cal-wd">' + esc(d) + '</div>').join('');
  for (let i = 0; i < lead; i++) cells += '<div class="cal-day blank"></div>';
  for (let d = 1; d <= days; d++) {
    const date = year + '-' + String(month).padStart(2, '0') + '-' + String(d).padStart(2, '0');
    const wd = new Date(year, month - 1, d).getDay();
    const entries = byDay[date] || [];
    const cls = ['cal-day'];
    if (weekend.has(wd)) cls.push('weekend');
    if (entries.length) cls.push('holiday', 'k-' + String(entries[0].kind || '').replace(/[^\w-]/g, ''));
    if (date === today) cls.push('today');
    const tip = entries.map((e) => e.name).join(uiListSep());
    const leaves = cal.leaves[date] || [];
    // The tip holds the day's names (data): the cell's own texts are numbers and names only.
    cells += '<div class="' + cls.join(' ') + '" data-day="' + date + '" title="' + esc(tip) + '"' + (tip ? ' translate="no"' : '') + (big ? ' onclick="calDayClick(this.dataset.day)"' : '') + '><b>' + d + '</b>' +
      (big && entries.length ? '<small>' + uiData(entries[0].name) + '</small>' : '') +
      (big && leaves.length ? '<small class="cal-leave">🌴 ' + leaves.length + '</small>' : '') + '</div>';
  }
  return '<div class="cal-grid' + (big ? ' big' : '') + '">' + cells + '</div>';
}

function calDraw(body) {
  body = body || $('hubBody');
  const c = cal.data || {};
  const byDay = calEntriesByDay();
  const edit = calCanEdit();
  const head = '<div class="v62-card cal-head"><h3>📅 <span>تقويم الشركة</span> ' + esc(cal.year) + '</h3>' +
    '<p class="sub">الإجازات الرسمية، والإسلامية منها كمان، بتتحدث لوحدها، وأيام العمل هي اللي بيتحسب عليها الغياب والمرتبات.</p><div class="row">' +
    '<button type="button" class="v62-tab' + (cal.view === 'month' ? ' active' : '') + '" onclick="cal.view=\'month\';calDraw()">شهر</button>' +
    '<button type="button" class="v62-tab' + (cal.view === 'year' ? ' active' : '') + '" onclick="cal.view=\'year\';calDraw()">سنة</button>' +
    '<button type="button" class="btn" id="calPrev" onclick="calMove(-1)"><span class="dir-arrow">›</span> <span>السابق</span></button>' +
    '<button type="button" class="btn" id="calNext" onclick="calMove(1)"><span>التالي</span> <span class="dir-arrow">‹</span></button>' +
    (edit && !userBranchScope() ? '<button type="button" class="btn" id="calRefresh" onclick="calRefresh()">⟳ <span>تحديث الرسمية</span></button>' : '') +
    (edit ? '<button type="button" class="btn primary" id="calAdd" onclick="calDialog(null, V62.today())">+ <span>إجازة شركة / فرع</span></button>' : '') + '</div></div>';
  let main;
  const months = c.months || [];
  if (cal.view === 'month') {
    const m = months[cal.month - 1] || {};
    const names = Array.from(new Set(c.weekend || [])).sort().map((d) => V62.AR_DAYS[d]).filter(Boolean);
    main = '<div class="v62-card"><h4 id="calMonthTitle"><span>' + esc(V62.AR_MONTHS[cal.month - 1]) + '</span> ' + esc(cal.year) + '</h4><div class="v62-kpis">' +
      v62ui.kpi('أيام الشهر', m.days || 0) + v62ui.kpi('أيام العمل الفعلية', m.working_days || 0, 'good') + v62ui.kpi('إجازات رسمية', m.holidays || 0, 'warn') +
      '<div class="v62-kpi"><span class="k-label">الراحة الأسبوعية</span><b class="k-value">' + (names.length ? names.map((n) => '<span>' + esc(n) + '</span>').join(' <span>و</span> ') : '—') +
      '</b></div></div>' + calGrid(cal.year, cal.month, true, byDay) + '</div>';
  } else {
    main = '<div class="cal-year">' + months.map((m, i) => '<div class="v62-card cal-mini" onclick="cal.month=' + (i + 1) + ';cal.view=\'month\';calDraw()"><b>' +
      esc(V62.AR_MONTHS[i]) + '</b> <small>' + esc(m.working_days || 0) + ' <span>يوم عمل</span></small>' + calGrid(cal.year, i + 1, false, byDay) + '</div>').join('') + '</div>';
  }
  const prefix = cal.view === 'month' ? cal.year + '-' + String(cal.month).padStart(2, '0') : String(cal.year);
  const list = (c.rows || []).filter((r) => String(r.day).startsWith(prefix));
  const listHTML = '<div class="v62-card"><b>الإجازات</b>' + (list.length ? list.map((r) => {
    const p = String(r.day).split('-').map(Number);
    return '<div class="row cal-entry"><span>' + esc(p[2]) + ' <span>' + esc(V62.AR_MONTHS[p[1] - 1] || '') + '</span></span> <b>' + uiData(r.name) + '</b> <span>' +
      esc(CAL_KINDS[r.kind] || r.kind) + '</span>' + (r.branch ? ' · ' + uiData(r.branch) : '') + (r.source === 'auto' ? ' · <span>تلقائي</span>' : '') +
      (calCanChange(r) ? ' <button type="button" class="btn ghost" onclick="calEdit(' + Number(r.id) + ')">تعديل</button><button type="button" class="btn ghost danger" onclick="calDelete(' + Number(r.id) + ')">حذف</button>' : '') +
      '</div>';
  }).join('') : '<p class="sub">مفيش إجازات</p>') + '</div>' +
    '<p class="v62-note">الشغل في إجازة رسمية بيعمل مهمة للموارد البشرية يقرروا فيها التعويض.</p>';
  body.innerHTML = head + main + listHTML;
}

function calMove(k) {
  if (cal.view === 'month') {
    const [y, m] = calShift(cal.year, cal.month, k);
    const reload = y !== cal.year;
    cal.year = y;
    cal.month = m;
    if (reload) return calScreen();
    return calDraw();
  }
  cal.year += k;
  return calScreen();
}

function calDayClick(day) {
  if (!calCanEdit()) return;
  const e = (calEntriesByDay()[day] || []).find((x) => calCanChange(x));
  calDialog(e || null, day);
}

function calEdit(id) {
  const e = ((cal.data && cal.data.rows) || []).find((r) => Number(r.id) === id);
  if (e) calDialog(e, e.day);
}

function calDialog(entry, day) {
  const scope = userBranchScope();
  const kind = entry ? entry.kind : (scope ? 'branch' : 'company');
  let branches = Array.from(new Set((state.employees || []).map((e) => e.branch).filter((b) => b && calInScope(b)))).sort();
  if (scope && !branches.length) branches = [scope];
  const k = (v, label) => '<option value="' + v + '"' + (v === kind ? ' selected' : '') + '>' + label + '</option>';
  showModal(entry ? 'تعديل إجازة' : 'إضافة إجازة', '<input type="hidden" id="calId" value="' + (entry ? Number(entry.id) : 0) + '">' +
    '<label><span>التاريخ</span><input type="date" id="calDay" value="' + esc(day || '') + '"></label>' +
    '<label><span>الاسم</span><input id="calName" value="' + esc(entry ? entry.name : '') + '" placeholder="مثال: إجازة نص السنة"></label>' +
    '<label><span>النوع</span><select id="calKind" onchange="$(\'calBranchRow\').hidden=this.value!==\'branch\'">' +
      (scope ? '' : k('official', 'رسمية') + k('company', 'إجازة شركة')) + k('branch', 'إجازة فرع') + '</select></label>' +
    '<label id="calBranchRow"' + (kind === 'branch' ? '' : ' hidden') + '><span>الفرع</span><select id="calBranch">' + branches.map((b) => '<option value="' + esc(b) + '"' +
      (entry && entry.branch === b ? ' selected' : '') + ' translate="no">' + esc(b) + '</option>').join('') + '</select></label>' +
    '<button type="button" class="btn primary" id="calSave" onclick="calSave()">حفظ</button>');
}

async function calSave() {
  const day = $('calDay').value, name = $('calName').value.trim(), kind = $('calKind').value;
  if (!day || !name) { toast('التاريخ والاسم مطلوبين', true); return; }
  try {
    await api('/api/calendar/save', 'POST', { id: $('calId').value, day, name, kind, branch: kind === 'branch' ? $('calBranch').value : '' });
    closeModal();
    await calScreen();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

async function calDelete(id) {
  if (!confirm(uiText('حذف الإجازة من التقويم؟'))) return;
  try {
    await api('/api/calendar/delete', 'POST', { id });
    await calScreen();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

async function calRefresh() {
  try {
    const j = await api('/api/calendar/refresh', 'POST', { year: cal.year });
    toast(uiText('تم التحديث —') + ' ' + (j.added || 0) + ' ' + uiText('إجازة جديدة'));
    await calScreen();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}
