// The audit page of the version-6.2 layer: a day-by-day time line of the audit trail with
// filters and export. Rows are labelled by the action codes the service writes.

// Action code to [icon, label, category].
const AU_CATALOGUE = [
  ['LOGIN', '🔓', 'سجّل دخول', 'auth'],
  ['LOGOUT', '🔒', 'سجّل خروج', 'auth'],
  ['LOGIN_FAILED', '⛔', 'محاولات دخول فاشلة', 'sens'],
  ['CHANGE_PASSWORD', '🔐', 'غيّر كلمة السر', 'sens'],
  ['RUN_REPORT', '📊', 'فتح تقرير', 'view'],
  ['ASSISTANT_ASK', '✦', 'سأل المساعد', 'ai'],
  ['SAVE_EMPLOYEE', '👤', 'حفظ بيانات موظف', 'data'],
  ['DELETE_EMPLOYEE', '🗑', 'حذف موظف', 'danger'],
  ['SYNC_EMPLOYEE', '⟳', 'رفع موظف لجهاز البصمة', 'sync'],
  ['SYNC_EMPLOYEES_BULK', '⟳', 'رفع موظفين لأجهزة البصمة', 'sync'],
  ['CLEAR_EMPLOYEE_CARD', '⚠️', 'مسح كارت موظف', 'danger'],
  ['ENROLL_FINGER', '🖐️', 'سجّل بصمة إصبع', 'data'],
  ['EXPORT_EMPLOYEES_EXCEL', '⬇️', 'صدّر الموظفين Excel', 'view'],
  ['IMPORT_EMPLOYEES_EXCEL', '⬆️', 'استورد الموظفين من Excel', 'data'],
  ['CREATE_DEPARTMENT', '🏢', 'أضاف قسم', 'data'],
  ['UPDATE_DEPARTMENT', '✎', 'عدّل قسم', 'data'],
  ['DELETE_DEPARTMENT', '🗑', 'حذف قسم', 'danger'],
  ['ASSIGN_DEPARTMENT', '👥', 'وزّع موظفين على قسم', 'data'],
  ['SAVE_DEVICE', '🖐️', 'حفظ جهاز بصمة', 'data'],
  ['DELETE_DEVICE', '🗑', 'حذف جهاز بصمة', 'danger'],
  ['PULL_DEVICE_EMPLOYEES', '⟳', 'زامن جهاز بصمة', 'sync'],
  ['PULL_DEVICE_LOGS', '⟳', 'زامن جهاز بصمة', 'sync'],
  ['PRETEST_DEVICE', '🖐️', 'اختبر جهاز بصمة', 'view'],
  ['PULL_BIOMETRICS', '⟳', 'سحب البصمات والكروت من جهاز', 'sync'],
  ['CLEAR_DEVICE_CARDS', '⚠️', 'مسح بيانات من جهاز البصمة', 'danger'],
  ['CLEAR_DEVICE', '⚠️', 'مسح بيانات من جهاز البصمة', 'danger'],
  ['DELETE_ATTENDANCE', '🗑', 'حذف حركة حضور', 'danger'],
  ['ATTENDANCE_MANUAL', '✍️', 'سجّل بصمة يدوية', 'sens'],
  ['SAVE_SHIFT', '⏱️', 'حفظ وردية', 'data'],
  ['DELETE_SHIFT', '🗑', 'حذف وردية', 'danger'],
  ['ASSIGN_SHIFT_GROUP', '👥', 'وزّع موظفين على وردية', 'data'],
  ['SAVE_SETTINGS', '⚙️', 'عدّل الإعدادات', 'sens'],
  ['HR_SETTINGS', '⚙️', 'عدّل إعدادات الموارد البشرية', 'sens'],
  ['SAVE_USER', '🔐', 'حفظ مستخدم', 'sens'],
  ['DELETE_USER', '🗑', 'حذف مستخدم', 'danger'],
  ['USER_ROLE', '🔐', 'غيّر دور مستخدم', 'sens'],
  ['BACKUP_NOW', '💾', 'عمل نسخة احتياطية', 'data'],
  ['RESTORE_BACKUP', '♻️', 'استرجع نسخة احتياطية', 'danger'],
  ['REQUEST_DECISION', '📨', 'قرر في طلب موظف', 'sens'],
  ['REQUEST_CREATE', '📨', 'قدّم طلب نيابة عن موظف', 'data'],
  ['PAYROLL_ADJUST', '💰', 'أضاف مكافأة/خصم', 'sens'],
  ['PAY_ITEM_ADD', '💵', 'أضاف بدل/سلفة', 'sens'],
  ['PAYROLL_', '💰', 'غيّر حالة مسير الرواتب', 'sens'],
  ['SALARY_BULK', '💰', 'عدّل الرواتب الأساسية', 'sens'],
  ['HR_TASK', '📥', 'قرر في مهمة موارد بشرية', 'sens'],
  ['CALENDAR_SAVE', '📅', 'عدّل التقويم', 'data'],
  ['CALENDAR_DELETE', '📅', 'حذف يوم من التقويم', 'danger'],
  ['CALENDAR_REFRESH', '📅', 'حدّث الإجازات الرسمية', 'data'],
  ['CREATE_EMPLOYEE_INVITE', '✉️', 'عمل دعوة لحساب موظف', 'sens'],
  ['EMPLOYEE_ACTIVATE', '✅', 'موظف فعّل حسابه', 'auth'],
  ['EMPLOYEE_REQUEST_CREATE', '📨', 'موظف قدّم طلب', 'data'],
  ['EMPLOYEE_REQUEST_CANCEL', '📨', 'موظف لغى طلب', 'data'],
  ['SET_LEAVE_BALANCE', '🗓️', 'عدّل رصيد إجازات', 'sens'],
  ['SMART_FACE_ENROLL', '🙂', 'سجّل وش موظف', 'sens'],
  ['SMART_ATTENDANCE', '📱', 'بصمة من الموبايل', 'data'],
  ['SMART_SETTINGS_SAVE', '⚙️', 'عدّل إعدادات الحضور الذكي', 'sens'],
  ['SMART_SITE_SAVE', '📍', 'حفظ موقع بصمة', 'data'],
  ['SMART_SITE_DISABLE', '📍', 'وقف موقع بصمة', 'sens'],
  ['SMART_ENROLLMENT_RESET', '♻️', 'مسح تسجيل وش موظف', 'danger'],
  ['SMART_ENROLLMENT_', '🙂', 'قرر في تسجيل وش موظف', 'sens'],
  ['BRANCH_SAVE', '🏢', 'حفظ فرع', 'data'],
  ['P2P_ENABLE', '📲', 'شغّل الوصول عن بعد', 'sens'],
  ['P2P_DISABLE', '📲', 'قفل الوصول عن بعد', 'sens'],
  ['MOBILE_DEVICE_REVOKE', '📵', 'فصل موبايل موظف', 'sens'],
  ['DEVICE_KEY_REVOKE', '🔑', 'ألغى مفاتيح أجهزة الدخول عن بعد', 'sens'],
  ['DOWNLOAD_UPDATE', '⬇️', 'نزّل تحديث', 'data']
];
const AU_BY_CODE = new Map(AU_CATALOGUE.map((c) => [c[0], c]));
const AU_CATEGORIES = [['danger', '⚠️ حذف ومسح'], ['sens', '🔐 حساسة'], ['data', '✎ تعديل بيانات'], ['auth', '🔓 دخول وخروج'], ['view', '📊 تقارير']];
const AU_MONTHS = ['يناير', 'فبراير', 'مارس', 'أبريل', 'مايو', 'يونيو', 'يوليو', 'أغسطس', 'سبتمبر', 'أكتوبر', 'نوفمبر', 'ديسمبر'];
const AU_DAYS = ['الأحد', 'الاثنين', 'الثلاثاء', 'الأربعاء', 'الخميس', 'الجمعة', 'السبت'];
const AU_SHOWN = 600;
// What the service writes as the entity of a row when it is no record number (a report
// type, a settings section), and the keys and phrases of its "key=value" details.
const AU_ENTITIES = {
  daily: 'التقرير اليومي', monthly: 'الملخص الشهري للحضور', movements: 'سجل الحركات', late: 'التأخير', early: 'الخروج المبكر',
  absence: 'الغياب', overtime: 'الوقت الإضافي', employees: 'الموظفين', devices: 'أجهزة البصمة', shifts: 'الورديات',
  smart_attendance: 'الحضور الذكي'
};
const AU_KEYS = {
  invite_id: 'رقم الدعوة', expires: 'ينتهي', count: 'العدد', finger: 'الصباع', all: 'الكل', employees: 'الموظفين',
  users: 'الموظفين', fingers: 'البصمات', cards: 'الكروت', cleared: 'اتمسح', failed: 'فشل', year: 'السنة', entitled: 'المستحق',
  carry: 'المرحّل', added: 'جديد', updated: 'اتحدّث', no_deletions: 'من غير حذف',
  // A smart punch's record: the face's distance, the site and how far from it, the check's
  // number, the clock it was stamped by and the readings of the location.
  type: 'الحركة', dist: 'مسافة الوش', site: 'موقع البصمة', distance_m: 'المسافة من الموقع (متر)', verification: 'رقم التحقق',
  time_source: 'مصدر الوقت', gps_samples: 'عدد قراءات الموقع', gps_spread: 'انتشار الموقع (متر)', status: 'الحالة'
};
const AU_PHRASES = { 'first activation': 'أول تفعيل', 'local only': 'من MIVAK بس', true: 'أيوه', false: 'لا', server_clock: 'ساعة الخدمة' };

