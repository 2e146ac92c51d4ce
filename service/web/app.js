// The admin client's shell: mode and session, login, navigation, permissions, theme,
// sidebar, the transport to the service (local or through the relay), busy indicators,
// notices and error labels. The layer files loaded after this one replace or wrap these
// globals by reassigning them.

/* ---------------- Build values, mode and session key ---------------- */

const BUILD = window.MIVAK_BUILD || {};
const APP_VERSION = BUILD.version || '';

function readRemoteCompany() {
  let id = '';
  try { id = new URLSearchParams(location.search).get('company') || ''; } catch (e) { id = ''; }
  if (!id.trim()) id = localStorage.getItem('mivak_remote_company') || '';
  return id.trim();
}

const REMOTE_COMPANY = readRemoteCompany();
const IS_REMOTE = REMOTE_COMPANY !== '' && location.hostname !== '127.0.0.1' && location.hostname !== 'localhost';
if (IS_REMOTE) localStorage.setItem('mivak_remote_company', REMOTE_COMPANY);
const SESSION_KEY = IS_REMOTE ? 'mivak_session_' + REMOTE_COMPANY : 'mivak_session';
// The device keys that relayed sign-ins gave this browser, by account name in lower case:
// sent with the next sign-in of that account, they let it in while strangers who guess at
// the account have it held.
const DEVICE_KEYS = 'mivak_device_keys_' + REMOTE_COMPANY;
function deviceKeys() {
  try { const m = JSON.parse(localStorage.getItem(DEVICE_KEYS) || '{}'); return m && typeof m === 'object' ? m : {}; } catch (e) { return {}; }
}
function keepDeviceKey(user, key) {
  if (!IS_REMOTE || !key) return;
  const m = deviceKeys();
  m[String(user).trim().toLowerCase()] = String(key);
  localStorage.setItem(DEVICE_KEYS, JSON.stringify(m));
}
// The built-in broker endpoint is the relay host's "/api/v1/p2p" (the build value may name
// the host alone or the whole endpoint).
function builtInBroker() {
  const b = String(BUILD.relayBroker || '').replace(/\/+$/, '');
  return /\/api\/v1\/p2p$/.test(b) ? b : b + '/api/v1/p2p';
}
const BROKER_URL = String(window.MIVAK_BROKER_URL || builtInBroker()).replace(/\/+$/, '');

const PERMS = [
  ['dashboard.view', 'عرض لوحة التحكم'],
  ['employees.view', 'عرض الموظفين'],
  ['employees.manage', 'إدارة الموظفين'],
  ['devices.view', 'عرض الأجهزة'],
  ['devices.manage', 'إدارة الأجهزة'],
  ['attendance.view', 'عرض الحضور'],
  ['attendance.manage', 'إدارة الحضور'],
  ['shifts.view', 'عرض الورديات'],
  ['shifts.manage', 'إدارة الورديات'],
  ['reports.view', 'عرض التقارير'],
  ['payroll.view', 'عرض المرتبات'],
  ['payroll.manage', 'إدارة المرتبات'],
  ['requests.view', 'عرض الطلبات'],
  ['requests.manage', 'إدارة الطلبات'],
  ['settings.view', 'عرض الإعدادات'],
  ['settings.manage', 'إدارة الإعدادات'],
  ['backup.manage', 'إدارة النسخ الاحتياطي'],
  ['audit.view', 'عرض سجل النشاط']
];

const pageMeta = {
  dashboard: ['لوحة التحكم', 'نظرة سريعة على حضور النهارده'],
  employees: ['الموظفون', 'بيانات الموظفين والأقسام'],
  devices: ['أجهزة البصمة', 'الأجهزة المتصلة وحالتها'],
  attendance: ['سجل الحضور', 'حركات الحضور والانصراف'],
  shifts: ['الورديات', 'مواعيد العمل وتوزيعها'],
  reports: ['التقارير', 'تقارير الحضور والتأخير'],
  payroll: ['المرتبات', 'كشف المرتبات الشهري'],
  requests: ['طلبات الموظفين', 'طلبات الإجازات والأذونات'],
  mobile: ['الموبايل', 'الدخول من الموبايل'],
  smart: ['الحضور الذكي', 'البصمة من الموبايل'],
  insights: ['المساعد', 'اسأل عن الحضور'],
  users: ['المستخدمين', 'حسابات الدخول والصلاحيات'],
  audit: ['سجل النشاط', 'كل العمليات اللي اتعملت'],
  settings: ['الإعدادات', 'إعدادات البرنامج']
};

// Page key to the name of its loader; later files define the loaders.
const PAGE_LOADERS = {
  dashboard: 'loadDashboard', employees: 'loadEmployees', devices: 'loadDevices',
  attendance: 'loadAttendance', shifts: 'loadShifts', reports: 'loadReports',
  payroll: 'loadPayroll', requests: 'loadRequests', mobile: 'loadMobileAccess',
  smart: 'loadSmartAttendance', insights: 'loadInsights', users: 'loadUsers',
  audit: 'loadAudit', settings: 'loadSettings'
};

const state = {
  token: localStorage.getItem(SESSION_KEY) || '',
  user: null,
  employees: [], departments: [], shifts: [], devices: [], users: [], requests: [],
  mobileEmployees: [], reports: [], settings: {}, companyLogoData: '', branches: [],
  lang: (window.MIVAK_I18N && MIVAK_I18N.get()) || 'ar',
  syncTimer: null, liveTimer: null,
  syncBusy: false, liveBusy: false, hardwareBusy: false,
  navAbort: null,
  pageSwitches: 0,
  ready: false  // the bootstrap after login has finished
};

/* ---------------- Small helpers ---------------- */

const $ = (id) => document.getElementById(id);

