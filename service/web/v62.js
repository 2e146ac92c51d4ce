// The version-6.2 layer: pages drawn anew into a container of their own, the shared
// helpers of those pages, and the wrappers of the shell's functions. A wrapper keeps the
// function it replaces and calls it exactly once; it is assigned both to the window
// property and to the global name, so every script reaches the newest one.

/* ---------------- Titles and sidebar labels ---------------- */

Object.assign(pageMeta, {
  devices: ['الفروع', 'الفروع وأجهزة البصمة وحالتها'],
  attendance: ['الحضور المباشر', 'مين حاضر ومين غايب النهارده'],
  shifts: ['الورديات', 'مواعيد العمل وتوزيع الموظفين عليها'],
  reports: ['التقارير', 'مكتبة تقارير الحضور والمرتبات'],
  payroll: ['الموارد البشرية', 'المرتبات والإجازات ومهام الموارد البشرية'],
  mobile: ['الوصول عن بعد', 'افتح البرنامج من أي مكان'],
  insights: ['المساعد الذكي', 'اسأل عن الحضور بالعربي'],
  smart: ['الحضور الذكي', 'البصمة من الموبايل بالوجه والموقع'],
  users: ['المستخدمون', 'حسابات الدخول والصلاحيات'],
  audit: ['سجل النشاط', 'كل العمليات اللي اتعملت على النظام'],
  settings: ['الإعدادات', 'بيانات المنشأة والمظهر والنسخ الاحتياطي']
});

(function renameSidebar() {
  const labels = { devices: 'الفروع', attendance: 'الحضور المباشر', shifts: 'الورديات', mobile: 'الوصول عن بعد', users: 'المستخدمون' };
  Object.keys(labels).forEach((k) => {
    const l = document.querySelector('#nav .nav-btn[data-page="' + k + '"] .nav-label');
    if (l) l.textContent = labels[k];
  });
})();

/* ---------------- Mounting ---------------- */

function v62mount(key) {
  const sec = document.getElementById('page-' + key);
  if (!sec) return undefined;
  sec.classList.add('v62-on');
  let root = sec.querySelector(':scope > .v62root');
  if (!root) {
    root = document.createElement('div');
    root.className = 'v62root';
    sec.insertBefore(root, sec.firstChild);
  }
  return root;
}

/* ---------------- Shared helpers ---------------- */

