// The reports library (page "reports"): eighteen ready reports in four groups; a report
// view with period, employee filter, grouping, hiding of empty rows, key figures, a small
// bar chart, export and saved reports kept in the browser.

const REP_SAVED_KEY = 'mivak_saved_reports';
const REP_GROUPS = [
  ['الحضور اليومي', [
    ['daily', 'التقرير اليومي', 'أول دخول وآخر خروج لكل موظف كل يوم', '📅'],
    ['movements', 'سجل الحركات', 'كل بصمة بوقتها وجهازها', '🕒'],
    ['late', 'التأخير', 'مين اتأخر وكام دقيقة', '⏰'],
    ['early', 'الخروج المبكر', 'مين مشي قبل ميعاده', '🚪'],
    ['absence', 'الغياب', 'أيام العمل اللي من غير بصمة', '🚫'],
    ['overtime', 'الوقت الإضافي', 'الساعات بعد نهاية الوردية', '➕']]],
  ['ملخصات وتحليل', [
    ['summary', 'الملخص الشهري للحضور', 'أيام الحضور والتأخير والساعات لكل موظف', '📊'],
    ['emp_card', 'كارت الموظف الشهري', 'يوم بيوم لموظف واحد', '🪪'],
    ['by_dept', 'حسب القسم / الفرع', 'الحضور والغياب والساعات مجمعة لكل قسم', '🏢'],
    ['worked_req', 'الساعات الفعلية مقابل المطلوبة', 'الساعات المشتغلة قصاد المطلوب في الشهر', '⚖️'],
    ['consec', 'الغياب المتصل', 'غياب 3 أيام ورا بعض أو أكتر', '📉'],
    ['mobile', 'بصمات الموبايل والموقع', 'البصمات اللي اتعملت من الموبايل', '📱'],
    ['tamper', 'مؤشرات التلاعب', 'أنماط بصمات محتاجة مراجعة', '🕵️']]],
  ['الموارد البشرية', [
    ['leaves', 'الإجازات والأذونات', 'الطلبات المعتمدة في الفترة', '🌴'],
    ['payroll', 'الرواتب والخصومات', 'مسير الشهر بالإضافات والخصومات', '💰']]],
  ['البيانات الأساسية', [
    ['employees', 'الموظفين', 'بيانات الموظفين', '👥'],
    ['devices', 'أجهزة البصمة', 'الأجهزة وحالتها', '🖐️'],
    ['shifts', 'الورديات', 'مواعيد العمل', '⏱️']]]
];
const REP_SERVER = { daily: 'daily', movements: 'movements', late: 'late', early: 'early', absence: 'absence', overtime: 'overtime',
  summary: 'monthly', emp_card: 'daily', employees: 'employees', devices: 'devices', shifts: 'shifts' };
const REP_NO_PERIOD = ['employees', 'devices', 'shifts'];
const REP_LABELS = {
  employee_code: 'الكود', name_ar: 'الموظف', name_en: 'الاسم بالإنجليزي', department: 'القسم', branch: 'الفرع', job_title: 'الوظيفة',
  work_date: 'التاريخ', first_in: 'أول دخول', last_out: 'آخر خروج', worked_minutes: 'ساعات العمل', late_minutes: 'تأخير',
  early_minutes: 'خروج مبكر', overtime_minutes: 'إضافي', movements: 'عدد الحركات', present_days: 'أيام الحضور', absent_days: 'أيام الغياب',
  expected_days: 'أيام العمل', punch_time: 'الوقت', punch_type: 'الحركة', device_name: 'الجهاز', attendance_method: 'الطريقة',
  base_salary: 'الأساسي', net_salary: 'الصافي', gross_salary: 'الإجمالي', phone: 'الهاتف', hire_date: 'تاريخ التعيين',
  start_time: 'البداية', end_time: 'النهاية', name: 'الاسم', ip: 'IP', status: 'الحالة',
  attendance_days: 'أيام الحضور', late_days: 'أيام التأخير', early_days: 'أيام الخروج المبكر', in_count: 'عدد مرات الدخول',
  out_count: 'عدد مرات الخروج', nationality: 'الجنسية', card_number: 'رقم الكارت', fingerprint_count: 'عدد البصمات',
  is_active: 'نشط', grace_minutes: 'دقايق السماح', break_minutes: 'الاستراحة', overtime_after_minutes: 'الإضافي يبدأ بعد',
  work_days: 'أيام العمل', port: 'المنفذ', model: 'الموديل', serial_number: 'الرقم التسلسلي', last_test_at: 'آخر اختبار',
  last_sync_at: 'آخر مزامنة', face_verified: 'الوش متأكد', face_distance: 'مسافة الوش', liveness_status: 'اختبار الحركة',
  location_address: 'العنوان', latitude: 'خط العرض', longitude: 'خط الطول', location_accuracy: 'دقة الموقع',
  verification_id: 'رقم التحقق', server_time_utc: 'وقت الخدمة (UTC)', time_source: 'مصدر الوقت',
  location_verified: 'الموقع متأكد', location_sample_count: 'عدد قراءات الموقع', location_spread_m: 'انتشار الموقع (متر)',
  location_source: 'مصدر الموقع', evidence_available: 'صورة إثبات', notes: 'ملاحظات'
};
// The method's label is drawn from its code (attendance_method, else source), so the
// service's own Arabic label of it (method_label) is not a column of its own.
const REP_HIDDEN_COLS = ['id', 'employee_id', 'photo', 'photo_thumb_data', 'biometric_user_id', 'name_en', 'source', 'attendance_id',
  'method_label'];
