// The punch log tab of the live attendance page: the raw punches of a period, and the
// delete of one punch from the local database.
//
// The live attendance page draws the tab with plRender(container, {from, to, q}). Until
// that page exists, a small page of its own hosts the tab: the day, the two quick ranges
// and the search of the page.

const PL_SHOWN = 800;
const PL_METHODS = {
  finger: ['🖐️', 'بصمة إصبع'], fingerprint: ['🖐️', 'بصمة إصبع'], card: ['💳', 'كارت'], face: ['🙂', 'وجه'],
  smart: ['📱', 'موبايل'], mobile: ['📱', 'موبايل'], manual: ['✍️', 'يدوي'], device: ['🖐️', 'جهاز'], password: ['🔢', 'رقم سري']
};

function plType(t) {
  const v = String(t === undefined || t === null ? '' : t);
  if (v === 'in' || v === '0') return 'دخول';
  if (v === 'out' || v === '1') return 'خروج';
  if (v === 'break_out') return 'خروج استراحة';
  if (v === 'break_in') return 'رجوع استراحة';
  return 'حركة';
}

function plMethod(r) {
  const v = String(r.attendance_method || r.source || '');
  const m = PL_METHODS[v];
  if (m) return '<span class="pl-method" title="' + esc(m[1]) + '">' + esc(m[0]) + '</span>';
  return '<span class="pl-method" title="' + esc(v || '—') + '">•</span>';
}

// Draws the punches of the period into the container; the search text narrows them.
async function plRender(box, period) {
  if (!box) return;
  const from = period.from;
  const to = period.to;
  box.innerHTML = '<div class="v62-loading">جاري تحميل البيانات...</div>';
  let rows;
  try {
    const j = await api('/api/attendance/list?from=' + encodeURIComponent(from) + '&to=' + encodeURIComponent(to) + '&employee_id=');
    rows = recRows(j.rows);
  } catch (e) {
    box.innerHTML = '<div class="v62-error"></div>';
    box.firstChild.textContent = errorLabel(e.message);
    return;
  }
  box.plRows = rows;
  plDraw(box, rows, period.q);
}

// The punches shown: the search text, trimmed and lower-cased, in the name or the code.
function plDraw(box, rows, search) {
  const q = String(search || '').trim().toLowerCase();
  const shown = rows.filter((r) => !q || String(r.name_ar || '').toLowerCase().includes(q) || String(r.employee_code || '').includes(q));
  if (!shown.length) {
    box.innerHTML = v62ui.empty('🕒', 'مفيش حركات في الفترة دي', 'لو متوقع إن فيه بصمات، اسحب الحركات من جهاز البصمة من صفحة الفروع.',
      '<button type="button" class="btn" onclick="go(\'devices\')">فتح الفروع</button>');
    return;
  }
  const manage = has('attendance.manage');
  const body = shown.slice(0, PL_SHOWN).map((r) =>
    '<tr data-id="' + esc(r.id) + '"><td class="rec-person">' + V62.avatar(r.name_ar, '') + '<span><b>' + esc(r.name_ar) + '</b><small>' + esc(r.employee_code) + '</small></span></td>' +
    '<td dir="ltr">' + esc(String(r.punch_time || '').slice(0, 16).replace('T', ' ')) + '</td>' +
    '<td>' + esc(plType(r.punch_type)) + '</td><td>' + plMethod(r) + '</td>' +
    '<td>' + esc(r.device_name || r.location_address || '—') + '</td>' +
    (manage ? '<td><button type="button" data-id="' + Number(r.id) + '" class="btn small danger" title="حذف" onclick="deletePunch(this.dataset.id)">🗑</button></td>' : '') + '</tr>').join('');
  box.innerHTML = '<div class="rec-scroll"><table class="v62-table" id="plTable"><thead><tr><th>الموظف</th><th>الوقت</th><th>الحركة</th><th>الطريقة</th><th>الجهاز / الموقع</th>' +
    (manage ? '<th></th>' : '') + '</tr></thead><tbody>' + body + '</tbody></table></div>' +
    (shown.length > PL_SHOWN ? '<p class="rec-note" id="plMore">معروض أول ٨٠٠ حركة — صدّر Excel للكل</p>' : '');
}

async function deletePunch(id) {
  if (!confirm(uiText('حذف الحركة من قاعدة MIVAK المحلية فقط؟ لن يتم تعديل جهاز البصمة.'))) return;
  try {
    await api('/api/attendance/delete', 'POST', { id });
    recReload('loadAttendance');
    recRefreshShared();
  } catch (e) {
    toast(e.message, true);
  }
}

/* ---------------- Host page until the live attendance page exists ---------------- */

const pl = { day: '', range: '' };

function plPeriod() {
  const today = V62.today();
  if (pl.range === 'week') return { from: V62.addDays(today, -6), to: today };
  if (pl.range === 'month') return { from: today.slice(0, 8) + '01', to: today };
  const day = pl.day || today;
  return { from: day, to: day };
}

function plSetRange(range) {
  pl.range = range;
  recReload('loadAttendance');
}

if (typeof window.loadAttendance !== 'function') {
  window.loadAttendance = async function loadAttendance() {
    const root = v62mount('attendance');
    if (!root) return;
    if (!$('plBox')) {
      root.innerHTML = v62ui.tabs('attTabs', [['log', 'سجل الحركات', '🕒']], 'log', '') +
        '<div class="filters"><label>اليوم <input id="plDay" type="date" onchange="pl.day=this.value; pl.range=\'\'; loadAttendance()"></label>' +
        '<span class="rec-inline"><button type="button" class="btn small" onclick="plSetRange(\'week\')">آخر ٧ أيام</button>' +
        '<button type="button" class="btn small" onclick="plSetRange(\'month\')">الشهر ده</button></span>' +
        '<label>بحث <input id="plSearch" placeholder="اسم أو كود الموظف" oninput="plDraw($(\'plBox\'), $(\'plBox\').plRows || [], this.value)"></label></div><div id="plBox"></div>';
    }
    if (!$('plDay').value) $('plDay').value = pl.day || V62.today();
    const period = plPeriod();
    period.q = $('plSearch').value;
    await plRender($('plBox'), period);
  };
}
