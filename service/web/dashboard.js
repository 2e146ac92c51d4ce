// The dashboard page: today's figures of the company or one branch, the latest punches,
// quick actions and the 30-day analytics drawn as charts by this file's own SVG code.

const dash = { branch: '', analytics: null, branchesLoaded: false, seq: 0 };

// Numbers in the page's locale; an Arabic page keeps the Latin digits of its other screens.
function v62Locale() {
  return { ar: 'ar-EG-u-nu-latn', en: 'en-GB', de: 'de-DE', fr: 'fr-FR' }[state.lang] || 'ar-EG-u-nu-latn';
}

// The range line of the analytics writes its dates and count in Arabic-Indic digits on an
// Arabic page.
function dashRangeDigits(text) {
  const s = String(text === undefined || text === null ? '' : text);
  return state.lang === 'ar' ? s.replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]) : s;
}

function v62Num(n) {
  const v = Number(n || 0);
  try { return v.toLocaleString(v62Locale()); } catch (e) { return String(v); }
}

function dashRoot() {
  const sec = $('page-dashboard');
  if (!sec) return null;
  let root = $('dashRoot');
  if (!root) {
    sec.classList.add('v62-on');
    root = document.createElement('div');
    root.id = 'dashRoot';
    root.className = 'v62root';
    sec.insertBefore(root, sec.firstChild);
  }
  return root;
}

function dashDateLine() {
  const d = new Date();
  try {
    return d.toLocaleDateString(v62Locale(), { day: 'numeric', month: 'long', year: 'numeric' });
  } catch (e) {
    return d.toDateString();
  }
}

async function dashFillBranches() {
  if (!has('dashboard.view')) return;
  try {
    const j = await api('/api/branches');
    state.branches = (j.rows || []).map((r) => r.branch).filter(Boolean);
  } catch (e) { /* the filter keeps "all branches" */ }
  dash.branchesLoaded = true;
  const sel = $('dashBranch');
  if (!sel) return;
  dash.branch = branchFilterValue(state.branches, dash.branch);
  sel.innerHTML = branchFilterOptions(state.branches, dash.branch);
}

function dashCard(id, icon, label, value, action) {
  return '<button type="button" class="v62-kpi dash-card" id="' + id + '" onclick="' + action + '"><span class="k-label">' +
    esc(icon) + ' <span>' + esc(label) + '</span></span><b class="k-value">' + esc(v62Num(value)) + '</b></button>';
}

function dashSync(mode) {
  if (typeof window.syncAllNow === 'function') return window.syncAllNow(mode);
  toast('شاشة الأجهزة مش متاحة', true);
  return undefined;
}

function dashOpenReport(key) {
  go('reports');
  if (typeof window.repOpen === 'function') window.repOpen(key, { clearEmployee: true });
}

function dashFrame(root) {
  if ($('dashMain')) return;
  const quick = [];
  if (has('employees.manage')) quick.push('<button type="button" class="btn" onclick="go(\'employees\')">+ <span>إضافة موظف</span></button>');
  if (has('devices.view')) quick.push('<button type="button" class="btn" onclick="dashSync(\'logs\')">⤓ <span>سحب الحركات</span></button>');
  if (has('reports.view')) quick.push('<button type="button" class="btn" onclick="dashOpenReport(\'daily\')">📊 <span>التقرير اليومي</span></button>');
  if (has('backup.manage')) quick.push('<button type="button" class="btn" onclick="dashBackup()">💾 <span>نسخة احتياطية دلوقتي</span></button>');
  root.innerHTML =
    '<div class="v62-card dash-head"><div><b id="dashDate"></b></div>' +
    '<label><span>الفرع</span> <select id="dashBranch" onchange="dash.branch=this.value;loadDashboard()"><option value="">كل الفروع</option></select></label>' +
    (has('devices.view') ? '<button type="button" class="btn" id="dashSyncAll" onclick="dashSync(\'full\')">⟳ <span>مزامنة كل الأجهزة</span></button>' : '') +
    '</div><div id="dashMain"></div>' +
    (quick.length ? '<div class="v62-card dash-quick"><b>إجراءات سريعة</b><div class="row">' + quick.join('') + '</div></div>' : '') +
    '<div id="dashAnalytics" class="dash-analytics"></div>';
}