// Columns that hold data (names, codes, places, notes): shown as written in every language.
const REP_DATA_COLS = ['name_ar', 'name_en', 'employee_code', 'department', 'branch', 'job_title', 'device_name', 'name', 'phone', 'nationality',
  'card_number', 'model', 'serial_number', 'ip', 'location_address', 'notes', 'verification_id', 'القسم', 'الموظف'];
// The labels the service gives the methods of a day's punches, joined with " + " (one label
// holds " + " itself, so the join is read against the labels, longest first).
// Words of the codes some columns hold.
const REP_VALUE_WORDS = {
  time_source: { server_clock: 'ساعة الخدمة' },
  location_source: { browser_geolocation_high_accuracy: 'موقع المتصفح بدقة عالية' },
  liveness_status: { pass: 'نجح', passed: 'نجح', fail: 'فشل', failed: 'فشل' }
};
// The detail of each kind of anomaly the service finds, from translated pieces and the
// numbers of the service's own (Arabic) sentence: its count, the numbers in it, a clock time.
// The words after a count take the count's plural form (already in the page's language,
// which the join passes as it is).
const REP_ANOMALY_TITLES = {
  buddy_punch: 'اشتباه بصمة بالنيابة', night_punch: 'بصمات في وقت غير طبيعي', manual_entry: 'حركات مش من جهاز البصمة',
  rapid_repeat: 'بصمات متكررة ورا بعض', card_only: 'بيعتمد على الكارت بس', identical_time: 'نفس الدقيقة كل يوم'
};
const REP_ANOMALY_PIECES = {
  // The pair's two names come in the finding's "employee" ("name / name"), as data.
  buddy_punch: (a) => {
    const pair = String(a.employee || '').split(' / ');
    const names = pair.length === 2 ? [[pair[0]], ' ', 'و', ' ', [pair[1]], ' '] : [];
    // After the names the verb goes on their sentence (its own rows, not capitalised).
    const verb = names.length ? uiText('بصموا على نفس الجهاز في أقل من 20 ثانية', undefined, 'after_names') : 'بصموا على نفس الجهاز في أقل من 20 ثانية';
    return [...names, verb, ' ', Number(a.count), ' ', uiPlural(a.count, 'مرة')];
  },
  night_punch: (a) => [Number(a.count), ' ', uiPlural(a.count, 'بصمة بين 12 بالليل و5 الصبح')],
  manual_entry: (a) => [Number(a.count), ' ', uiPlural(a.count, 'حركة اتسجلت يدوي أو باستيراد')],
  rapid_repeat: (a) => [Number(a.count), ' ', uiPlural(a.count, 'مرة بصم أكتر من مرة في أقل من دقيقتين')],
  card_only: (a, n) => [n[0], ' ', uiText('من', undefined, 'count_of'), ' ', n[1], ' ', uiPlural(n[1], 'حركة بالكارت. الكارت ممكن يتسلّف لزميل')],
  identical_time: (a, n, hm) => ['بصم الساعة', ' ', [hm], ' ', 'بالظبط', ' ', Number(a.count), ' ', uiPlural(a.count, 'مرة. نمط غير طبيعي')]
};
const REP_METHOD_LABELS = ['البصمة الذكية - الوجه + الموقع', 'البصمة الذكية - الوجه', 'جهاز البصمة', 'إدخال إداري'];
// The columns of each of the service's reports in the order its rows are described; the
// service writes a row's keys sorted, which would put a day's date after its overtime.
// Keys a report does not name (the department and branch the client adds) follow.
const REP_WORK_ROW_ORDER = ['employee_code', 'biometric_user_id', 'name_ar', 'work_date', 'first_in', 'last_out', 'movements',
  'worked_minutes', 'late_minutes', 'early_minutes', 'overtime_minutes', 'attendance_method'];
const REP_TOTALS_ORDER = ['employee_code', 'biometric_user_id', 'name_ar', 'attendance_days', 'late_days', 'early_days', 'worked_minutes',
  'overtime_minutes', 'in_count', 'out_count'];