const au = { rows: [] };

// The catalogue entry of an action: the exact code; else a catalogue prefix (a code ending
// in "_") the action begins with; else the first two-word code whose first word begins the
// action and whose second word occurs in it; else a generic entry.
function auResolve(action) {
  const a = String(action || '');
  if (AU_BY_CODE.has(a)) return { icon: AU_BY_CODE.get(a)[1], label: AU_BY_CODE.get(a)[2], cat: AU_BY_CODE.get(a)[3] };
  // Codes the service writes with a varying end ("PAYROLL_" and the new status).
  for (const c of AU_CATALOGUE) {
    if (c[0].endsWith('_') && a.startsWith(c[0])) return { icon: c[1], label: c[2], cat: c[3] };
  }
  for (const c of AU_CATALOGUE) {
    if (c[0].endsWith('_')) continue;
    const words = c[0].split('_');
    if (words.length >= 2 && a.startsWith(words[0]) && a.includes(words[1])) return { icon: c[1], label: c[2], cat: c[3] };
  }
  const danger = /DELETE|CLEAR|RESTORE|REMOVE/.test(a);
  return { icon: danger ? '⚠️' : '•', label: a.toLowerCase().replace(/_/g, ' '), cat: danger ? 'danger' : 'data', generic: true };
}

// The stored UTC time (the schema's default) on the business clock, "YYYY-MM-DD hh:mm:ss".
function auLocal(stamp) {
  const s = String(stamp || '');
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})$/.exec(s);
  return m ? bizFromUTC(s + ':00') : bizFromUTC(s);
}