async function dashBackup() {
  try {
    await api('/api/backup/now', 'POST', {});
    toast('تم عمل نسخة احتياطية');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

async function loadDashboard() {
  const root = dashRoot();
  if (!root) return;
  dashFrame(root);
  $('dashDate').textContent = dashDateLine();
  if (!dash.branchesLoaded) await dashFillBranches();
  const seq = ++dash.seq;
  let j = {};
  try {
    j = await api('/api/dashboard?branch=' + encodeURIComponent(dash.branch));
  } catch (e) {
    if (seq === dash.seq) $('dashMain').innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  if (seq !== dash.seq) return;
  const n = (k) => Number(j[k] || 0);
  const cards = [
    dashCard('dcBranches', '🏢', 'إجمالي الفروع', n('total_branches'), "go('employees')"),
    dashCard('dcEmployees', '👥', 'إجمالي الموظفين', n('total_employees'), "go('employees')"),
    dashCard('dcPresent', '✅', 'حاضر دلوقتي', n('present'), "dashOpenReport('daily')"),
    dashCard('dcAbsent', '🚫', 'غايب', n('absent'), "dashOpenReport('absence')"),
    dashCard('dcLate', '⏰', 'متأخر النهارده', n('late_today'), "dashOpenReport('late')"),
    dashCard('dcOnline', '🖐️', 'أجهزة متصلة', n('online_devices'), "go('devices')")
  ];
  const recent = Array.isArray(j.recent) ? j.recent : [];
  let table;
  if (!recent.length) {
    table = '<div class="v62-empty" id="dashRecentEmpty"><b><span>لا توجد حركات حتى الآن</span>' +
      (dash.branch ? '<span> في هذا الفرع</span>' : '') + '</b>' +
      (has('devices.view') ? '<button type="button" class="btn" onclick="dashSync(\'logs\')">⤓ <span>سحب الحركات</span></button>' : '') + '</div>';
  } else {
    table = '<table class="v62-table" id="dashRecent"><thead><tr><th>الموظف</th><th>الفرع</th><th>الجهاز</th><th>الحركة</th><th>الوقت</th></tr></thead><tbody>' +
      recent.map((r) => '<tr><td><b>' + uiData(r.name_ar) + '</b><br><small>' + uiData(r.employee_code) + '</small></td><td>' +
        uiData(r.branch || '—') + '</td><td>' + uiData(r.device_name || '—') + '</td><td>' + V62.punchBadge(r.punch_type, r.source) + '</td><td dir="ltr">' +
        esc(r.punch_time) + '</td></tr>').join('') + '</tbody></table>';
  }
  $('dashMain').innerHTML = '<div class="v62-kpis dash-cards">' + cards.join('') + '</div>' +
    '<div class="v62-card"><div class="card-head"><b>آخر الحركات</b> <span class="pill" id="dashPunches">' +
    esc(v62Num(n('today_punches')) + ' ' + uiPlural(n('today_punches'), 'حركة اليوم')) + '</span></div>' + table + '</div>';
  await loadAnalytics();
}

async function loadAnalytics() {
  const box = $('dashAnalytics');
  if (!box) return;
  try {
    dash.analytics = await api('/api/dashboard/analytics?branch=' + encodeURIComponent(dash.branch));
  } catch (e) {
    const m = String(e.message || '');
    if (/not_found|404|unknown|not found/i.test(m)) {
      box.innerHTML = '<div class="v62-card" id="dashUpdate"><b>⬆️ التحليلات محتاجة تحديث برنامج الشركة</b><p>حدّث برنامج الشركة لإصدار 6.1.0 أو أحدث علشان تظهر التحليلات.</p></div>';
    } else {
      box.innerHTML = '<div class="v62-error">' + esc(errorLabel(m)) + '</div>';
    }
    return;
  }
  renderAnalytics(dash.analytics);
}

// The daily rates as an area-and-line chart; time runs in the page's direction, so the
// oldest day stands on the right of a right-to-left page and on the left otherwise.
function dashDailyChart(daily) {
  // The drawing is laid out left to right in its own coordinates (the SVG is marked ltr, so
  // a text anchor means the same side on every page); the rate axis stands on the page's
  // start side, with room for its labels, and the other side keeps room for half a date.
  const W = 720, H = 220, AXIS = 44, EDGE = 22, T = 12, B = 28;
  const n = daily.length;
  const rtl = !(window.MIVAK_I18N && MIVAK_I18N.dir() === 'ltr');
  const L = rtl ? EDGE : AXIS, R = rtl ? AXIS : EDGE;
  const step = n > 1 ? (W - L - R) / (n - 1) : 0;
  const x = (i) => (rtl ? W - R - i * step : L + i * step);
  // A date near either edge is anchored inside the box, so it is never cut.
  const anchor = (i) => (x(i) > W - 20 ? 'end' : x(i) < 20 ? 'start' : 'middle');
  const y = (rate) => T + (H - T - B) * (1 - Math.max(0, Math.min(100, Number(rate) || 0)) / 100);
  let grid = '';
  [0, 25, 50, 75, 100].forEach((g) => {
    grid += '<line class="grid" x1="' + L + '" x2="' + (W - R) + '" y1="' + y(g) + '" y2="' + y(g) + '"/>' +
      '<text class="axis" x="' + (rtl ? W - R + 6 : L - 6) + '" y="' + (y(g) + 4) + '" text-anchor="' + (rtl ? 'start' : 'end') + '">' + g + '%</text>';
  });
  const pts = daily.map((d, i) => x(i).toFixed(1) + ',' + y(d.rate).toFixed(1));
  const area = 'M' + x(0).toFixed(1) + ',' + y(0) + ' L' + pts.join(' L') + ' L' + x(n - 1).toFixed(1) + ',' + y(0) + ' Z';
  let labels = '', dots = '';
  daily.forEach((d, i) => {
    if (i % 5 === 0 || i === n - 1) {
      labels += '<text class="axis" x="' + x(i).toFixed(1) + '" y="' + (H - 8) + '" text-anchor="' + anchor(i) + '">' + esc(String(d.date || '').slice(5)) + '</text>';
    }
    const tip = d.date + ' · ' + uiText('الحضور') + ' ' + d.rate + '% · ' + uiText('حاضر') + ' ' + d.present + ' · ' +
      uiText('متأخر') + ' ' + d.late + ' · ' + uiText('غايب') + ' ' + d.absent;
    dots += '<circle class="pt" cx="' + x(i).toFixed(1) + '" cy="' + y(d.rate).toFixed(1) + '" r="4"><title>' + esc(tip) + '</title></circle>';
  });
  return '<svg id="dashDaily" class="dash-chart" viewBox="0 0 ' + W + ' ' + H + '" role="img" data-days="' + n + '" direction="ltr" style="direction:ltr">' + grid +
    '<path class="area" d="' + area + '"/><polyline class="line" points="' + pts.join(' ') + '"/>' + labels + dots + '</svg>';
}

function dashBars(id, items, emptyText) {
  if (!items.length) return '<div class="v62-empty small" id="' + id + '"><b>' + esc(emptyText) + '</b></div>';
  return '<div class="dash-bars" id="' + id + '">' + items.map((it) =>
    '<div class="bar-row" title="' + esc(it.tip || '') + '"><span class="bar-label">' + it.label + '</span><span class="bar-track"><span class="bar-fill" style="width:' +
    Math.max(0, Math.min(100, Number(it.pct) || 0)).toFixed(1) + '%"></span></span><b class="bar-value">' + esc(it.value) + '</b></div>').join('') + '</div>';
}

function renderAnalytics(a) {
  const box = $('dashAnalytics');
  if (!box || !a) return;
  const daily = Array.isArray(a.daily) ? a.daily : [];
  const anyPresent = daily.some((d) => Number(d.present) > 0);
  const range = '<p class="dash-range" data-digits="arab"><span>من</span> <bdi>' + esc(dashRangeDigits(a.from)) + '</bdi> <span data-i18n-ctx="range_to">إلى</span> <bdi>' +
    esc(dashRangeDigits(a.to)) + '</bdi> · ' + esc(dashRangeDigits(v62Num(a.employees))) + ' <span>' + esc(uiPlural(a.employees, 'موظف نشط')) + '</span></p>';
  const kpis = '<div class="v62-kpis">' +
    v62ui.kpi('متوسط الحضور', v62Num(a.avg_attendance_rate) + '%') + v62ui.kpi('ساعات العمل', v62Num(a.worked_hours)) +
    v62ui.kpi('ساعات إضافية', v62Num(a.overtime_hours)) + v62ui.kpi('ساعات التأخير', v62Num(a.late_hours)) +
    v62ui.kpi('ساعات الانصراف المبكر', v62Num(a.early_leave_hours)) + '</div>';
  const chart = anyPresent ? dashDailyChart(daily) :
    '<div class="v62-empty" id="dashNoPunches"><b>لسه مفيش حركات في آخر 30 يوم</b>' +
    (has('devices.view') ? '<button type="button" class="btn" onclick="dashSync(\'logs\')">⤓ <span>سحب الحركات</span></button>' : '') + '</div>';
  const weekday = (a.weekday || []).map((w) => ({ label: '<span>' + esc(V62.AR_DAYS[w.day] || '') + '</span>', pct: w.rate, value: v62Num(w.rate) + '%' }));
  const arrivals = Array.isArray(a.arrivals) ? a.arrivals : [];
  const maxArr = Math.max(0, ...arrivals.map((x) => Number(x.count) || 0));
  const arrivalHTML = maxArr === 0 ? '<div class="v62-empty small" id="dashArrivals"><b>لا توجد بيانات كافية</b></div>' :
    '<div class="dash-columns" id="dashArrivals">' + arrivals.map((x) => {
      const h = Number(x.hour);
      const tip = String(h).padStart(2, '0') + ':00–' + String(h + 1).padStart(2, '0') + ':00 · ' + v62Num(x.count);
      return '<div class="col" title="' + esc(tip) + '"><span class="col-fill" style="height:' + ((Number(x.count) || 0) * 100 / maxArr).toFixed(1) +
        '%"></span><small>' + esc(h) + '</small></div>';
    }).join('') + '</div>';
  const deps = (a.departments || []).slice(0, 8).map((d) => ({ label: uiData(d.name) + ' (' + esc(v62Num(d.employees)) + ')', pct: d.rate, value: v62Num(d.rate) + '%' }));
  const lates = Array.isArray(a.top_late) ? a.top_late : [];
  const maxLate = Math.max(1, ...lates.map((l) => Number(l.minutes) || 0));
  const lateItems = lates.map((l) => ({
    label: uiData(l.name) + ' · ' + esc(v62Num(l.times)) + ' <span>مرة</span>',
    pct: (Number(l.minutes) || 0) * 100 / maxLate, value: v62Num(l.minutes) + ' ' + uiText('د')
  }));
  box.innerHTML = '<div class="v62-card"><div class="card-head"><b>📈 تحليلات آخر 30 يوم</b></div>' + range + kpis + '</div>' +
    '<div class="v62-card"><b>نسبة الحضور اليومية</b>' + chart + '</div>' +
    '<div class="dash-grid"><div class="v62-card"><b>الحضور حسب أيام الأسبوع</b>' + dashBars('dashWeekday', weekday, 'لا توجد بيانات كافية') + '</div>' +
    '<div class="v62-card"><b>مواعيد الوصول</b>' + arrivalHTML + '</div>' +
    '<div class="v62-card"><b>الحضور حسب القسم</b>' + dashBars('dashDepartments', deps, 'لا توجد بيانات كافية') + '</div>' +
    '<div class="v62-card"><b>الأكثر تأخيرًا</b>' + dashBars('dashTopLate', lateItems, '👏 مفيش تأخير في آخر 30 يوم') + '</div></div>';
}

// The live refresh of the terminal screens reloads the dashboard after its live-state
// call when the dashboard is the open page and no dialog is open.
(function wrapLiveRefresh() {
  let wrapped = null;
  const hook = () => {
    const inner = window.refreshLiveDevices;
    if (typeof inner !== 'function' || inner === wrapped) return;
    wrapped = async function () {
      const r = await inner.apply(this, arguments);
      const sec = $('page-dashboard');
      if (!IS_REMOTE && !document.hidden && sec && sec.classList.contains('active') && $('modal').hidden) {
        try { await loadDashboard(); } catch (e) { /* the next round tries again */ }
      }
      return r;
    };
    window.refreshLiveDevices = wrapped;
  };
  hook();
  window.addEventListener('load', hook);
})();