const REP_ORDER = {
  daily: REP_WORK_ROW_ORDER, late: REP_WORK_ROW_ORDER, early: REP_WORK_ROW_ORDER, overtime: REP_WORK_ROW_ORDER,
  monthly: REP_TOTALS_ORDER, summary: REP_TOTALS_ORDER,
  absence: ['employee_code', 'biometric_user_id', 'name_ar', 'work_date'],
  movements: ['attendance_id', 'employee_code', 'biometric_user_id', 'name_ar', 'punch_time', 'punch_type', 'source', 'attendance_method',
    'method_label', 'device_name', 'face_verified', 'face_distance', 'liveness_status', 'location_address', 'latitude', 'longitude',
    'location_accuracy', 'verification_id', 'server_time_utc', 'time_source', 'location_verified', 'location_sample_count',
    'location_spread_m', 'location_source', 'evidence_available', 'notes'],
  shifts: ['name', 'start_time', 'end_time', 'grace_minutes', 'break_minutes', 'overtime_after_minutes', 'work_days', 'is_active'],
  devices: ['name', 'branch', 'ip', 'port', 'model', 'serial_number', 'status', 'last_test_at', 'last_sync_at'],
  employees: ['employee_code', 'biometric_user_id', 'name_ar', 'name_en', 'job_title', 'department', 'branch', 'phone', 'nationality',
    'hire_date', 'card_number', 'fingerprint_count', 'base_salary', 'is_active']
};
// A row with its keys in the report's order, the keys it does not name after them.
function repOrdered(type, r) {
  const order = REP_ORDER[type] || [];
  const o = {};
  order.forEach((k) => { if (Object.prototype.hasOwnProperty.call(r, k)) o[k] = r[k]; });
  Object.keys(r).forEach((k) => { if (!Object.prototype.hasOwnProperty.call(o, k)) o[k] = r[k]; });
  return o;
}
// Columns whose values are the system's own words (a request type, a finding's kind, the
// placeholder of a missing department): they read in the page's language on screen and in
// the files, while the data beside them stays as stored. A row names them itself, out of
// its columns.
function repWords(row, cols) {
  Object.defineProperty(row, 'wordCols', { value: cols, enumerable: false });
  return row;
}
// Columns of running text (a day's methods joined, notes, an address): their cells wrap, so
// the table fits its card at a laptop's width; every other cell keeps to one line.
const REP_WRAP_COLS = ['name_ar', 'attendance_method', 'notes', 'location_address', 'التفاصيل'];
// Yes and no of a switch column (1 / 0).
const REP_FLAG_COLS = ['is_active', 'face_verified', 'location_verified', 'evidence_available'];
// What only the phone measures: a punch of another kind (a terminal's, a manual one) stores
// zeros there that were never measured, so those cells stay empty.
const REP_PHONE_COLS = ['face_verified', 'face_distance', 'liveness_status', 'location_address', 'latitude', 'longitude',
  'location_accuracy', 'verification_id', 'server_time_utc', 'time_source', 'location_verified', 'location_sample_count',
  'location_spread_m', 'location_source'];
function repPhonePunch(r) { return /smart|mobile|face/.test(String((r && (r.attendance_method || r.source)) || '')); }
const REP_KEEP_KEYS = ['name_ar', 'employee_code', 'department', 'branch', 'work_date', 'job_title'];
const REQ_TYPES = { leave: 'إجازة', permission: 'إذن', out_of_office: 'خارج المكتب', overtime: 'ساعات إضافية', other: 'طلب آخر' };

const rep = { key: null, title: '', from: '', to: '', emp: '', group: '', hideEmpty: true, rows: [], error: '', seq: 0 };

// Reports that read more than the reports themselves: offered only to a user whose rights
// may read that too.
const REP_NEEDS = { payroll: 'payroll.view', leaves: 'requests.view', worked_req: 'dashboard.view' };
function repAllowed(key) { return !REP_NEEDS[key] || has(REP_NEEDS[key]); }

function repCard(key) {
  if (!repAllowed(key)) return null;
  for (const g of REP_GROUPS) for (const c of g[1]) if (c[0] === key) return c;
  return null;
}

function repRoot() { return v62ui.mount('reports'); }

function loadReports() {
  const root = repRoot();
  if (!root) return;
  if (rep.key) return repOpen(rep.key, { keepPeriod: true });
  repLibrary(root);
}

function repSaved() {
  try {
    const v = JSON.parse(localStorage.getItem(REP_SAVED_KEY) || '[]');
    return Array.isArray(v) ? v : [];
  } catch (e) {
    return [];
  }
}