// The label of a key of the details: the audit's own words, a report column's, else the key
// itself as data.
function auKeyHTML(k) {
  const word = AU_KEYS[k] || (typeof REP_LABELS === 'object' && REP_LABELS[k]);
  return word ? '<span>' + esc(word) + '</span>' : uiData(k);
}

// The word of a code the service writes as a detail (a phrase of its own, a request type, a
// decision or status), or null.
function auPhrase(s) {
  const own = (t) => (t && Object.prototype.hasOwnProperty.call(t, s) ? t[s] : null);
  return own(AU_PHRASES) || own(typeof REQ_TYPES === 'object' ? REQ_TYPES : null) || own(BADGE_WORDS);
}

function auValueHTML(v) {
  const s = typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v === undefined ? '—' : v);
  const word = auPhrase(s);
  return word ? '<span>' + esc(word) + '</span>' : uiData(s);
}

// A manual punch's record: "<time> <direction> — <reason>".
const AU_MANUAL_PUNCH = /^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}(?::\d{2})?) ([A-Za-z_]+) \u2014 ([\s\S]*)$/;

// The details of a row as markup: the changed fields of a before/after record, the fields of
// a record, "key=value" pairs, a manual punch's time, direction and reason, or the text
// itself; keys and known phrases in the interface language, values as data. The screen
// shortens a long text; the export (`whole`) does not.
function auDetails(text, whole) {
  const s = String(text || '');
  let j = null;
  try { j = JSON.parse(s); } catch (e) { j = null; }
  const pair = (k, v) => auKeyHTML(k) + ': ' + v;
  if (j && typeof j === 'object' && !Array.isArray(j)) {
    if (j.before !== undefined || j.after !== undefined) {
      const b = j.before && typeof j.before === 'object' ? j.before : {};
      const a = j.after && typeof j.after === 'object' ? j.after : {};
      const keys = Array.from(new Set(Object.keys(b).concat(Object.keys(a))))
        .filter((k) => JSON.stringify(b[k]) !== JSON.stringify(a[k])).slice(0, 8);
      return keys.map((k) => pair(k, auValueHTML(b[k]) + ' → ' + auValueHTML(a[k]))).join(' · ');
    }
    return Object.keys(j).slice(0, 6).map((k) => pair(k, auValueHTML(j[k]))).join(' · ');
  }
  const short = s.length > 220 && !whole ? s.slice(0, 220) + '…' : s;
  if (auPhrase(short)) return auValueHTML(short);
  const punch = AU_MANUAL_PUNCH.exec(short);
  if (punch) return '<bdi dir="ltr">' + esc(punch[1]) + '</bdi> ' + V62.punchTypeHTML(punch[2], 'manual') + ' — ' + uiData(punch[3]);
  // "key=value" pairs separated by spaces (a value runs up to the next " key="); any other
  // text is data as a whole.
  if (!/^[a-z][a-z0-9_]*=/.test(short)) return uiData(short);
  const re = /(?:^|\s)([a-z][a-z0-9_]*)=/g;
  const keys = [];
  let m;
  while ((m = re.exec(short))) keys.push({ key: m[1], start: m.index, value: re.lastIndex });
  return keys.map((k, i) => pair(k.key, auValueHTML(short.slice(k.value, i + 1 < keys.length ? keys[i + 1].start : short.length).trim())))
    .join(' ');
}