function esc(v) {
  return String(v === undefined || v === null ? '' : v)
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// An amount in the page's language, with two decimals (i18n.js).
function money(v) {
  if (window.MIVAK_I18N && MIVAK_I18N.money) return MIVAK_I18N.money(v, state.lang);
  const n = Number(v === undefined || v === null || v === '' ? 0 : v);
  return (isFinite(n) ? n : 0).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// A date and time in the page's language, its digits included (Arabic-Indic on the Arabic page).
function fmt(v) {
  if (v === undefined || v === null || String(v).trim() === '') return '—';
  const s = String(v);
  const d = new Date(s.trim().replace(' ', 'T'));
  if (isNaN(d.getTime())) return s;
  // The page's own locale, Latin digits on every page: an Arabic page writes its numbers
  // in one style throughout, and no Arabic word is left in a date on another page.
  const locale = ({ ar: 'ar-EG', en: 'en-GB', de: 'de-DE', fr: 'fr-FR' })[state.lang] || 'ar-EG';
  // An instant with its offset ("…T15:50:43+02:00", "…Z") reads on the business clock, not
  // the browser's: a page reached through the relay may be open in another zone. A stamp
  // without one is a wall time already and reads as written.
  const zoned = /(?:Z|[+-]\d{2}:?\d{2})$/i.test(s.trim());
  const zone = zoned && typeof BIZ_TIME === 'object' && BIZ_TIME.zone ? { timeZone: BIZ_TIME.zone } : undefined;
  return d.toLocaleString(locale + '-u-nu-latn', zone);
}

// A stored date-time as markup: the page's date format, isolated in the page's own direction,
// so an Arabic date keeps its order inside a line of other text or when the line wraps.
function uiDate(v) {
  return '<bdi dir="' + (state.lang === 'ar' ? 'rtl' : 'ltr') + '" class="ui-date">' + esc(fmt(v)) + '</bdi>';
}

// A value written left to right whatever the page's direction (a day "2026-12-25", a time
// range, a code): isolated, so the line around it cannot reorder its pieces.
function uiLTR(v) {
  return '<bdi dir="ltr">' + esc(v) + '</bdi>';
}

const BADGE_WORDS = {
  active: 'نشط', inactive: 'غير نشط', disabled: 'موقوف', online: 'متصل', offline: 'غير متصل',
  in: 'حضور', out: 'انصراف', pending: 'قيد المراجعة', approved: 'مقبول', rejected: 'مرفوض',
  reachable: 'متاح', error: 'خطأ', break_in: 'رجوع استراحة', break_out: 'خروج استراحة',
  overtime_in: 'دخول إضافي', overtime_out: 'خروج إضافي'
};

// The Arabic word of a status code (the translator shows it in the interface language); a
// code without a word stays as it is.
function badgeWord(word) {
  const w = String(word === undefined || word === null ? '' : word);
  return Object.prototype.hasOwnProperty.call(BADGE_WORDS, w) ? BADGE_WORDS[w] : w;
}

function badge(word) {
  const w = String(word === undefined || word === null ? '' : word);
  const shown = badgeWord(w);
  return '<span class="badge ' + esc(w.replace(/[^\w-]/g, '')) + '">' + esc(shown) + '</span>';
}

// The browser's local date (not the UTC one, which is a day off after local midnight).
function localDateText(d) {
  const t = d || new Date();
  const p = (n) => String(n).padStart(2, '0');
  return t.getFullYear() + '-' + p(t.getMonth() + 1) + '-' + p(t.getDate());
}

// `ctx` names a translation context (e.g. "punch") whose rows are read first, for the
// Arabic words that mean different things in different places.
function uiText(text, lang, ctx) {
  if (!window.MIVAK_I18N) return text;
  return MIVAK_I18N.tr(text, lang || state.lang, ctx);
}

// What separates the items of a list in the interface language ("، " in Arabic).
function uiListSep(lang) {
  return (lang || state.lang) === 'ar' ? '، ' : ', ';
}

function setUILanguage(key) {
  state.lang = key;
  if (window.MIVAK_I18N) MIVAK_I18N.set(key, true);
}

/* ---------------- Permissions ---------------- */

function has(p) {
  const u = state.user;
  if (!u) return false;
  if (u.role === 'admin') return true;
  // The list "*" grants everything, as it does on the service.
  if (u.permissions === '*') return true;
  return String(u.permissions || '').split(',').map((x) => x.trim()).includes(p);
}

function canManage(prefix) { return has(prefix + '.manage'); }

// The branch an account is kept to, "" for none. The service answers such an account only
// its branch's employees and terminals and refuses the rest, so the screens offer no other
// branch: its branch is the only choice of a branch filter, and a branch field holds it.
function userBranchScope() {
  const u = state.user;
  if (!u || u.role === 'admin') return '';
  return String(u.branch_scope || '').trim();
}

// A scoped account's branch as the branch list spells it ("CAIRO" for a scope of "cairo").
function userBranchName() {
  const scope = userBranchScope();
  if (!scope) return '';
  const first = (state.branches || [])[0];
  const name = first && typeof first === 'object' ? first.branch : first;
  return String(name || '').trim() || scope;
}

// The options of a branch filter: "all branches" and each name, or, for a scoped account,
// its branch alone (as the branch list spells it).
function branchFilterOptions(names, selected) {
  const list = (names || []).filter(Boolean);
  const scope = userBranchScope();
  const opt = (b) => '<option value="' + esc(b) + '"' + (b === selected ? ' selected' : '') + ' translate="no">' + esc(b) + '</option>';
  if (scope) return opt(list[0] || scope);
  return '<option value="">كل الفروع</option>' + list.map(opt).join('');
}

// The value a branch filter starts from: a scoped account's branch, else "all".
function branchFilterValue(names, current) {
  const scope = userBranchScope();
  if (scope) return (names || []).filter(Boolean)[0] || scope;
  return (names || []).includes(current) ? current : '';
}

function setShown(el, on) {
  if (!el) return;
  el.classList.toggle('perm-hidden', !on);
  el.hidden = !on;
}

function applyPermissions() {
  const admin = !!(state.user && state.user.role === 'admin');
  document.querySelectorAll('#nav .nav-btn').forEach((b) => {
    if (b.dataset.admin !== undefined) setShown(b, admin);
    else if (b.dataset.perm) setShown(b, has(b.dataset.perm));
  });
  document.querySelectorAll('[data-perm]:not(.nav-btn)').forEach((el) => setShown(el, has(el.dataset.perm)));
  const buttons = {
    btnAddEmployee: 'employees.manage', btnBulkSync: 'employees.manage', btnDepartments: 'employees.view',
    btnAddDevice: 'devices.manage', btnDiscover: 'devices.manage', btnAddShift: 'shifts.manage',
    btnAssignShift: 'shifts.manage', btnPayrollAdjust: 'payroll.manage', btnSaveSettings: 'settings.manage'
  };
  Object.keys(buttons).forEach((id) => setShown($(id), has(buttons[id])));
  // The groups of the sidebar follow their buttons.
  document.querySelectorAll('#nav .nav-group').forEach((g) => {
    let n = g.nextElementSibling;
    let any = false;
    while (n && !n.classList.contains('nav-group')) {
      if (n.classList.contains('nav-btn') && !n.hidden) any = true;
      n = n.nextElementSibling;
    }
    g.hidden = !any;
  });
}

function navButton(key) { return document.querySelector('#nav .nav-btn[data-page="' + key + '"]'); }

function firstVisiblePage() {
  const b = Array.from(document.querySelectorAll('#nav .nav-btn')).find((x) => !x.hidden);
  return b ? b.dataset.page : 'dashboard';
}

/* ---------------- Navigation ---------------- */

function go(key) {
  if (!PAGE_LOADERS[key]) return;
  if (key === 'users' && !(state.user && state.user.role === 'admin')) return;
  const btn = navButton(key);
  if (!btn || btn.hidden) return;
  state.pageSwitches++;
  document.querySelectorAll('.page').forEach((p) => p.classList.remove('active'));
  document.querySelectorAll('#nav .nav-btn').forEach((b) => b.classList.remove('active'));
  const sec = $('page-' + key);
  if (sec) sec.classList.add('active');
  btn.classList.add('active');
  const meta = pageMeta[key] || ['MIVAK', ''];
  $('pageTitle').textContent = meta[0];
  $('pageSub').textContent = meta[1] || '';
  const loader = window[PAGE_LOADERS[key]];
  if (typeof loader === 'function') {
    try {
      const r = loader();
      if (r && typeof r.catch === 'function') r.catch((e) => reportLoadError(e));
    } catch (e) {
      reportLoadError(e);
    }
  }
}

function reportLoadError(e) {
  const m = String((e && e.message) || e || '');
  if (e && e.name === 'AbortError') return;
  if (m === 'unauthorized') return;
  toast(m, true);
}

/* ---------------- Login, session restore and bootstrap ---------------- */

function employeePortalURL() {
  return IS_REMOTE ? '/employee/?company=' + encodeURIComponent(REMOTE_COMPANY) : '/employee.html';
}

function stopLiveTimers() {
  if (state.syncTimer) clearInterval(state.syncTimer);
  if (state.liveTimer) clearInterval(state.liveTimer);
  state.syncTimer = null;
  state.liveTimer = null;
}

function showLogin() {
  stopLiveTimers();
  state.ready = false;
  state.user = null;
  state.token = '';
  localStorage.removeItem(SESSION_KEY);
  $('appShell').hidden = true;
  $('loginScreen').hidden = false;
  const remembered = localStorage.getItem('mivak_last_user') || '';
  if (remembered && !$('loginUser').value) $('loginUser').value = remembered;
}

function displayName(u) {
  if (!u) return '';
  if (u.display_name === 'Administrator') return 'مدير النظام';
  return u.display_name || u.username || '';
}

// The same as markup: the interface's word for the built-in administrator (translated),
// any other name as data.
function displayNameHTML(u) {
  return u && u.display_name === 'Administrator' ? '<span>' + esc(displayName(u)) + '</span>' : uiData(displayName(u));
}

function roleLabel(role) {
  if (role === 'admin') return 'مدير النظام';
  if (role === 'employee') return 'موظف';
  return 'مستخدم';
}

function showApp() {
  $('loginScreen').hidden = true;
  $('appShell').hidden = false;
  const u = state.user || {};
  const name = displayName(u);
  $('currentUserName').textContent = name;
  $('currentUserName').setAttribute('translate', u.display_name === 'Administrator' ? 'yes' : 'no');
  $('userAvatar').textContent = String(u.display_name || u.username || '?').charAt(0).toUpperCase();
  $('userAvatar').setAttribute('translate', 'no');
  $('currentUserRole').textContent = roleLabel(u.role);
  applyPermissions();
}

async function logout() {
  stopLiveTimers();
  try { await api('/api/auth/logout', 'POST', {}); } catch (e) { /* ignored */ }
  showLogin();
}

function setDefaultDates() {
  const now = new Date();
  const from = new Date(now.getTime());
  from.setDate(from.getDate() - 30);
  const setVal = (id, v) => { const el = $(id); if (el && !el.value) el.value = v; };
  ['attFrom', 'repFrom'].forEach((id) => setVal(id, localDateText(from)));
  ['attTo', 'repTo'].forEach((id) => setVal(id, localDateText(now)));
  setVal('payMonth', localDateText(now).slice(0, 7));
}

async function restoreSession() {
  if (!state.token) { showLogin(); return false; }
  try {
    const j = await api('/api/auth/me');
    state.user = j.user || null;
    bizSetZone(j);
  } catch (e) {
    return false;  // a 401 already shows the login; other failures leave the page as it is
  }
  if (!state.user) return false;
  if (state.user.role === 'employee') { location.href = employeePortalURL(); return false; }
  showApp();
  return true;
}

function fillEmployeeSelectors() {
  ['attEmployee', 'repEmployee'].forEach((id) => {
    const sel = $(id);
    if (!sel) return;
    sel.innerHTML = '<option value="">كل الموظفين</option>' + empChoiceOptions(state.employees);
  });
}

function startLiveRefresh() {
  stopLiveTimers();
  if (!has('devices.view')) return;
  const every = IS_REMOTE ? 30000 : 5000;
  state.liveTimer = setInterval(async () => {
    if (state.liveBusy || typeof window.refreshLiveDevices !== 'function') return;
    state.liveBusy = true;
    try { await window.refreshLiveDevices(); } catch (e) { /* the next round tries again */ }
    finally { state.liveBusy = false; }
  }, every);
}

function applyCompanyBrand() {
  const img = $('companyLogoHeader');
  const data = state.companyLogoData || '';
  if (img) {
    if (/^data:image\//.test(data)) { img.src = data; img.hidden = false; }
    else { img.removeAttribute('src'); img.hidden = true; }
  }
  const nameEl = $('companyNameHeader');
  if (nameEl) {
    nameEl.textContent = (state.settings && state.settings.company_name) || '';
    nameEl.title = nameEl.textContent;
  }
}

async function loadSettingsState() {
  const j = await api('/api/settings');
  state.settings = j.settings || {};
  state.companyLogoData = state.settings.company_logo_data || '';
  applyCompanyBrand();
  return state.settings;
}

async function bootstrap() {
  if (IS_REMOTE) document.documentElement.classList.add('remote-mode');
  const plat = $('platformLabel');
  if (plat) plat.textContent = IS_REMOTE ? 'وصول عن بعد' : 'تشغيل محلي';
  setDefaultDates();
  state.lang = (window.MIVAK_I18N && MIVAK_I18N.get()) || 'ar';
  // A page the user opens while the start still reads (seconds through the relay) is the
  // page that stays: the start opens the first page only when none was chosen meanwhile.
  const switches = state.pageSwitches;
  // The company's name and logo come with the settings, which only settings.view may read.
  if (has('settings.view')) {
    try { await loadSettingsState(); } catch (e) { /* ignored */ }
  }
  if (has('employees.view')) {
    try { state.employees = (await api('/api/employees/list')).rows || []; fillEmployeeSelectors(); } catch (e) { /* ignored */ }
    try { state.departments = (await api('/api/departments/list')).rows || []; } catch (e) { /* ignored */ }
  }
  if (has('dashboard.view')) {
    try { state.branches = (await api('/api/branches')).rows || []; } catch (e) { /* ignored */ }
  }
  if (state.pageSwitches === switches) go(firstVisiblePage(), { start: true });
  if (window.MIVAK_I18N) MIVAK_I18N.apply();
  startLiveRefresh();
  state.ready = true;
}

async function submitLogin(ev) {
  if (ev) ev.preventDefault();
  const user = $('loginUser').value;
  const pass = $('loginPass').value;
  const err = $('loginError');
  const btn = $('loginBtn');
  if ($('lgRemember').checked) localStorage.setItem('mivak_last_user', user.trim());
  else localStorage.removeItem('mivak_last_user');
  if (!pass) { showLoginError('اكتب كلمة المرور الأول 😉'); return; }
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'جاري التحقق...';
  try {
    const form = { username: user, password: pass };
    const key = IS_REMOTE ? deviceKeys()[user.trim().toLowerCase()] : '';
    if (key) form.device_key = key;
    const j = await api('/api/auth/login', 'POST', form);
    keepDeviceKey(user, j.device_key);
    state.token = j.token || '';
    localStorage.setItem(SESSION_KEY, state.token);
    state.user = j.user || null;
    bizSetZone(j);
    $('loginPass').value = '';
    err.hidden = true;
    err.textContent = '';
    $('loginCard').classList.add('success');
    await new Promise((r) => setTimeout(r, 550));
    $('loginCard').classList.remove('success');
    if (state.user && state.user.role === 'employee') { location.href = employeePortalURL(); return; }
    showApp();
    await bootstrap();
  } catch (e) {
    const code = String((e && e.message) || e || '');
    if (code === 'invalid_credentials') showLoginError('❌ اسم المستخدم أو كلمة المرور غلط. جرّب تاني.');
    else if (code === 'user_disabled') showLoginError('⛔ الحساب ده موقوف.');
    else if (code === 'too_many_attempts' && e.retryAfter) showLoginError(errorLabel(code) + ' ' + uiRetryAfter(e.retryAfter));
    else showLoginError(errorLabel(code));
    $('loginPass').select();
    const card = $('loginCard');
    card.classList.remove('shake');
    void card.offsetWidth;
    card.classList.add('shake');
  } finally {
    btn.disabled = false;
    btn.textContent = label;
  }
}

function showLoginError(text) {
  const err = $('loginError');
  err.textContent = text;
  err.hidden = false;
}

/* ---------------- Dialog ---------------- */

// `dataTitle`: the title is data (a name), shown as written in every language.
function showModal(title, html, dataTitle) {
  $('modalTitle').textContent = title || '';
  $('modalTitle').setAttribute('translate', dataTitle ? 'no' : 'yes');
  $('modalBody').innerHTML = html || '';
  $('modal').hidden = false;
  $('modal').classList.add('open');
}

function closeModal() {
  $('modal').classList.remove('open');
  $('modal').hidden = true;
  $('modalBody').innerHTML = '';
}

/* ---------------- Theme, sidebar, user menu ---------------- */

function setDarkMode(on) {
  document.documentElement.classList.toggle('dark', !!on);
  localStorage.setItem('mivak_dark', on ? '1' : '0');
  const icon = $('darkIcon');
  const label = $('darkLabel');
  if (icon) icon.textContent = on ? '☀️' : '🌙';
  if (label) label.textContent = on ? 'الوضع الفاتح' : 'الوضع الليلي';
  if (typeof window.redrawDashboardCharts === 'function') {
    try { window.redrawDashboardCharts(); } catch (e) { /* charts redraw on the next load */ }
  }
}

function toggleDarkMode() { setDarkMode(!document.documentElement.classList.contains('dark')); }

// The stored theme is applied as soon as the script loads.
document.documentElement.classList.toggle('dark', localStorage.getItem('mivak_dark') === '1');

function toggleUserMenu(ev) {
  if (ev) ev.stopPropagation();
  $('userMenu').classList.toggle('open');
}

document.addEventListener('click', (ev) => {
  const m = $('userMenu');
  if (m && m.classList.contains('open') && !m.contains(ev.target)) m.classList.remove('open');
});

function showContact() {
  const rows = [];
  const c = BUILD.support || {};
  const item = (icon, label, value, href) => {
    if (!value) return;
    rows.push('<a class="contact-row" target="_blank" rel="noopener" href="' + esc(href) + '"><span>' + icon +
      '</span><span>' + esc(label) + '</span><b dir="ltr">' + esc(value) + '</b></a>');
  };
  item('💬', 'واتساب', c.chat, c.chat ? 'https://wa.me/' + String(c.chat).replace(/\D/g, '') : '');
  item('📞', 'تليفون', c.phone, 'tel:' + (c.phone || ''));
  item('✉️', 'البريد الإلكتروني', c.email || BUILD.supportContact, 'mailto:' + (c.email || BUILD.supportContact || ''));
  item('🌐', 'الموقع', c.web, c.web || '');
  showModal('تواصل معنا', '<div class="contact-list">' + rows.join('') + '</div>' +
    '<div class="modal-actions"><button class="btn" type="button" onclick="copySupportLine()">نسخ بيانات النسخة</button></div>');
}

function copySupportLine() {
  copyText('MIVAK v' + APP_VERSION + (IS_REMOTE ? ' remote ' + REMOTE_COMPANY : ' local') + ' ' + navigator.userAgent);
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    const ta = document.createElement('textarea');
    ta.value = text;
    document.body.appendChild(ta);
    ta.select();
    try { document.execCommand('copy'); } catch (e2) { /* nothing more to try */ }
    ta.remove();
  }
  toast('تم النسخ');
}

// Scales an image file into maxW x maxH and returns it as a JPEG data URL.
function readImageData(file, maxW, maxH, quality) {
  return new Promise((resolve, reject) => {
    if (!file || !/^image\//.test(file.type || '')) { reject(new Error('image_required')); return; }
    const reader = new FileReader();
    reader.onerror = () => reject(new Error('image_read_failed'));
    reader.onload = () => {
      const img = new Image();
      img.onerror = () => reject(new Error('image_read_failed'));
      img.onload = () => {
        const k = Math.min(1, maxW / img.width, maxH / img.height);
        const c = document.createElement('canvas');
        c.width = Math.max(1, Math.round(img.width * k));
        c.height = Math.max(1, Math.round(img.height * k));
        const g = c.getContext('2d');
        g.fillStyle = '#fff';
        g.fillRect(0, 0, c.width, c.height);
        g.drawImage(img, 0, 0, c.width, c.height);
        resolve(c.toDataURL('image/jpeg', quality));
      };
      img.src = reader.result;
    };
    reader.readAsDataURL(file);
  });
}

/* ---------------- Transport ---------------- */

function formBody(data) {
  const p = new URLSearchParams();
  Object.keys(data || {}).forEach((k) => {
    const v = data[k];
    p.append(k, v === undefined || v === null ? '' : String(v));
  });
  return p.toString();
}

function parseJSONObject(text) {
  try {
    const j = JSON.parse(text);
    return j && typeof j === 'object' && !Array.isArray(j) ? j : {};
  } catch (e) {
    return {};
  }
}

const RELAY_MAX_IN_FLIGHT = 4;
const RELAY_ATTEMPT_MS = 30000;
const relayWaiting = [];
let relayRunning = 0;

function relayTakePlace() {
  return new Promise((resolve) => {
    if (relayRunning < RELAY_MAX_IN_FLIGHT) { relayRunning++; resolve(); }
    else relayWaiting.push(resolve);
  });
}

function relayGivePlace() {
  const next = relayWaiting.shift();
  if (next) next();  // the place passes straight on
  else relayRunning--;
}

function navAbortError() { return new DOMException('aborted by nav', 'AbortError'); }

// One relay call: at most four in flight, 30 s per attempt, `retries` more attempts
// after a network failure or a time-out.
async function relayFetch(envelope, signal, retries) {
  const nav = envelope.method === 'GET' && state.navAbort ? state.navAbort.signal : null;
  await relayTakePlace();
  try {
    for (let attempt = 0; ; attempt++) {
      if (signal && signal.aborted) throw signal.reason || new DOMException('aborted', 'AbortError');
      if (nav && nav.aborted) throw navAbortError();
      const ctl = new AbortController();
      const timer = setTimeout(() => ctl.abort(), RELAY_ATTEMPT_MS);
      const onAbort = () => ctl.abort();
      if (signal) signal.addEventListener('abort', onAbort);
      if (nav) nav.addEventListener('abort', onAbort);
      try {
        return await fetch(BROKER_URL + '/request/' + encodeURIComponent(REMOTE_COMPANY), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(envelope),
          cache: 'no-store',
          signal: ctl.signal
        });
      } catch (e) {
        if (signal && signal.aborted) throw e;
        if (nav && nav.aborted) throw navAbortError();
        if (attempt >= retries) throw new Error('company_system_slow');
      } finally {
        clearTimeout(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
        if (nav) nav.removeEventListener('abort', onAbort);
      }
    }
  } finally {
    relayGivePlace();
  }
}

async function rawApi(path, method = 'GET', data = {}, signal) {
  method = String(method || 'GET').toUpperCase();
  const headers = {};
  if (state.token) headers['X-MIVAK-SESSION'] = state.token;
  const body = method === 'GET' ? undefined : formBody(data);
  if (body !== undefined) headers['Content-Type'] = 'application/x-www-form-urlencoded;charset=UTF-8';
  if (!IS_REMOTE) {
    const res = await fetch(path, { method, headers, body, cache: 'no-store', signal });
    const j = parseJSONObject(await res.text());
    return { status: res.status, ok: res.ok, j };
  }
  headers.Accept = 'application/json';
  const envelope = { method, path, headers, body: body || '' };
  const res = await relayFetch(envelope, signal, method === 'GET' ? 1 : 0);
  const env = parseJSONObject(await res.text());
  if (!res.ok) throw new Error(env.error || 'company_system_offline');
  const j = typeof env.body === 'string' && env.body ? parseJSONObject(env.body) : {};
  const status = Number(env.status) || 500;
  return { status, ok: status >= 200 && status < 300, j };
}

async function api(path, method = 'GET', data = {}) {
  const r = await rawApi(path, method, data);
  if (r.status === 401 && String(path).indexOf('/auth/login') < 0) {
    showLogin();
    throw new Error('unauthorized');
  }
  if (!r.ok) {
    const e = new Error(r.j.error || r.j.message || 'request_failed');
    // A held sign-in says when it may be tried again.
    if (r.j.retry_after !== undefined) e.retryAfter = Number(r.j.retry_after);
    throw e;
  }
  return r.j;
}

async function apiTimed(path, method = 'GET', data = {}, timeoutMs = 10000, timeoutCode = 'request_timeout') {
  const ctl = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; ctl.abort(); }, timeoutMs);
  try {
    const r = await rawApi(path, method, data, ctl.signal);
    if (r.status === 401 && String(path).indexOf('/auth/login') < 0) {
      showLogin();
      throw new Error('unauthorized');
    }
    if (!r.ok) {
      const e = new Error(r.j.error || r.j.message || 'request_failed');
      e.answer = r.j;
      throw e;
    }
    return r.j;
  } catch (e) {
    if (timedOut) throw new Error(timeoutCode);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

/* ---------------- Busy indicators and the automatic success notice ---------------- */

const busy = { pending: 0, timer: null, lastUserAction: 0, lastToastAt: 0, quiet: 0 };

document.addEventListener('pointerdown', () => { busy.lastUserAction = Date.now(); }, true);
document.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') busy.lastUserAction = Date.now(); }, true);

function busyLabel(path, method) {
  if (path.startsWith('/api/devices/sync')) return 'جاري سحب البيانات من الأجهزة...';
  if (path.startsWith('/api/backup/now')) return 'جاري عمل نسخة احتياطية...';
  if (path.startsWith('/api/reports/run')) return 'جاري تجهيز التقرير...';
  if (path.startsWith('/api/auth/login')) return 'جاري التحقق...';
  return method === 'GET' ? 'جاري تحميل البيانات...' : 'جاري حفظ التغييرات...';
}

function hideBusy() {
  $('busyBar').classList.remove('show');
  $('busyOverlay').classList.remove('show');
}

function showBusy(full, label) {
  if (busy.quiet > 0) { hideBusy(); return; }
  $('busyBar').classList.add('show');
  if (full) {
    $('busyText').textContent = label;
    $('busyOverlay').classList.add('show');
  }
}

const SILENT_SUCCESS = ['/auth/', '/insights/', '/live', 'heartbeat', '/p2p/status'];

rawApi = (function (transport) {
  return async function (path, method = 'GET', data = {}, signal) {
    const m = String(method || 'GET').toUpperCase();
    const p = String(path);
    const userTriggered = Date.now() - busy.lastUserAction <= 1500;
    if (m === 'GET' && !userTriggered) return transport(path, method, data, signal);
    const full = m !== 'GET' || p.startsWith('/api/reports/run');
    const label = busyLabel(p, m);
    const began = Date.now();
    busy.pending++;
    clearTimeout(busy.timer);
    busy.timer = setTimeout(() => showBusy(full, label), full ? 150 : 300);
    let result = null;
    try {
      result = await transport(path, method, data, signal);
      return result;
    } finally {
      busy.pending--;
      if (busy.pending <= 0) {
        busy.pending = 0;
        clearTimeout(busy.timer);
        busy.timer = null;
        hideBusy();
      }
      if (m !== 'GET' && !SILENT_SUCCESS.some((s) => p.includes(s))) {
        const r = result;
        setTimeout(() => {
          if (busy.lastToastAt >= began) return;
          if (r && r.ok && r.j.ok !== false) toast('تم تنفيذ العملية بنجاح');
        }, 450);
      }
    }
  };
})(rawApi);

/* ---------------- Notices ---------------- */

let toastTimer = null;

function toast(text, isError) {
  let msg = String(text === undefined || text === null ? '' : text);
  if (isError) {
    try { msg = errorLabel(msg); } catch (e) { /* keep the text */ }
  }
  busy.lastToastAt = Date.now();
  const box = $('toast');
  box.textContent = '';
  const icon = document.createElement('span');
  icon.className = 'toast-icon';
  icon.textContent = isError ? '✕' : '✓';
  const body = document.createElement('span');
  body.className = 'toast-text';
  body.textContent = msg;
  const bar = document.createElement('span');
  bar.className = 'toast-bar';
  box.append(icon, body, bar);
  box.className = 'toast show' + (isError ? ' error' : '');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.className = 'toast'; }, 3600);
}

/* ---------------- Error labels ---------------- */

const SMART_ERROR_LABELS = {
  smart_attendance_disabled: 'الحضور الذكي مش مفعّل في الشركة دي.',
  face_enrollment_required: 'لازم تسجّل وشّك الأول قبل البصمة من الموبايل.',
  invalid_face_descriptor: 'بيانات الوش اللي اتبعتت مش سليمة. جرّب تاني.',
  face_not_detected: 'مش قادرين نشوف وشّك. خلي الإضاءة كويسة وبص للكاميرا.',
  face_not_matched: 'الوش مش مطابق للوش المسجّل.',
  liveness_failed: 'اختبار الحركة ما نجحش. اتبع التعليمات وجرّب تاني.',
  location_required: 'لازم تسمح بتحديد الموقع عشان تبصم.',
  no_allowed_locations: 'مفيش مواقع مسموح البصمة منها لحد دلوقتي.',
  outside_allowed_location: 'إنت برّه المكان المسموح بالبصمة منه.',
  location_accuracy_low: 'دقة الموقع ضعيفة. استنى شوية أو اطلع في مكان مفتوح.',
  challenge_required: 'لازم تبدأ خطوة التحقق الأول.',
  invalid_challenge: 'خطوة التحقق مش سليمة. ابدأ من جديد.',
  challenge_used: 'خطوة التحقق دي اتستخدمت قبل كده. ابدأ من جديد.',
  challenge_expired: 'وقت خطوة التحقق خلص. ابدأ من جديد.',
  evidence_photo_required: 'لازم صورة إثبات مع البصمة.',
  evidence_not_found: 'صورة الإثبات مش موجودة.',
  invalid_location: 'بيانات الموقع مش سليمة.',
  location_samples_insufficient: 'قراءات الموقع مش كفاية. استنى ثواني وجرّب تاني.',
  location_inconsistent: 'قراءات الموقع مش متسقة مع بعض. جرّب تاني.',
  device_identity_required: 'لازم نتعرّف على الموبايل ده الأول.',
  device_not_authorized: 'الموبايل ده مش مسموح له بالبصمة.',
  punch_too_soon: 'إنت لسه باصم من شوية. استنى شوية وجرّب تاني.',
  face_enrollment_inconsistent: 'صور الوش مش متشابهة كفاية. سجّل وشّك من جديد.'
};

const ERROR_LABELS = {
  unauthorized: 'انتهت جلسة تسجيل الدخول',
  permission_denied: 'ليس لديك صلاحية لتنفيذ هذه العملية',
  admin_only: 'هذه العملية لمدير النظام فقط',
  required_fields: 'أكمل الحقول المطلوبة',
  invalid_credentials: 'اسم المستخدم أو كلمة المرور غلط.',
  user_disabled: 'الحساب ده موقوف. كلّم مدير النظام.',
  password_too_short: 'كلمة المرور لازم تكون 6 حروف على الأقل.',
  password_too_short_8: 'كلمة المرور لازم تكون 8 حروف على الأقل.',
  wrong_old_password: 'كلمة المرور الحالية غلط.',
  default_password_not_allowed: 'كلمة المرور دي هي كلمة السر الافتراضية للبرنامج، وأي حد عنده البرنامج يعرفها. اختار كلمة مرور تانية.',
  cannot_delete_current_user: 'مينفعش تمسح الحساب اللي إنت داخل بيه.',
  last_admin: 'مينفعش تشيل آخر مدير للنظام.',
  employee_only: 'الصفحة دي لحسابات الموظفين بس.',
  confirmation_required: 'لازم تأكد العملية الأول.',
  server_error: 'حصلت مشكلة في الخدمة. جرّب تاني بعد شوية.',
  request_timeout: 'الخدمة مشغولة بعملية على جهاز البصمة وما ردّتش في الوقت. استنى لحد ما تخلص وجرّب تاني.',
  company_system_slow: 'نظام الشركة بطيء في الرد دلوقتي. جرّب تاني بعد شوية.',
  company_system_offline: 'نظام الشركة غير متصل الآن. تأكد أن جهاز MIVAK في الشركة شغال ومتوصل بالإنترنت.',
  p2p_path_not_allowed: 'الطلب ده مش مسموح من خلال الوصول عن بعد.',
  p2p_header_not_allowed: 'الطلب ده فيه بيانات في رأسه مش مسموحة من خلال الوصول عن بعد.',
  too_many_attempts: 'محاولات دخول غلط كتير على الحساب ده. الدخول عن بعد متوقف شوية.',
  default_password_in_use: 'كلمة سر مدير النظام لسه هي كلمة السر الافتراضية للبرنامج. غيّرها الأول، وبعدين شغّل الوصول عن بعد.',
  // Refusals of the relay broker itself.
  company_not_found: 'رقم الشركة ده مش متسجّل عند خادم الوصول عن بعد. اتأكد من الرابط أو من رقم الشركة.',
  rate_limited: 'طلبات كتير في وقت قصير. استنى شوية وجرّب تاني.',
  relay_secret_unreadable: 'سر الربط بتاع التثبيت ده مش ممكن يتقري هنا.',
  employee_required: 'اختار موظف الأول.',
  employee_inactive: 'الموظف ده غير نشط.',
  employees_required: 'اختار موظف واحد على الأقل.',
  employee_list_failed: 'تعذر تحميل قائمة الموظفين.',
  employee_get_failed: 'تعذر تحميل بيانات الموظف.',
  employee_not_found: 'الموظف مش موجود.',
  employee_branch_required: 'اختار فرع الموظف.',
  department_name_required: 'اكتب اسم القسم.',
  department_not_found: 'القسم مش موجود.',
  department_name_taken: 'فيه قسم تاني بالاسم ده. اختار اسم تاني.',
  shift_not_found: 'الوردية مش موجودة.',
  some_employees_failed_to_sync: 'بعض الموظفين ما اتزامنوش مع الأجهزة. راجع حالتهم وجرّب تاني.',
  manual_attendance_disabled: 'تسجيل الحضور اليدوي مقفول.',
  excel_file_required: 'اختار ملف Excel الأول.',
  excel_file_invalid: 'ملف Excel مش سليم.',
  excel_file_invalid_or_too_large: 'ملف Excel مش سليم أو حجمه كبير.',
  excel_sheet_invalid: 'ورقة الموظفين في الملف مش سليمة.',
  excel_too_many_rows: 'الملف فيه صفوف أكتر من 50000. قسّمه على كذا ملف.',
  excel_headers_invalid: 'عناوين الأعمدة في الملف مش مطابقة للنموذج.',
  excel_empty: 'الملف فاضي.',
  excel_has_validation_errors: 'في الملف أخطاء. صلّحها وارفعه تاني.',
  excel_export_failed: 'تعذر تصدير ملف Excel.',
  invalid_invite: 'رابط الدعوة مش سليم.',
  invite_used: 'رابط الدعوة ده اتستخدم قبل كده.',
  invite_expired: 'رابط الدعوة انتهت صلاحيته.',
  invalid_request_type: 'نوع الطلب مش سليم.',
  invalid_dates: 'التواريخ مش سليمة.',
  invalid_times: 'الأوقات مش سليمة.',
  details_required: 'اكتب تفاصيل الطلب.',
  request_not_pending: 'الطلب ده اتاخد فيه قرار قبل كده.',
  request_not_found: 'الطلب مش موجود.',
  attachment_not_found: 'المرفق مش موجود.',
  invalid_decision: 'القرار مش سليم.',
  DEVICE_USER_WRITE_VERIFY_FAILED: 'الجهاز ما أكدش حفظ بيانات الموظف. جرّب تاني.',
  FINGER_ENROLL_START_FAILED: 'الجهاز ما بدأش تسجيل البصمة. جرّب تاني.',
  FINGER_ENROLL_TIMEOUT: 'وقت تسجيل البصمة خلص. حط صباعك على الجهاز وجرّب تاني.',
  finger_enroll_failed: 'تسجيل البصمة ما نجحش. جرّب تاني.',
  clear_card_failed: 'تعذر مسح الكارت من الجهاز.',
  some_cards_not_cleared: 'الجهاز مسح جزء من الكروت بس. الكروت اللي اتمسحت اتشالت من بيانات الموظفين، والباقي لسه على الجهاز. جرّب تاني.',
  device_user_id_taken: 'رقم جهاز البصمة ده بتاع موظف تاني. غيّره وجرّب تاني.',
  employee_code_taken: 'كود الموظف ده بتاع موظف تاني. غيّره وجرّب تاني.',
  DEVICE_USER_NOT_FOUND: 'الموظف مش موجود على الجهاز.',
  CREATE_DEVICE_USER_FAILED: 'تعذر إضافة الموظف على الجهاز.',
  ZK_INVALID_RESPONSE: 'الجهاز رد برد مش مفهوم. جرّب تاني.',
  hardware_busy: 'فيه عملية تانية شغالة على الجهاز. استنى لحد ما تخلص.',
  attendance_pull_failed: 'تعذر سحب الحركات من الجهاز.',
  attendance_pull_timeout: 'سحب الحركات أخد وقت أطول من اللازم. جرّب تاني.',
  device_pretest_timeout: 'فحص الجهاز أخد وقت أطول من اللازم. اتأكد إنه شغال ومتوصل.',
  device_discovery_timeout: 'البحث عن الأجهزة أخد وقت أطول من اللازم.',
  ZK_USER_PULL_TIMEOUT: 'سحب الموظفين من الجهاز أخد وقت أطول من اللازم.',
  employee_pull_failed: 'تعذر سحب الموظفين من الجهاز.',
  ZK_SDK_NO_RESPONSE: 'برنامج تشغيل الجهاز ما ردّش.',
  ZK_SDK_NO_VALID_RESPONSE: 'برنامج تشغيل الجهاز ما رجّعش رد سليم.',
  legacy_engine_not_found: 'محرك الأجهزة القديم مش موجود.',
  serial_not_read: 'تعذر قراءة الرقم التسلسلي للجهاز.',
  coexist_data_temporarily_unavailable: 'بيانات الجهاز مش متاحة مؤقتًا. جرّب تاني بعد شوية.',
  coexist_or_sdk_not_available: 'برنامج تشغيل الجهاز مش متاح.',
  device_pretest_internal: 'حصلت مشكلة أثناء فحص الجهاز.',
  device_test_internal: 'حصلت مشكلة أثناء اختبار الجهاز.',
  device_sync_internal: 'حصلت مشكلة أثناء مزامنة الجهاز.',
  coexist_device_not_available: 'الجهاز مش متاح دلوقتي.',
  coexist_write_requires_device_control: 'الكتابة على الجهاز محتاجة التحكم فيه الأول.',
  waiting_for_adms_push: 'مستنيين الجهاز يبعت بياناته.',
  adms_port_not_available: 'منفذ استقبال بيانات الأجهزة مش متاح.',
  device_test_required: 'اختبر الاتصال بالجهاز الأول.',
  device_already_exists: 'الجهاز ده متسجّل قبل كده.',
  invalid_ip: 'عنوان الجهاز لازم يكون عنوان IP زي 192.168.1.201.',
  invalid_communication_key: 'مفتاح الاتصال لازم يكون رقم من 0 لـ 999999.',
  SDK_CONNECT_FAILED: 'تعذر الاتصال بالجهاز. اتأكد من عنوانه وإنه شغال.',
  'ZKTeco Standalone SDK (zkemkeeper) is not registered. Install/register the vendor SDK used by your attendance software.':
    'برنامج تشغيل أجهزة البصمة مش متسجّل على الكمبيوتر. ثبّته أو سجّله من جديد.',
  ZK_SDK_TIMEOUT: 'الجهاز ما ردّش في الوقت. اتأكد إنه شغال ومتوصل بالشبكة.',
  ZK_BRIDGE_MISSING: 'برنامج الربط مع الأجهزة مش موجود. أعد تثبيت البرنامج.',
  device_required: 'اختار جهاز الأول.',
  device_user_id_required: 'اكتب رقم الموظف على الجهاز.',
  card_capture_timeout: 'ما اتقريش أي كارت في الوقت. قرّب الكارت من الجهاز وجرّب تاني.',
  zkemkeeper_not_registered: 'برنامج تشغيل أجهزة البصمة مش متسجّل على الكمبيوتر.',
  onhidnum_event_not_supported: 'الجهاز ده مش بيدعم قراءة الكروت بالطريقة دي.',
  device_requires_comm_key: 'الجهاز محتاج كلمة سر الاتصال.',
  communication_key_unreadable: 'مفتاح الاتصال المحفوظ للجهاز ده مش ممكن يتقري على الكمبيوتر ده. اكتب المفتاح تاني في بيانات الجهاز واحفظه.',
  machine_key_unavailable: 'مفتاح حماية الأسرار على الكمبيوتر ده مش متاح، فالجهاز ما اتحفظش. كلم الدعم.',
  device_not_found: 'الجهاز مش موجود.',
  no_device_for_branch: 'مفيش جهاز متسجّل للفرع ده.',
  connect_failed: 'تعذر الاتصال بالجهاز.',
  timeout: 'العملية أخدت وقت أطول من اللازم. جرّب تاني.',
  update_check_failed: 'تعذر البحث عن تحديثات. اتأكد من الإنترنت.',
  update_signature_invalid: 'توقيع التحديث مش سليم، فما اتثبتش.',
  update_download_failed: 'تعذر تحميل التحديث. جرّب تاني.',
  updates_disabled: 'التحديثات مقفولة في النسخة دي من البرنامج: اتبنت من غير مفتاح توقيع التحديثات.',
  update_setup_not_started: 'Setup ما اشتغلش على الكمبيوتر.',
  update_setup_elevation_failed: 'Setup محتاج صلاحيات مدير الكمبيوتر وما اتدّتلوش، فالتحديث ما اتثبتش.',
  update_setup_service_still_running: 'Setup ما قدرش يوقف الخدمة الشغالة، فالإصدار الجديد ما اتثبتش.',
  update_setup_data_move_failed: 'Setup ما قدرش ينقل البيانات القديمة لمجلد أمان، فوقف قبل التثبيت.',
  update_setup_write_failed: 'Setup ما قدرش يكتب ملفات البرنامج الجديدة.',
  update_setup_launch_failed: 'الإصدار الجديد ما اشتغلش بعد التثبيت.',
  update_setup_startup_failed: 'الإصدار الجديد ما ردّش بالإصدار المتوقع بعد التثبيت.',
  update_setup_exited: 'Setup قفل قبل ما يبدأ التثبيت، فالتحديث ما اتثبتش.',
  file_chooser_unavailable: 'الكمبيوتر ده مفيهوش نافذة لاختيار الملفات.',
  invalid_file: 'الملف ده مش نسخة احتياطية.'
};

const TECHNICAL_TEXT = /Cannot read|undefined|is not a function|NetworkError|Failed to fetch|Unexpected token|SyntaxError|TypeError/i;

// What an HTTP status means to the person reading a code of a prefix and a status.
function errorStatusHint(n) {
  if (n === 401 || n === 403) return 'الخادم رفض هوية الجهاز.';
  if (n === 404) return 'الخادم ما لقاش العنوان المطلوب.';
  if (n === 429) return 'طلبات كتير على الخادم، هنحاول تاني بعد شوية.';
  if (n >= 500) return 'الخادم عنده مشكلة دلوقتي، وهنحاول تاني تلقائيًا.';
  return '';
}

// A code built from a prefix and an HTTP status ("broker_heartbeat_http_401"): the prefix's
// words in the interface language, the status kept apart in its own direction, and its hint.
function errorFamilyLabel(raw) {
  const m = /^([a-z][a-z0-9_]*_)(\d{3})$/.exec(raw);
  const table = typeof ERROR_PREFIX_LABELS === 'object' ? ERROR_PREFIX_LABELS : {};
  if (!m || !Object.prototype.hasOwnProperty.call(table, m[1])) return null;
  const n = Number(m[2]);
  const hint = errorStatusHint(n);
  return uiText(table[m[1]]) + ' (\u2066HTTP ' + n + '\u2069)' + '.' + (hint ? ' ' + uiText(hint) : '');
}

function errorLabel(code) {
  let raw = String(code === undefined || code === null ? '' : code);
  const family = errorFamilyLabel(raw);
  if (family !== null) return family;
  // A code with its detail after ": " reads as the code (the detail is for the log).
  const bare = /^([A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+): /.exec(raw);
  if (bare && !Object.prototype.hasOwnProperty.call(ERROR_LABELS, raw) &&
      (Object.prototype.hasOwnProperty.call(ERROR_LABELS, bare[1]) || Object.prototype.hasOwnProperty.call(SMART_ERROR_LABELS, bare[1]))) {
    raw = bare[1];
  }
  let out = raw;
  if (Object.prototype.hasOwnProperty.call(SMART_ERROR_LABELS, raw)) {
    out = SMART_ERROR_LABELS[raw];
  } else if (Object.prototype.hasOwnProperty.call(ERROR_LABELS, raw)) {
    out = ERROR_LABELS[raw];
  } else if (raw.includes('Cannot read properties of null')) {
    out = 'تعذر عرض بيانات فارغة من قاعدة البيانات. تم إصلاح هذا المسار في V4.0.2.';
  }
  out = uiText(out);
  if (TECHNICAL_TEXT.test(out)) {
    console.error(out);
    out = /fetch|Network/.test(out)
      ? 'تعذر الاتصال بالخدمة. تأكد إن البرنامج شغال وجرب تاني.'
      : 'حصلت مشكلة مؤقتة في تحميل البيانات. جرب تاني، ولو اتكررت كلم الدعم.';
    out = uiText(out);
  }
  return out;
}

/* ---------------- Start ---------------- */

function wireShell() {
  $('loginForm').addEventListener('submit', submitLogin);
  ['loginUser', 'loginPass'].forEach((id) => $(id).addEventListener('input', () => { $('loginError').hidden = true; }));
  document.querySelectorAll('#nav .nav-btn').forEach((b) => {
    b.addEventListener('click', () => {
      go(b.dataset.page);
      b.scrollIntoView({ block: 'nearest' });
    });
  });
  const remembered = localStorage.getItem('mivak_last_user') || '';
  if (remembered) {
    $('loginUser').value = remembered;
    $('loginPass').focus();
  }
}

// The login card and the sidebar name the version the service reports: after an update, or
// through the relay (where this page may be another build's), that is the one running.
async function showServiceVersion() {
  let v = '';
  try {
    const r = await rawApi('/api/system/info', 'GET', {});
    v = r.ok && r.j && r.j.version ? String(r.j.version) : '';
  } catch (e) { v = ''; }
  if (!v) return;
  document.querySelectorAll('.mivak-version').forEach((el) => { el.textContent = v; });
}

window.addEventListener('load', async () => {
  wireShell();
  showServiceVersion();
  setDarkMode(localStorage.getItem('mivak_dark') === '1');
  setDefaultDates();
  if (await restoreSession()) await bootstrap();
});