function repLibrary(root) {
  root = root || repRoot();
  rep.key = null;
  const saved = repSaved();
  root.innerHTML = '<div class="v62-card rep-head"><h3>📊 مكتبة التقارير</h3><input type="search" id="repSearch" placeholder="دوّر على تقرير..." oninput="repFilter(this.value)"></div>' +
    (saved.length ? '<div class="v62-card"><b>تقاريري</b><div class="row" id="repSaved">' + saved.map((s, i) =>
      '<span class="chip"><button type="button" class="btn ghost" onclick="repOpenSaved(' + i + ')">' + esc(s.title) + '</button>' +
      '<button type="button" class="chip-x" data-i="' + i + '" onclick="repDeleteSaved(Number(this.dataset.i))" title="حذف">×</button></span>').join('') + '</div></div>' : '') +
    REP_GROUPS.map((g) => [g[0], g[1].filter((c) => repAllowed(c[0]))]).filter((g) => g[1].length).map((g) => '<div class="rep-group"><h4>' + esc(g[0]) + '</h4><div class="rep-cards">' + g[1].map((c) =>
      '<button type="button" class="v62-card rep-card" data-key="' + c[0] + '" data-text="' + esc(uiText(c[1]) + ' ' + uiText(c[2]) + ' ' + c[1] + ' ' + c[2]) +
      '" onclick="repOpen(\'' + c[0] + '\')"><span class="rep-ic">' + esc(c[3]) + '</span><b>' + esc(c[1]) + '</b><small>' + esc(c[2]) + '</small></button>').join('') +
      '</div></div>').join('');
}

function repFilter(text) {
  const t = String(text || '').trim().toLowerCase();
  document.querySelectorAll('.rep-group').forEach((g) => {
    let any = false;
    g.querySelectorAll('.rep-card').forEach((c) => {
      const on = !t || c.dataset.text.toLowerCase().includes(t);
      c.hidden = !on;
      any = any || on;
    });
    g.hidden = !any;
  });
}

function repMonthStart(d) { return d.slice(0, 8) + '01'; }

function repPrevMonth() {
  const t = new Date();
  const first = new Date(t.getFullYear(), t.getMonth() - 1, 1);
  const last = new Date(t.getFullYear(), t.getMonth(), 0);
  return [localDateText(first), localDateText(last)];
}

async function repEnsureEmployees() {
  if ((state.employees && state.employees.length) || !has('employees.view')) return;
  try {
    const j = await api('/api/employees/list');
    state.employees = j.rows || j.employees || [];
  } catch (e) { /* the filter lists nobody */ }
}

// opts: keepPeriod (re-entering the page), clearEmployee (from the dashboard).
async function repOpen(key, opts) {
  opts = opts || {};
  const card = repCard(key);
  if (!card) return;
  const again = opts.keepPeriod && rep.key === key && rep.from;
  rep.key = key;
  rep.title = card[1];
  if (opts.clearEmployee) rep.emp = '';
  if (!again) {
    rep.to = V62.today();
    rep.from = repMonthStart(rep.to);
  }
  await repEnsureEmployees();
  repToolbar();
  await repLoad();
}

function repToolbar() {
  const root = repRoot();
  const key = rep.key;
  const period = !REP_NO_PERIOD.includes(key);
  const empOpts = '<option value="">' + esc(key === 'emp_card' ? 'اختار موظف' : 'كل الموظفين') + '</option>' +
    empChoiceOptions(state.employees, rep.emp);
  const g = (v, label) => '<option value="' + v + '"' + (rep.group === v ? ' selected' : '') + '>' + label + '</option>';
  root.innerHTML = '<div class="v62-card rep-head"><button type="button" class="btn ghost" id="repBack" onclick="repLibrary()"><span class="dir-arrow">→</span> <span>كل التقارير</span></button>' +
    '<h3 id="repTitle">' + esc(rep.title) + '</h3><div class="row">' +
    '<button type="button" class="btn" id="repSave" onclick="repSave()">⭐ <span>حفظ</span></button>' +
    '<button type="button" class="btn" id="repXls" onclick="repExport(\'xls\')">⤓ Excel</button>' +
    '<button type="button" class="btn" id="repPdf" onclick="repExport(\'pdf\')">🖨 <span>طباعة</span></button></div></div>' +
    '<div class="v62-card rep-tools row">' +
    (period ? '<button type="button" class="btn" onclick="repQuick(\'month\')">الشهر ده</button>' +
      '<button type="button" class="btn" onclick="repQuick(\'prev\')">الشهر اللي فات</button>' +
      '<button type="button" class="btn" onclick="repQuick(\'week\')">آخر 7 أيام</button>' +
      '<input type="date" id="repFromF" value="' + esc(rep.from) + '" onchange="rep.from=this.value;repLoad()">' +
      '<input type="date" id="repToF" value="' + esc(rep.to) + '" onchange="rep.to=this.value;repLoad()">' +
      '<select id="repEmp" onchange="rep.emp=this.value;repLoad()">' + empOpts + '</select>' : '') +
    '<select id="repGroup" onchange="rep.group=this.value;repDraw()">' + g('', 'بدون تجميع') + g('department', 'حسب القسم') + g('branch', 'حسب الفرع') + '</select>' +
    '<label class="switch"><input type="checkbox" id="repHide"' + (rep.hideEmpty ? ' checked' : '') + ' onchange="rep.hideEmpty=this.checked;repDraw()"> <span>إخفاء الصفوف الفاضية</span></label></div>' +
    '<div id="repKpis" class="v62-kpis"></div><div id="repChart"></div><div id="repBody" class="v62-card"></div>';
}