// The entity of a row: a record number, the name of a report or section, or the text as data.
function auEntityHTML(id) {
  const s = String(id || '');
  if (/^\d+$/.test(s)) return '<span class="muted" dir="ltr">#' + esc(s) + '</span>';
  if (Object.prototype.hasOwnProperty.call(AU_ENTITIES, s)) return '<span class="muted">' + esc(AU_ENTITIES[s]) + '</span>';
  return '<span class="muted">' + uiData(s) + '</span>';
}

async function loadAudit() {
  const root = v62mount('audit');
  if (!root) return;
  root.innerHTML = '<div class="v62-loading">جاري تحميل البيانات...</div>';
  try {
    const j = await api('/api/audit/list');
    au.rows = recRows(j.rows).map((r) => Object.assign({}, r, { local_at: auLocal(r.created_at) }));
  } catch (e) {
    root.innerHTML = '<div class="v62-error"></div>';
    root.firstChild.textContent = errorLabel(e.message);
    return;
  }
  const users = Array.from(new Set(au.rows.map((r) => r.username || '').filter(Boolean))).sort();
  root.innerHTML = '<div class="sh-head"><h2>سجل النشاط</h2><button type="button" class="btn" onclick="exportAudit()">⤓ تصدير</button></div>' +
    '<div class="filters"><label>بحث <input id="auSearch" oninput="renderAudit()"></label>' +
    '<label>المستخدم <select id="auUser" onchange="renderAudit()"><option value="">كل المستخدمين</option>' +
    users.map((u) => '<option value="' + esc(u) + '" translate="no">' + esc(u) + '</option>').join('') + '</select></label>' +
    '<label>النوع <select id="auCat" onchange="renderAudit()"><option value="">كل الأنواع</option>' +
    AU_CATEGORIES.map((c) => '<option value="' + c[0] + '">' + esc(c[1]) + '</option>').join('') + '</select></label>' +
    '<label>الفترة <select id="auTime" onchange="renderAudit()"><option value="">كل الأوقات</option><option value="0">النهارده</option>' +
    '<option value="7">آخر 7 أيام</option><option value="30">آخر 30 يوم</option></select></label>' +
    '<label class="rec-check"><input type="checkbox" id="auAI" onchange="renderAudit()"> <span>إظهار أسئلة المساعد</span></label></div>' +
    '<div id="auList"></div>';
  renderAudit();
}