const V62 = {
  HM(minutes) {
    const n = Number(minutes);
    if (!minutes || !isFinite(n) || n === 0) return '—';
    const sign = n < 0 ? '-' : '';
    const total = Math.round(Math.abs(n));
    const h = Math.floor(total / 60);
    const m = total % 60;
    // The unit letters follow the interface language (a duration is one text with numbers);
    // German and French set the unit apart from its number ("9 Std. 34 Min.", "9 h 34 min").
    const lang = window.MIVAK_I18N ? MIVAK_I18N.get() : 'ar';
    const gap = lang === 'de' || lang === 'fr' ? '\u00A0' : '';
    const H = gap + uiText('س'), M = gap + uiText('د');
    if (h === 0 && m === 0) return '0' + M;
    if (h === 0) return sign + m + M;
    if (m === 0) return sign + h + H;
    return sign + h + H + ' ' + m + M;
  },
  today() { return localDateText(new Date()); },
  addDays(date, k) {
    const p = String(date || '').split('-').map(Number);
    const d = p.length === 3 && p.every((x) => isFinite(x)) ? new Date(p[0], p[1] - 1, p[2]) : new Date();
    d.setDate(d.getDate() + Number(k || 0));
    return localDateText(d);
  },
  AR_DAYS: ['الأحد', 'الإثنين', 'الثلاثاء', 'الأربعاء', 'الخميس', 'الجمعة', 'السبت'],
  AR_MONTHS: ['يناير', 'فبراير', 'مارس', 'أبريل', 'مايو', 'يونيو', 'يوليو', 'أغسطس', 'سبتمبر', 'أكتوبر', 'نوفمبر', 'ديسمبر'],
  // hh:mm of a date and time (blank or "T" between) or of a clock time; "—" when empty.
  clock(v) {
    const s = String(v === undefined || v === null ? '' : v).trim();
    if (!s) return '—';
    if (/^\d{4}-\d{2}-\d{2}[ T]/.test(s)) return s.slice(11, 16);
    return s.slice(0, 5);
  },
  STATUS: { present: 'حاضر', late: 'متأخر', absent: 'غائب', not_yet: 'لسه مجاش', off: 'إجازة' },
  statusLabel(s) { return V62.STATUS[s] || String(s || ''); },
  // The word of a punch (its type and its source: a terminal's punch names no direction).
  punchType(t, source) { return punchWord(t, source); },
  // The punch type for a table cell: "دخول" here is the punch "in", not the sign-in
  // button, so the word stands in the "punch" translation context.
  punchTypeHTML(t, source) { return '<span data-i18n-ctx="punch">' + esc(V62.punchType(t, source)) + '</span>'; },
  // The punch type as text in the interface language (or `lang`), for exports, which the
  // page's translation never walks.
  punchTypeText(t, source, lang) { return uiText(V62.punchType(t, source), lang, 'punch'); },
  // The punch type as a badge coloured by its direction (none for a terminal's punch).
  punchBadge(t, source) {
    return '<span class="badge ' + punchDirection(t, source) + '" data-i18n-ctx="punch">' + esc(V62.punchType(t, source)) + '</span>';
  },
  // [icon, title] of a punch method. Only these exact values have an icon; any other value
  // (smart_face_location, for one) shows a dot with the value itself as its tip.
  METHOD_ICONS: {
    finger: ['🖐️', 'بصمة إصبع'], fingerprint: ['🖐️', 'بصمة إصبع'], card: ['💳', 'كارت'], face: ['🙂', 'وجه'],
    smart: ['📱', 'موبايل'], mobile: ['📱', 'موبايل'], manual: ['✍️', 'يدوي'], device: ['🖐️', 'جهاز'],
    password: ['🔢', 'رقم سري'], smart_face: ['🙂', 'البصمة الذكية - الوجه'], smart_face_location: ['📍', 'البصمة الذكية - الوجه + الموقع']
  },
  method(m) {
    const v = String(m === undefined || m === null ? '' : m).trim();
    return Object.prototype.hasOwnProperty.call(V62.METHOD_ICONS, v) ? V62.METHOD_ICONS[v] : ['•', v];
  },
  methodIcon(m) {
    const [icon, title] = V62.method(m);
    return '<span class="v62-method" title="' + esc(title) + '">' + esc(icon) + '</span>';
  },
  ROLE_PRESETS: { admin: 'مدير النظام', gm: 'مدير عام', hr: 'مسؤول موارد بشرية', branch: 'مدير فرع', accountant: 'محاسب', viewer: 'مشاهد فقط', user: 'مستخدم' },
  rolePreset(k) { return V62.ROLE_PRESETS[k] || 'مستخدم'; },
  avatar(name, photo, cls) {
    const c = 'v62-avatar ' + String(cls || '').replace(/[^\w -]/g, '');
    if (photo && /^data:image\//.test(String(photo))) return '<img class="' + c + '" src="' + esc(photo) + '" alt="">';
    const first = String(name || '').trim().charAt(0) || '؟';
    return '<span class="' + c + '" translate="no">' + esc(first) + '</span>';
  }
};

const v62ui = {
  kpi(label, value, cls, sub) {
    return '<div class="v62-kpi ' + String(cls || '').replace(/[^\w -]/g, '') + '"><span class="k-label">' + esc(label) +
      '</span><b class="k-value">' + esc(value) + '</b>' + (sub ? '<small class="k-sub">' + esc(sub) + '</small>' : '') + '</div>';
  },
  // list: [key, label] or [key, label, icon]
  tabs(id, list, active, handler) {
    const fn = String(handler || '').replace(/[^\w.$]/g, '');
    return '<div class="v62-tabs" id="' + esc(id) + '" role="tablist">' + list.map((t) =>
      '<button type="button" role="tab" class="v62-tab' + (t[0] === active ? ' active' : '') + '" data-key="' + esc(t[0]) +
      '" onclick="' + fn + '(this.dataset.key)">' + (t[2] ? '<span class="t-ic">' + esc(t[2]) + '</span>' : '') +
      '<span>' + esc(t[1]) + '</span></button>').join('') + '</div>';
  },
  // `button` is markup made by the calling screen, never API data.
  empty(icon, title, text, button) {
    return '<div class="v62-empty"><div class="e-icon">' + esc(icon || '') + '</div><b>' + esc(title || '') + '</b>' +
      (text ? '<p>' + esc(text) + '</p>' : '') + (button || '') + '</div>';
  },
  mount: v62mount
};

/* ---------------- Export ---------------- */

// Every cell, heading and header text is escaped: data never becomes markup, neither in
// the saved sheet nor in the print window.
function v62ExportTable(rows) {
  const cols = rows.length ? Object.keys(rows[0]) : [];
  const head = cols.map((c) => '<th>' + esc(uiText(c)) + '</th>').join('');
  const body = rows.map((r) => '<tr>' + cols.map((c) => '<td>' + esc(r[c]) + '</td>').join('') + '</tr>').join('');
  return '<table><thead><tr>' + head + '</tr></thead><tbody>' + body + '</tbody></table>';
}

// The sheet reads in the page's direction, as its words do.
function v62ExportDocument(rows, title, summary) {
  return '<!DOCTYPE html><html dir="' + (state.lang === 'ar' ? 'rtl' : 'ltr') + '"><head><meta charset="utf-8"><title>' + esc(title) + '</title>' +
    '<style>body{font-family:Tahoma,Arial,sans-serif}table{border-collapse:collapse}th,td{border:1px solid #999;padding:4px 8px}th{background:#eee}</style>' +
    '</head><body><h2>' + esc(title) + '</h2>' + (summary ? '<p>' + esc(summary) + '</p>' : '') +
    v62ExportTable(rows) + '</body></html>';
}

function v62PrintDocument(rows, title, summary) {
  const s = state.settings || {};
  const company = s.company_name || 'MIVAK';
  const logo = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/.test(String(state.companyLogoData || '')) ? state.companyLogoData : '';
  const now = new Date();
  const dir = state.lang === 'ar' ? 'rtl' : 'ltr';
  const sig = ['إعداد', 'مدير الموارد البشرية', 'اعتماد الإدارة'].map((t) => '<div class="sig"><span>' + esc(uiText(t)) + '</span></div>').join('');
  return '<!DOCTYPE html><html dir="' + dir + '"><head><meta charset="utf-8"><title>' + esc(title) + '</title>' +
    '<style>body{font-family:Tahoma,Arial,sans-serif;margin:24px}header{display:flex;justify-content:space-between;align-items:center;border-bottom:2px solid #333;margin-bottom:12px}' +
    'header img{max-height:60px}table{border-collapse:collapse;width:100%}th,td{border:1px solid #999;padding:4px 6px;font-size:12px}th{background:#eee}' +
    '.sigs{display:flex;gap:24px;margin-top:40px}.sig{flex:1;border-top:1px solid #333;padding-top:6px;text-align:center}footer{margin-top:24px;font-size:11px;color:#666;text-align:center}</style>' +
    '</head><body><header><div><h2>' + esc(title) + '</h2><div>' + esc(company) + '</div><small>' + esc(uiText('طُبع')) + ' ' +
    esc(fmt(now.toISOString())) + '</small></div>' + (logo ? '<img src="' + esc(logo) + '" alt="">' : '') + '</header>' +
    (summary ? '<p>' + esc(summary) + '</p>' : '') + v62ExportTable(rows) + '<div class="sigs">' + sig + '</div>' +
    '<footer>MIVAK ' + esc(APP_VERSION) + '</footer></body></html>';
}

function v62ExportFileName(title) {
  return String(title || 'MIVAK').replace(/[\\/:*?"<>|]/g, '-');
}

// kind "xls": a sheet in the page's direction saved as "<title>.xls"; kind "pdf" (or "print"): a
// print window with header, summary, signature boxes and footer.
function v62Export(rows, title, kind, summary) {
  rows = Array.isArray(rows) ? rows : [];
  if (kind === 'xls') {
    const doc = v62ExportDocument(rows, title, summary);
    const blob = new Blob(['\ufeff' + doc], { type: 'application/vnd.ms-excel' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = v62ExportFileName(title) + '.xls';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    return true;
  }
  if (kind === 'pdf' || kind === 'print') {
    const w = window.open('', '_blank');
    if (!w) {
      toast('المتصفح منع فتح نافذة الطباعة. اسمح بالنوافذ المنبثقة وجرّب تاني.', true);
      return false;
    }
    w.document.open();
    w.document.write(v62PrintDocument(rows, title, summary));
    w.document.close();
    setTimeout(() => { try { w.focus(); w.print(); } catch (e) { /* the window was closed */ } }, 300);
    return true;
  }
  return false;
}

// A number in the client's money format (grouped digits, at most two decimals).
function v62Money(v) { return money(v); }

/* ---------------- Wrappers ---------------- */

// Background refreshes: quiet calls that never show the busy indicators and hold back the
// automatic success notice of calls that began before they ended.
const V62_QUIET = /^\/api\/(employees\/biometric-status|employees\/sync|devices\/live|devices\/refresh|hr\/tasks$|branches\/overview|attendance\/board)/;

function v62IsQuiet(path) {
  return V62_QUIET.test(String(path || '').split('?')[0]);
}

(function wrapRawApi() {
  const inner = window.rawApi;
  window.rawApi = rawApi = async function (path, method, data, signal) {
    if (!v62IsQuiet(path)) return inner(path, method, data, signal);
    busy.quiet++;
    hideBusy();
    try {
      return await inner(path, method, data, signal);
    } finally {
      busy.quiet--;
      busy.lastToastAt = Date.now() + 1000;
    }
  };
})();

(function wrapCloseModal() {
  const inner = window.closeModal;
  window.closeModal = closeModal = function () {
    const card = document.querySelector('#modal .modal-card');
    if (card) card.classList.remove('wide');
    document.getElementById('modal').classList.remove('wide');
    return inner.apply(this, arguments);
  };
})();

// Notices of cancelled page loads are dropped.
(function wrapToast() {
  const inner = window.toast;
  window.toast = toast = function (text, isError) {
    if (isError) {
      const t = String((text && text.message) || text || '');
      if (/abort/i.test(t) || /nav$/i.test(t)) return undefined;
      return inner.call(this, t, isError);
    }
    return inner.call(this, text, isError);
  };
})();

// Remote mode: a page switch within 350 ms of the previous one is ignored, and each switch
// aborts the relay calls of the page it leaves. The page the start opens ({start: true}) is
// no switch of the user's: a click right after it is taken.
(function wrapGoForRemote() {
  const inner = window.go;
  let last = 0;
  window.go = go = function (key, how) {
    if (IS_REMOTE) {
      const now = Date.now();
      const start = !!(how && how.start);
      if (!start && now - last < 350) return undefined;
      if (!start) last = now;
      if (state.navAbort) state.navAbort.abort();
      state.navAbort = new AbortController();
    }
    return inner.apply(this, arguments);
  };
})();

window.addEventListener('unhandledrejection', (ev) => {
  const r = ev.reason;
  if (r && (r.name === 'AbortError' || /abort/i.test(String(r.message || '')))) ev.preventDefault();
});