function repQuick(k) {
  const t = V62.today();
  if (k === 'month') { rep.from = repMonthStart(t); rep.to = t; }
  else if (k === 'prev') { [rep.from, rep.to] = repPrevMonth(); }
  else if (k === 'week') { rep.from = V62.addDays(t, -6); rep.to = t; }
  $('repFromF').value = rep.from;
  $('repToF').value = rep.to;
  repLoad();
}

async function repServer(type, empID) {
  const q = '?type=' + encodeURIComponent(type) + '&from=' + encodeURIComponent(rep.from) + '&to=' + encodeURIComponent(rep.to) +
    '&employee_id=' + encodeURIComponent(empID === undefined ? rep.emp : empID);
  const j = await api('/api/reports/run' + q);
  const byCode = {};
  (state.employees || []).forEach((e) => { byCode[e.employee_code] = e; });
  return (j.rows || []).map((row) => {
    const r = repOrdered(type, row);
    const e = byCode[r.employee_code];
    if (e) {
      if (r.department === undefined || r.department === '') r.department = e.department || '';
      if (r.branch === undefined || r.branch === '') r.branch = e.branch || '';
    }
    return r;
  });
}

function repEmployeeCode() {
  const e = (state.employees || []).find((x) => String(x.id) === String(rep.emp));
  return e ? e.employee_code : '';
}

// The longest run of consecutive dates (the first wins a tie): [length, first, last].
function repLongestRun(dates) {
  const ds = Array.from(new Set(dates)).sort();
  let best = [0, '', ''], cur = [0, '', ''];
  ds.forEach((d, i) => {
    if (i > 0 && V62.addDays(ds[i - 1], 1) === d) { cur[0]++; cur[2] = d; }
    else cur = [1, d, d];
    if (cur[0] > best[0]) best = cur.slice();
  });
  return best;
}

function repConsecRows(absence) {
  const by = {};
  absence.forEach((r) => { (by[r.employee_code] = by[r.employee_code] || { r, dates: [] }).dates.push(r.work_date); });
  return Object.values(by).map(({ r, dates }) => ({ run: repLongestRun(dates), r, total: new Set(dates).size }))
    .filter((x) => x.run[0] >= 3).map((x) => ({
      name_ar: x.r.name_ar, employee_code: x.r.employee_code, 'أطول غياب متصل': x.run[0] + ' ' + uiText('أيام'),
      'من': x.run[1], 'إلى': x.run[2], 'إجمالي الغياب': uiCountAsWritten(x.total, 'يوم')
    }));
}