function auFiltered() {
  const q = ($('auSearch').value || '').trim().toLowerCase();
  const user = $('auUser').value;
  const cat = $('auCat').value;
  const days = $('auTime').value;
  const since = days === '' ? '' : V62.addDays(V62.today(), -Number(days));
  const ai = $('auAI').checked;
  return au.rows.filter((r) => {
    const e = auResolve(r.action);
    if (e.cat === 'ai' && !ai) return false;
    if (cat && e.cat !== cat) return false;
    if (user && r.username !== user) return false;
    if (since && String(r.local_at) < since) return false;
    if (q && ![uiText(e.label, undefined, 'audit'), r.username, r.details, r.entity_id].join(' ').toLowerCase().includes(q)) return false;
    return true;
  });
}

function auDayTitle(date) {
  const today = V62.today();
  if (date === today) return uiText('النهارده');
  if (date === V62.addDays(today, -1)) return uiText('امبارح');
  const p = date.split('-').map(Number);
  if (p.length !== 3 || p.some((x) => !isFinite(x))) return date;
  const d = new Date(p[0], p[1] - 1, p[2]);
  return uiText(AU_DAYS[d.getDay()]) + ' ' + p[2] + ' ' + uiText(AU_MONTHS[p[1] - 1]);
}

function renderAudit() {
  const rows = auFiltered();
  const box = $('auList');
  if (!rows.length) { box.innerHTML = v62ui.empty('📜', 'مفيش عمليات', 'غيّر الفلاتر.'); return; }
  const groups = [];
  rows.slice(0, AU_SHOWN).forEach((r) => {
    const day = String(r.local_at).slice(0, 10);
    if (!groups.length || groups[groups.length - 1].day !== day) groups.push({ day, rows: [] });
    groups[groups.length - 1].rows.push(r);
  });
  box.innerHTML = groups.map((g) => '<div class="au-day"><h4><span>' + esc(auDayTitle(g.day)) + '</span> <small><b>' + g.rows.length + '</b><span> عملية</span></small></h4>' +
    g.rows.map((r) => {
      const e = auResolve(r.action);
      return '<div class="au-row au-' + e.cat + '"><span class="au-ic">' + esc(e.icon) + '</span>' +
        '<span class="au-main"><span><b>' + (r.username ? uiData(r.username) : '<span>النظام</span>') + '</b> <span class="au-label" data-i18n-ctx="audit">' +
        (e.generic ? uiData(e.label) : esc(e.label)) + '</span>' + (r.entity_id ? ' ' + auEntityHTML(r.entity_id) : '') + '</span>' +
        '<small class="au-details">' + auDetails(r.details) + '</small></span>' +
        '<span class="au-time" dir="ltr">' + esc(String(r.local_at).slice(11, 16)) + '</span></div>';
    }).join('') + '</div>').join('') +
    (rows.length > AU_SHOWN ? '<p class="rec-note">معروض آخر 600 عملية — صدّر للكل</p>' : '');
}

function exportAudit() {
  const rows = auFiltered();
  if (!rows.length) { toast('مفيش بيانات', true); return; }
  const t = (x) => uiText(x);
  v62Export(rows.map((r) => ({
    [t('الوقت')]: r.local_at,
    [t('المستخدم')]: r.username || '',
    [t('العملية')]: uiText(auResolve(r.action).label, undefined, 'audit'),
    // The reference and the details as the screen words them.
    [t('المرجع')]: r.entity_id ? uiTextOf(auEntityHTML(r.entity_id)) : '',
    [t('التفاصيل')]: uiTextOf(auDetails(r.details, true))
  })), uiText('سجل النشاط'), 'xls');
}