async function repLoadRows(key) {
  if (REP_SERVER[key] && key !== 'emp_card') return repServer(REP_SERVER[key]);
  if (key === 'emp_card') return repServer('daily');
  if (key === 'by_dept') {
    // Present days and late minutes come from the work rows of the window, absent days
    // from the work days without one; the monthly totals give the hours.
    const [monthly, daily, absence] = await Promise.all([repServer('monthly', ''), repServer('daily', ''), repServer('absence', '')]);
    // Employees without a department are gathered under the interface's placeholder, a
    // word of the page's language, not a department's name.
    const NONE = 'بدون قسم';
    const depOf = (r) => String(r.department || '').trim() || NONE;
    const by = {};
    const get = (d) => (by[d] = by[d] || repWords({ 'القسم': d, 'عدد الموظفين': 0, 'أيام الحضور': 0, 'أيام الغياب': 0, worked_minutes: 0, late_minutes: 0, overtime_minutes: 0 },
      d === NONE ? ['القسم'] : []));
    monthly.forEach((r) => { const g = get(depOf(r)); g['عدد الموظفين']++; g.worked_minutes += Number(r.worked_minutes) || 0; g.overtime_minutes += Number(r.overtime_minutes) || 0; });
    daily.forEach((r) => { const g = get(depOf(r)); g['أيام الحضور']++; g.late_minutes += Number(r.late_minutes) || 0; });
    absence.forEach((r) => { get(depOf(r))['أيام الغياب']++; });
    return Object.values(by);
  }
  if (key === 'worked_req') {
    const monthly = await repServer('monthly');
    let working = 0;
    try {
      const cal = await api('/api/calendar?year=' + encodeURIComponent(rep.from.slice(0, 4)));
      const m = (cal.months || [])[Number(rep.from.slice(5, 7)) - 1];
      working = m ? Number(m.working_days) || 0 : 0;
    } catch (e) { working = 0; }
    const hours = Number((state.settings || {}).hr_hours_per_day) || 8;
    const required = working * hours * 60;
    return monthly.map((r) => {
      const worked = Number(r.worked_minutes) || 0;
      return { name_ar: r.name_ar, employee_code: r.employee_code, department: r.department, 'الساعات المطلوبة': V62.HM(required),
        worked_minutes: worked, 'الفرق': V62.HM(worked - required), 'النسبة': required ? Math.round(worked * 100 / required) + '%' : '—' };
    });
  }
  if (key === 'consec') return repConsecRows(await repServer('absence'));
  if (key === 'mobile') {
    return (await repServer('movements')).filter((r) => /smart|mobile|face/.test(String(r.attendance_method || r.source || '')));
  }
  if (key === 'tamper') {
    const j = await api('/api/insights/anomalies?from=' + encodeURIComponent(rep.from) + '&to=' + encodeURIComponent(rep.to));
    const sev = { high: 'عالية', medium: 'متوسطة', low: 'منخفضة' };
    return (j.anomalies || []).map((a) => {
      const row = repWords({ 'الموظف': a.employee, 'النوع': REP_ANOMALY_TITLES[a.kind] || a.title, 'التفاصيل': repAnomalyDetail(a), 'الخطورة': sev[a.severity] ? uiText(sev[a.severity], '', 'severity') : a.severity }, ['النوع']);
      // The screen's markup of the detail rides along, out of the columns and the exports.
      Object.defineProperty(row, 'detailHTML', { value: repAnomalyDetailHTML(a), enumerable: false });
      return row;
    });
  }
  if (key === 'leaves') {
    const j = await api('/api/requests/list?status=approved');
    return (j.rows || []).filter((r) => {
      const to = r.to_date || r.from_date;
      return String(r.from_date) <= rep.to && String(to) >= rep.from && (!rep.emp || String(r.employee_id) === String(rep.emp));
    }).map((r) => repWords({
      name_ar: r.name_ar || r.employee_name, employee_code: r.employee_code, 'النوع': REQ_TYPES[r.request_type] || r.request_type,
      'من': r.from_date, 'إلى': r.to_date || r.from_date,
      'المدة': requestLengthText(r, true) || uiCountAsWritten(0, 'ساعة'),
      'الرصيد المتبقي': r.request_type === 'leave' && r.remaining_days !== undefined ? r.remaining_days : '—'
    }, REQ_TYPES[r.request_type] ? ['النوع'] : []));
  }
  if (key === 'payroll') {
    const j = await api('/api/payroll?month=' + encodeURIComponent(rep.from.slice(0, 7)));
    const code = repEmployeeCode();
    const n = (r, k) => Number(r[k]) || 0;
    return (j.rows || []).filter((r) => !rep.emp || r.employee_code === code).map((r) => ({
      name_ar: r.name_ar, employee_code: r.employee_code, 'الأساسي': money(r.base_salary),
      'البدلات والمكافآت': money(n(r, 'allowances') + n(r, 'bonus') + n(r, 'overtime_pay')),
      'الخصومات': money(n(r, 'absence_deduction') + n(r, 'late_deduction') + n(r, 'manual_deduction') + n(r, 'items_deduction') + n(r, 'loan_installment')),
      'التأمينات والضرائب': money(n(r, 'social_insurance') + n(r, 'income_tax') + n(r, 'martyrs_fund')),
      'الصافي': money(r.net_salary)
    }));
  }
  return [];
}

async function repLoad() {
  const seq = ++rep.seq;
  const body = $('repBody');
  if (rep.key === 'emp_card' && !rep.emp) {
    rep.rows = [];
    $('repKpis').innerHTML = '';
    $('repChart').innerHTML = '';
    body.innerHTML = v62ui.empty('🪪', 'اختار موظف', 'كارت الموظف بيتعمل لموظف واحد.');
    return;
  }
  body.innerHTML = '<div class="v62-loading">…</div>';
  try {
    const rows = await repLoadRows(rep.key);
    if (seq !== rep.seq) return;
    rep.rows = rows;
    rep.error = '';
  } catch (e) {
    if (seq !== rep.seq) return;
    rep.rows = [];
    $('repKpis').innerHTML = '';
    $('repChart').innerHTML = '';
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  repDraw();
}

// A row is empty when all its figures are; a row that carries no figure at all (an absence
// day: who and when) is itself the fact and is never empty.
function repIsEmpty(r) {
  const figures = Object.keys(r).filter((k) => !REP_KEEP_KEYS.includes(k) && !REP_HIDDEN_COLS.includes(k));
  return figures.length > 0 && figures.every((k) =>
    r[k] === undefined || r[k] === null || r[k] === '' || r[k] === '—' || r[k] === '0' || r[k] === 0);
}

function repShown() {
  const rows = rep.rows || [];
  if (!rep.hideEmpty) return { rows, hidden: 0 };
  const shown = rows.filter((r) => !repIsEmpty(r));
  return { rows: shown, hidden: rows.length - shown.length };
}

function repColumns(rows) {
  const first = rows[0] || rep.rows[0];
  if (!first) return [];
  const keys = Object.keys(first).filter((k) => !REP_HIDDEN_COLS.includes(k));
  const lead = ['name_ar', 'employee_code'].filter((k) => keys.includes(k));
  return lead.concat(keys.filter((k) => !lead.includes(k)));
}

// The cell of column `k` with value `v` of row `r` (a punch's word also needs its source).
function repCell(k, v, plain, r) {
  if (r && r.wordCols && r.wordCols.includes(k)) return uiText(String(v));
  if (rep.key === 'movements' && REP_PHONE_COLS.includes(k) && !repPhonePunch(r)) return plain ? '' : '—';
  if (/minutes$/.test(k)) return V62.HM(v);
  if (k === 'work_days' && rep.key === 'shifts') return repWorkDays(v);
  if (REP_FLAG_COLS.includes(k) && v !== undefined && v !== null && v !== '') return uiText(Number(v) ? 'نعم' : 'لا');
  if (k === 'base_salary' && v !== undefined && v !== null && v !== '') return money(v);
  if (k === 'punch_type') return plain ? V62.punchTypeText(v, (r || {}).source) : V62.punchTypeHTML(v, (r || {}).source);
  if (k === 'status') return plain ? uiText(badgeWord(v)) : badge(v);
  if (k === 'attendance_method') return repMethodCell(v || (r || {}).source, plain);
  if (k === 'first_in' || k === 'last_out') return V62.clock(v);
  if (REP_VALUE_WORDS[k] && Object.prototype.hasOwnProperty.call(REP_VALUE_WORDS[k], String(v))) return uiText(REP_VALUE_WORDS[k][String(v)]);
  if (v === undefined || v === null || v === '') return '—';
  return String(v);
}

// A shift's work days ("0,1,2,3,4", Sunday = 0) as the names of the days in the page's
// language; a piece that is not a day's number stays as written.
function repWorkDays(v) {
  const days = String(v === undefined || v === null ? '' : v).split(',').map((d) => d.trim()).filter(Boolean);
  if (!days.length) return '—';
  return days.map((d) => (/^[0-6]$/.test(d) ? uiText(V62.AR_DAYS[Number(d)]) : d)).join(uiListSep());
}

// An anomaly's detail in the interface language; a kind this client does not know keeps the
// service's sentence.
function repAnomalyPieces(a) {
  const pieces = REP_ANOMALY_PIECES[a.kind];
  const d = String(a.detail || '');
  if (!pieces) return null;
  const numbers = (d.match(/\d+/g) || []).map(Number);
  return pieces(a, numbers, (/\d{1,2}:\d{2}/.exec(d) || [''])[0]);
}
function repAnomalyDetail(a) {
  const pieces = repAnomalyPieces(a);
  return pieces ? uiJoin(...pieces) : String(a.detail || '');
}
// The same as markup, for the screen: the names in it marked as data.
function repAnomalyDetailHTML(a) {
  const pieces = repAnomalyPieces(a);
  if (!pieces) return uiData(a.detail || '');
  return pieces.map((p) => (Array.isArray(p) ? uiData(p.join('')) : esc(typeof p === 'string' ? uiText(p) : String(p)))).join('');
}

// A method cell: a code's icon and word, or the service's labels of a day's methods, each
// translated on its own.
function repMethodCell(v, plain) {
  const code = String(v === undefined || v === null ? '' : v).trim();
  if (!code) return '—';
  if (Object.prototype.hasOwnProperty.call(V62.METHOD_ICONS, code)) {
    const word = V62.METHOD_ICONS[code][1];
    return plain ? uiText(word) : V62.methodIcon(code) + ' ' + esc(uiText(word));
  }
  const parts = [];
  let rest = code;
  while (rest) {
    const known = REP_METHOD_LABELS.find((l) => rest === l || rest.startsWith(l + ' + '));
    if (!known) { parts.push(rest); break; }
    parts.push(known);
    rest = rest.slice(known.length + 3);
  }
  const text = parts.map((p) => uiText(p)).join(' + ');
  return plain ? text : esc(text);
}

function repDraw() {
  const body = $('repBody');
  if (!body) return;
  const { rows, hidden } = repShown();
  const cols = repColumns(rows);
  const minuteCols = cols.filter((c) => /minutes$/.test(c));
  let kpis = v62ui.kpi('عدد الصفوف', rows.length, '', hidden ? hidden + ' ' + uiText('فاضي متخفي') : '');
  minuteCols.slice(0, 4).forEach((c) => {
    const total = rows.reduce((s, r) => s + (Number(r[c]) || 0), 0);
    kpis += v62ui.kpi(uiText('إجمالي') + ' ' + uiText(REP_LABELS[c] || c), V62.HM(total));
  });
  if (cols.includes('absent_days')) kpis += v62ui.kpi('أيام الغياب', uiCountAsWritten(rows.reduce((s, r) => s + (Number(r.absent_days) || 0), 0), 'يوم'));
  $('repKpis').innerHTML = kpis;
  const nameCol = cols.find((c) => c === 'name_ar' || c === 'name' || c === 'القسم' || c === 'الموظف');
  let chart = '';
  if (minuteCols.length && rows.length >= 2 && rows.length <= 40 && nameCol) {
    const c = minuteCols[0];
    const top = rows.filter((r) => Number(r[c]) > 0).sort((a, b) => Number(b[c]) - Number(a[c])).slice(0, 8);
    const max = Math.max(1, ...top.map((r) => Number(r[c])));
    if (top.length) chart = '<div class="v62-card"><div class="dash-bars" id="repBars">' + top.map((r) => '<div class="bar-row"><span class="bar-label">' + uiData(r[nameCol]) +
      '</span><span class="bar-track"><span class="bar-fill" style="width:' + Math.max(3, Number(r[c]) * 100 / max).toFixed(1) + '%"></span></span><b class="bar-value">' +
      esc(V62.HM(r[c])) + '</b></div>').join('') + '</div></div>';
  }
  $('repChart').innerHTML = chart;
  if (!(rep.rows || []).length) {
    body.innerHTML = v62ui.empty('📭', 'مفيش بيانات في الفترة دي', 'جرّب فترة تانية أو اسحب الحركات من جهاز البصمة.');
    return;
  }
  const head = '<thead><tr>' + cols.map((c) => '<th>' + esc(REP_LABELS[c] || c) + '</th>').join('') + '</tr></thead>';
  const line = (r) => '<tr>' + cols.map((c) => {
    const v = repCell(c, r[c], false, r);
    const safe = (c === 'status' || c === 'attendance_method' || c === 'punch_type') ? v
      : c === 'التفاصيل' && r.detailHTML ? r.detailHTML
      : REP_DATA_COLS.includes(c) && v !== '—' && !(r.wordCols && r.wordCols.includes(c)) ? uiData(v) : esc(v);
    return '<td' + (REP_WRAP_COLS.includes(c) ? ' class="rep-wrap"' : '') + '>' + (c === 'name_ar' ? '<b>' + safe + '</b>' : safe) + '</td>';
  }).join('') + '</tr>';
  let tbody = '';
  if (rep.group) {
    const groups = {};
    const none = 'غير محدد';
    rows.forEach((r) => { const g = String(r[rep.group] || '').trim() || none; (groups[g] = groups[g] || []).push(r); });
    Object.keys(groups).sort().forEach((g) => {
      tbody += '<tr class="rep-group-row"><td colspan="' + cols.length + '"><b>' + (g === none ? esc(g) : uiData(g)) + '</b> (' + groups[g].length + ')</td></tr>' + groups[g].map(line).join('');
    });
  } else {
    tbody = rows.map(line).join('');
  }
  body.innerHTML = '<table class="v62-table" id="repTable">' + head + '<tbody>' + tbody + '</tbody></table>';
}

function repExport(kind) {
  const { rows } = repShown();
  if (!rows.length) { toast('مفيش بيانات', true); return; }
  const cols = repColumns(rows);
  const out = rows.map((r) => {
    const o = {};
    // Data (names, branches, departments, shifts...) is written as stored: repCell gives the
    // words of the coded columns in the interface language already, and nothing else of a
    // row is looked up.
    cols.forEach((c) => { o[uiText(REP_LABELS[c] || c)] = repCell(c, r[c], true, r); });
    return o;
  });
  const title = uiText(rep.title) + ' ' + rep.from + ' — ' + rep.to;
  let summary = uiText('الفترة:') + ' ' + rep.from + ' ' + uiText('إلى') + ' ' + rep.to;
  const e = (state.employees || []).find((x) => String(x.id) === String(rep.emp));
  // Named with the code, as in the picker: a namesake's report says whose it is.
  if (e) summary += ' · ' + uiText('الموظف:') + ' ' + [e.name_ar || e.name_en, e.employee_code].filter(Boolean).join(' — ');
  v62Export(out, title, kind, summary);
}

function repSave() {
  const name = prompt(uiText('اسم التقرير'), uiText(rep.title));
  if (name === null || !String(name).trim()) return;
  const list = repSaved();
  list.push({ title: String(name).trim(), type: rep.key, emp: rep.emp, group: rep.group });
  while (list.length > 12) list.shift();
  localStorage.setItem(REP_SAVED_KEY, JSON.stringify(list));
  toast('اتحفظ في تقاريري');
}

function repOpenSaved(i) {
  const s = repSaved()[i];
  if (!s) return;
  rep.emp = s.emp || '';
  rep.group = s.group || '';
  repOpen(s.type);
}

function repDeleteSaved(i) {
  const list = repSaved();
  list.splice(i, 1);
  localStorage.setItem(REP_SAVED_KEY, JSON.stringify(list));
  repLibrary();
}
