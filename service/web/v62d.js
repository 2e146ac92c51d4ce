// Window title and page markers on every page switch, and the settings page: company
// data and logo, look and language, terminal sync switches, backups, updates, the own
// password and the about panel. (The users and audit screens of this file come with the
// user administration.)

/* ---------------- Window title ---------------- */

const PAGE_ICONS = {
  dashboard: '🏠', employees: '👥', devices: '🏢', attendance: '🕒', shifts: '⏱️', reports: '📊', payroll: '💼',
  requests: '📨', mobile: '📲', smart: '🙂', insights: '✦', users: '🔐', audit: '📜', settings: '⚙️'
};

function v62SetTitle(key) {
  try {
    const meta = pageMeta[key];
    // The head is outside the translated body, so the title is translated here.
    document.title = ((meta && meta[0]) ? uiText(meta[0]) : 'MIVAK') + ' — MIVAK';
    const t = document.getElementById('pageTitle');
    if (t) t.setAttribute('data-ic', PAGE_ICONS[key] || '');
    document.body.setAttribute('data-page', key);
    window.scrollTo(0, 0);
    const main = document.getElementById('main');
    if (main) main.scrollTop = 0;
  } catch (e) { /* the title is cosmetic */ }
}

(function wrapGoForTitle() {
  const inner = window.go;
  window.go = go = function (key) {
    const r = inner.apply(this, arguments);
    const sec = document.getElementById('page-' + key);
    if (sec && sec.classList.contains('active')) v62SetTitle(key);
    return r;
  };
})();

/* ---------------- Settings page ---------------- */

const ST_TABS = [
  ['org', 'المنشأة', '🏢'],
  ['look', 'المظهر واللغة', '🎨'],
  ['sync', 'المزامنة', '⟳'],
  ['backup', 'النسخ الاحتياطي', '💾'],
  ['lic', 'التحديثات', '⬇️'],
  ['me', 'حسابي', '👤'],
  ['about', 'عن البرنامج', 'ℹ️']
];

const ST_CURRENCIES = [['EGP', 'جنيه مصري'], ['SAR', 'ريال سعودي'], ['AED', 'درهم إماراتي'], ['KWD', 'دينار كويتي'], ['USD', 'دولار']];
const ST_COUNTRIES = [['EG', 'مصر'], ['SA', 'السعودية'], ['AE', 'الإمارات'], ['KW', 'الكويت'], ['QA', 'قطر'], ['JO', 'الأردن']];
const ST_ZONES = [
  ['Africa/Cairo', 'القاهرة', 'GMT+2'], ['Asia/Riyadh', 'الرياض', 'GMT+3'], ['Asia/Dubai', 'دبي', 'GMT+4'],
  ['Asia/Kuwait', 'الكويت', 'GMT+3'], ['Asia/Qatar', 'الدوحة', 'GMT+3'], ['Asia/Amman', 'عمّان', 'GMT+3'],
  ['Africa/Tripoli', 'طرابلس', 'GMT+2'], ['Europe/London', 'لندن', 'GMT+0']
];
const ST_SYNC_INTERVALS = [['300', 'كل 5 دقايق'], ['600', 'كل 10 دقايق'], ['900', 'كل ربع ساعة']];
const ST_BACKUP_INTERVALS = [['1', 'نسخة كل يوم'], ['3', 'كل 3 أيام'], ['7', 'كل أسبوع']];

const st = { tab: 'org', info: {}, logo: '', logoTouched: false };

function stVisibleTabs() {
  return ST_TABS.filter((t) => t[0] !== 'backup' || has('backup.manage'));
}

// Every setting of this page is the whole company's: the service refuses them to an
// account kept to one branch, which sees them read-only.
function stCanEdit() { return canManage('settings') && !userBranchScope(); }

function stDisabled() { return stCanEdit() ? '' : ' disabled'; }

function stOptions(list, current) {
  return list.map((o) => '<option value="' + esc(o[0]) + '"' + (o[0] === current ? ' selected' : '') + '>' +
    esc(o[2] ? uiText(o[1]) + ' (' + o[2] + ')' : o[1]) + '</option>').join('');
}

function stField(key, label, opts) {
  const o = opts || {};
  const v = (state.settings || {})[key] || '';
  return '<label class="st-field"><span>' + esc(label) + (o.required ? ' <b class="req">*</b>' : '') + '</span>' +
    '<input id="st_' + key + '" value="' + esc(v) + '"' + (o.dir ? ' dir="' + o.dir + '"' : '') + stDisabled() + '></label>';
}

async function loadSettings() {
  const root = v62mount('settings');
  if (!root) return;
  if (!stVisibleTabs().some((t) => t[0] === st.tab)) st.tab = 'org';
  root.innerHTML = v62ui.tabs('stTabs', stVisibleTabs().map((t) => [t[0], t[1], t[2]]), st.tab, 'stGo') +
    '<div id="stBody" class="st-body"><div class="v62-loading">جاري تحميل البيانات...</div></div>';
  const [settings, info] = await Promise.all([
    api('/api/settings').then((j) => ({ ok: true, j }), (e) => ({ ok: false, e })),
    api('/api/system/info').catch(() => ({}))
  ]);
  st.info = info || {};
  const body = document.getElementById('stBody');
  if (!body) return;
  if (!settings.ok) {
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(String((settings.e && settings.e.message) || settings.e))) + '</div>';
    return;
  }
  state.settings = settings.j.settings || {};
  state.companyLogoData = state.settings.company_logo_data || '';
  applyCompanyBrand();
  st.logo = state.companyLogoData;
  st.logoTouched = false;
  stDraw();
}

function stGo(key) {
  if (!stVisibleTabs().some((t) => t[0] === key)) return;
  st.tab = key;
  document.querySelectorAll('#stTabs .v62-tab').forEach((b) => b.classList.toggle('active', b.dataset.key === key));
  stDraw();
}

function stDraw() {
  const body = document.getElementById('stBody');
  if (!body) return;
  const draw = { org: stDrawOrg, look: stDrawLook, sync: stDrawSync, backup: stDrawBackup, lic: stDrawUpdates, me: stDrawMe, about: stDrawAbout }[st.tab];
  body.innerHTML = '';
  if (draw) draw(body);
}

function stSaveButton(fn, label) {
  if (canManage('settings') && userBranchScope()) {
    return '<p class="st-hint" id="stCompanyWide">' + esc('دي إعدادات الشركة كلها، وحسابك مقصور على فرع واحد: تقدر تشوفها بس.') + '</p>';
  }
  if (!stCanEdit()) return '';
  return '<div class="st-actions"><button type="button" class="btn primary" id="btnSaveSettings" onclick="' + fn + '()">' + esc(label || 'حفظ') + '</button></div>';
}

/* Company tab */

function stDrawOrg(body) {
  const s = state.settings || {};
  const edit = stCanEdit();
  body.innerHTML =
    '<div class="v62-card st-org">' +
    '<div id="stLogoDrop" class="st-logo' + (edit ? ' editable' : '') + '">' +
    '<img id="stLogoImg" alt=""' + (st.logo ? '' : ' hidden') + '>' +
    '<span id="stLogoHint" class="st-logo-hint"' + (st.logo ? ' hidden' : '') + '>اسحب اللوجو هنا أو اضغط لاختيار صورة</span>' +
    (edit ? '<input id="stLogoFile" type="file" accept="image/*" hidden>' : '') +
    '</div>' +
    (edit ? '<div class="st-logo-actions"><button type="button" class="btn ghost" onclick="document.getElementById(\'stLogoFile\').click()">اختيار صورة</button>' +
      '<button type="button" class="btn ghost danger" onclick="stLogoRemove()">إزالة اللوجو</button></div>' : '') +
    '<div class="st-grid">' +
    stField('company_name', 'اسم المنشأة', { required: true }) +
    stField('company_activity', 'النشاط') +
    stField('company_address', 'العنوان') +
    stField('company_phone', 'التليفون', { dir: 'ltr' }) +
    stField('company_cr', 'السجل التجاري', { dir: 'ltr' }) +
    stField('company_tax', 'البطاقة الضريبية', { dir: 'ltr' }) +
    '<label class="st-field"><span>العملة</span><select id="st_currency"' + stDisabled() + '>' + stOptions(ST_CURRENCIES, s.currency || 'EGP') + '</select></label>' +
    '<label class="st-field"><span>الدولة</span><select id="st_country_code"' + stDisabled() + '>' + stOptions(ST_COUNTRIES, s.country_code || 'EG') + '</select></label>' +
    '<label class="st-field"><span>المنطقة الزمنية</span><select id="st_timezone_id"' + stDisabled() + '>' + stOptions(ST_ZONES, s.timezone_id || 'Africa/Cairo') + '</select></label>' +
    '</div>' + stSaveButton('stSaveOrg', 'حفظ بيانات المنشأة') + '</div>';
  const img = document.getElementById('stLogoImg');
  if (st.logo) img.src = st.logo;
  if (!edit) return;
  const drop = document.getElementById('stLogoDrop');
  const file = document.getElementById('stLogoFile');
  drop.addEventListener('click', () => file.click());
  drop.addEventListener('dragover', (ev) => { ev.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (ev) => {
    ev.preventDefault();
    drop.classList.remove('over');
    if (ev.dataTransfer && ev.dataTransfer.files[0]) stLogo(ev.dataTransfer.files[0]);
  });
  file.addEventListener('change', () => { if (file.files[0]) stLogo(file.files[0]); });
}

async function stLogo(file) {
  try {
    st.logo = await readImageData(file, 700, 300, 0.9);
    st.logoTouched = true;
    stShowLogo();
  } catch (e) {
    toast('اختار ملف صورة سليم', true);
  }
}

function stLogoRemove() {
  st.logo = '';
  st.logoTouched = true;
  stShowLogo();
}

function stShowLogo() {
  const img = document.getElementById('stLogoImg');
  const hint = document.getElementById('stLogoHint');
  if (!img) return;
  if (st.logo) { img.src = st.logo; img.hidden = false; hint.hidden = true; }
  else { img.removeAttribute('src'); img.hidden = true; hint.hidden = false; }
}

function stValue(key) {
  const el = document.getElementById('st_' + key);
  return el ? String(el.value || '').trim() : '';
}

// Saves the given settings and keeps the page's copy in step; false (with the error shown)
// when the service refused them.
async function stSaveSettings(data) {
  try {
    await api('/api/settings/save', 'POST', data);
  } catch (e) {
    // Only the logo makes the settings longer than the service reads.
    toast(e.message === 'payload_too_large' ? 'الملف أكبر من المسموح. اختار صورة أصغر.' : e.message, true);
    return false;
  }
  Object.assign(state.settings, data);
  return true;
}

async function stSaveOrg() {
  if (!stCanEdit()) return;
  const data = {};
  ['company_name', 'company_activity', 'company_address', 'company_phone', 'company_cr', 'company_tax', 'currency', 'country_code', 'timezone_id']
    .forEach((k) => { data[k] = stValue(k); });
  if (!data.company_name) { toast('اكتب اسم المنشأة', true); return; }
  data.company_logo_data = st.logo || '';
  if (!(await stSaveSettings(data))) return;
  state.companyLogoData = data.company_logo_data;
  applyCompanyBrand();
  toast('تم حفظ بيانات المنشأة');
}

/* Look tab */

function stDrawLook(body) {
  const dark = document.documentElement.classList.contains('dark');
  const cur = (window.MIVAK_I18N && MIVAK_I18N.get()) || 'ar';
  const langs = ['ar', 'en'];
  if (langs.indexOf(cur) < 0) langs.push(cur);
  const names = (window.MIVAK_I18N && MIVAK_I18N.LANGS) || {};
  body.innerHTML =
    '<div class="v62-card"><h3>المظهر</h3><div class="st-presets">' +
    '<button type="button" class="st-preset light' + (dark ? '' : ' active') + '" onclick="stTheme(false)"><span class="sw"></span><span>فاتح</span></button>' +
    '<button type="button" class="st-preset dark' + (dark ? ' active' : '') + '" onclick="stTheme(true)"><span class="sw"></span><span>داكن</span></button>' +
    '</div></div>' +
    '<div class="v62-card"><h3>لغة الواجهة</h3><select id="stLang" onchange="setUILanguage(this.value)">' +
    // Each language is named in itself, on every page.
    langs.map((k) => '<option value="' + k + '" lang="' + esc(k) + '" translate="no"' + (k === cur ? ' selected' : '') + '>' + esc((names[k] && names[k].name) || k) + '</option>').join('') +
    '</select></div>';
}

function stTheme(on) {
  setDarkMode(on);
  stDraw();
}

/* Sync tab */

function stSyncIntervalValue(s) {
  const n = Math.max(300, parseInt(s.device_sync_interval_seconds, 10) || 300);
  return String(n);
}

function stDrawSync(body) {
  const s = state.settings || {};
  body.innerHTML =
    '<div class="v62-card st-sync">' +
    '<label class="st-switch"><input type="checkbox" id="st_auto_device_sync_enabled"' + (s.auto_device_sync_enabled === '1' ? ' checked' : '') + stDisabled() + '>' +
    '<span class="slider"></span><span>مزامنة تلقائية مع أجهزة البصمة</span></label>' +
    '<label class="st-field"><span>كل قد إيه</span><select id="st_device_sync_interval_seconds"' + stDisabled() + '>' +
    stOptions(ST_SYNC_INTERVALS, stSyncIntervalValue(s)) + '</select></label>' +
    '<label class="st-switch"><input type="checkbox" id="st_startup_sync_enabled"' + (s.startup_sync_enabled !== '0' ? ' checked' : '') + stDisabled() + '>' +
    '<span class="slider"></span><span>مزامنة عند تشغيل البرنامج</span></label>' +
    stSaveButton('stSaveSync') + '</div>';
}

async function stSaveSync() {
  if (!stCanEdit()) return;
  const data = {
    auto_device_sync_enabled: document.getElementById('st_auto_device_sync_enabled').checked ? '1' : '0',
    device_sync_interval_seconds: document.getElementById('st_device_sync_interval_seconds').value,
    startup_sync_enabled: document.getElementById('st_startup_sync_enabled').checked ? '1' : '0'
  };
  if (!(await stSaveSettings(data))) return;
  startLiveRefresh();
  toast('تم الحفظ');
}

/* Backup tab */

// The list's three intervals, and the stored one when it is none of them, so that the list
// reads what the service keeps to.
function stBackupIntervals(days) {
  if (ST_BACKUP_INTERVALS.some((o) => o[0] === days)) return ST_BACKUP_INTERVALS;
  return ST_BACKUP_INTERVALS.concat([[days, uiText('كل', undefined, 'every') + ' ' + uiCount(Number(days), 'يوم')]]);
}

async function stDrawBackup(body) {
  body.innerHTML = '<div class="v62-loading">جاري تحميل البيانات...</div>';
  const [status, list] = await Promise.all([
    api('/api/backup/status').catch(() => ({})),
    api('/api/backup/list').catch(() => ({}))
  ]);
  if (st.tab !== 'backup' || !document.body.contains(body)) return;
  const rows = Array.isArray(list.rows) ? list.rows : [];
  const last = status.last_backup ? String(status.last_backup).slice(0, 16) : 'لسه';
  // The interval the service keeps to: a stored figure below 1 or not a number means 7.
  const stored = Math.floor(Number((state.settings || {}).backup_interval_days));
  const days = stored >= 1 ? String(stored) : '7';
  // A backup holds, and a restore puts back, every branch's data: the service refuses both
  // to a scoped account, which is offered neither.
  const canRestore = !userBranchScope();
  body.innerHTML =
    '<div class="v62-kpis">' +
    v62ui.kpi('آخر نسخة', last, '', '') +
    v62ui.kpi('عدد النسخ', String(Number(status.count) || 0), '', '') +
    v62ui.kpi('فترة النسخ التلقائي', String(days), '', 'بالأيام') +
    '</div>' +
    '<div class="v62-card st-backup-actions">' +
    (canRestore ? '<button type="button" class="btn primary" onclick="stBackup()">نسخة احتياطية الآن</button>' +
      '<button type="button" class="btn ghost" onclick="stOpenBackupFolder()">فتح فولدر النسخ</button>' : '') +
    (canRestore ? '<button type="button" class="btn ghost" onclick="stRestoreFromFile()">استعادة من ملف</button>' : '') +
    '<label class="st-field"><span>النسخ التلقائي</span><select id="st_backup_interval_days" onchange="stSaveBackupInterval(this.value)"' + stDisabled() + '>' +
    stOptions(stBackupIntervals(days), days) + '</select></label>' +
    '</div>' +
    (rows.length ? '<div class="v62-card"><table class="v62-table"><thead><tr><th>الوقت</th><th>نوع النسخة</th><th>الحجم</th><th></th></tr></thead><tbody>' +
      rows.map((r, i) => '<tr><td dir="ltr">' + esc(r.at) + '</td><td>' + stBackupKind(r.kind) + '</td><td dir="ltr">' + esc((Number(r.size || 0) / 1048576).toFixed(1)) + ' MB</td>' +
        '<td>' + (canRestore ? '<button type="button" class="btn ghost small" data-i="' + i + '">استرجاع</button>' : '') + '</td></tr>').join('') +
      '</tbody></table></div>' : '') +
    '<p class="st-hint">💡 لو حطيت فولدر النسخ جوه فولدر بيتزامن مع السحابة هيبقى عندك نسخة برّه الجهاز.</p>';
  body.querySelectorAll('button[data-i]').forEach((b) => {
    const r = rows[Number(b.dataset.i)];
    b.addEventListener('click', () => stRestore(r.name, r.at));
  });
}

// The kind an archive's name gives it: made by hand, by the automatic backup, or as the
// safety copy before a restore.
function stBackupKind(kind) {
  const label = { MANUAL: 'يدوية', AUTO: 'تلقائية', PRE_RESTORE: 'قبل الاستعادة' }[kind];
  return label ? esc(label) : '—';
}

async function stBackup() {
  try {
    await api('/api/backup/now', 'POST', {});
    toast('تم إنشاء Backup بنجاح');
  } catch (e) {
    toast(e.message, true);
  }
  stDraw();
}

async function stOpenBackupFolder() {
  try { await api('/api/backup/open-folder', 'POST', {}); } catch (e) { toast(e.message, true); }
}

async function stRestoreFromFile() {
  // Without a file chooser on this computer nothing is asked: the card says what to do.
  try {
    await api('/api/backup/restore', 'POST', { check: '1' });
  } catch (e) {
    if (e.message === 'file_chooser_unavailable') return stShowRestoreInstead();
    toast(e.message, true);
    return;
  }
  if (!confirm(uiText('سيتم أخذ Backup أمان ثم استعادة النسخة المختارة. متابعة؟'))) return;
  let j;
  try {
    j = await api('/api/backup/restore', 'POST', {});
  } catch (e) {
    if (e.message === 'file_chooser_unavailable') return stShowRestoreInstead();
    toast(e.message, true);
    return;
  }
  if (j.cancelled) {
    busy.lastToastAt = Date.now();  // nothing was restored: no success notice either
    return;
  }
  stRestored(j, 'تمت الاستعادة. أعد تسجيل الدخول.');
}

// A restore that stands: the page reloads into the login. A warning of the answer (the
// safety backup could not be written) is shown in a dialog first, so that it cannot pass
// unseen with the reload.
function stRestored(j, done) {
  if (j && j.warning) {
    alert(uiText(done) + '\n' + errorLabel(j.warning));
    location.reload();
    return;
  }
  toast(done);
  setTimeout(() => location.reload(), 1200);
}

// No file chooser can be shown on this computer: the card says so, and the two ways that
// need none (the list of backups, or a file copied into the backups folder).
function stShowRestoreInstead() {
  const card = document.querySelector('.st-backup-actions');
  if (!card) return;
  let note = document.getElementById('stRestoreInstead');
  if (!note) {
    note = document.createElement('div');
    note.id = 'stRestoreInstead';
    note.className = 'v62-card st-restore-instead';
    note.setAttribute('role', 'status');
    card.insertAdjacentElement('afterend', note);
  }
  note.innerHTML = '<p class="v62-error">' + esc(errorLabel('file_chooser_unavailable')) + '</p>' +
    '<p>' + esc(uiText('اختار النسخة من جدول النسخ تحت، أو انسخ ملف النسخة لفولدر النسخ (Backups) وهيظهر في الجدول.')) + '</p>';
  busy.lastToastAt = Date.now();  // the card says it: no notice besides
}

async function stRestore(name, at) {
  const q = uiText('استرجاع نسخة') + ' ' + String(at || '') + (state.lang === 'ar' ? '؟' : '?') + '\n' +
    uiText('هنعمل نسخة أمان من الوضع الحالي الأول، وبعدها هتحتاج تسجل دخول تاني.');
  if (!confirm(q)) return;
  let j;
  try {
    j = await api('/api/backup/restore-file', 'POST', { name });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  stRestored(j, 'تم الاسترجاع — سجّل دخول تاني');
}

async function stSaveBackupInterval(v) {
  if (await stSaveSettings({ backup_interval_days: v })) toast('تم');
}

/* Updates tab: the check and download fill #stUpdates. */

function stDrawUpdates(body) {
  body.innerHTML = '<div class="v62-card"><h3><span>⬇️</span> <span>التحديثات</span></h3>' +
    '<div id="stUpdates"></div></div>';
  if (typeof window.stDrawUpdateSection === 'function') window.stDrawUpdateSection(document.getElementById('stUpdates'));
}

/* Own account tab */

function stDrawMe(body) {
  const u = state.user || {};
  body.innerHTML =
    '<div class="v62-card st-me">' +
    '<div class="st-me-head">' + V62.avatar(u.display_name || u.username, '', 'big') +
    '<div><b>' + displayNameHTML(u) + '</b><div dir="ltr" class="muted">@' + esc(u.username || '') + '</div>' +
    '<div class="muted">' + esc(u.role === 'admin' ? 'مدير النظام' : 'مستخدم') + '</div></div></div>' +
    '<h3>تغيير كلمة السر</h3>' +
    '<div class="st-grid">' +
    '<label class="st-field"><span>كلمة السر الحالية</span><input id="stOldPw" type="password" autocomplete="current-password"></label>' +
    '<label class="st-field"><span>كلمة السر الجديدة</span><input id="stNewPw" type="password" autocomplete="new-password" oninput="pwMeter(this.value, \'stPwMeter\')">' +
    '<span id="stPwMeter" class="pw-meter"></span></label>' +
    '<label class="st-field"><span>تأكيد كلمة السر</span><input id="stNewPw2" type="password" autocomplete="new-password"></label>' +
    '</div><div id="stPwError" class="v62-error" hidden></div>' +
    '<div class="st-actions"><button type="button" class="btn primary" id="stPwBtn" onclick="stChangePw()">تغيير كلمة السر</button></div></div>';
}

async function stChangePw() {
  const oldPw = document.getElementById('stOldPw').value;
  const newPw = document.getElementById('stNewPw').value;
  const again = document.getElementById('stNewPw2').value;
  const err = document.getElementById('stPwError');
  const fail = (t) => { err.textContent = t; err.hidden = false; };
  err.hidden = true;
  if (newPw.length < 6) { fail('6 حروف على الأقل'); return; }
  if (newPw !== again) { fail('التأكيد مش مطابق'); return; }
  try {
    await api('/api/auth/change-password', 'POST', { old_password: oldPw, new_password: newPw });
  } catch (e) {
    fail(errorLabel(e.message));
    return;
  }
  toast('تم تغيير كلمة السر');
  stDraw();
}

/* About tab */

function stDrawAbout(body) {
  const i = st.info || {};
  body.innerHTML =
    '<div class="v62-card st-about">' +
    '<img src="brand-logo.png" alt="MIVAK" class="st-about-logo">' +
    '<h3 dir="ltr">MIVAK Time Attendance</h3>' +
    '<p><span>الإصدار</span> <b dir="ltr">' + esc(i.version || APP_VERSION) + '</b></p>' +
    '<p class="muted" dir="ltr">' + esc(BUILD.makerLine || '') + '</p>' +
    '<details><summary>تفاصيل فنية للدعم</summary>' +
    '<p><span>مسار قاعدة البيانات</span>: <code dir="ltr">' + esc(i.db_path || '') + '</code></p>' +
    '<p><span>فولدر البيانات</span>: <code dir="ltr">' + esc(i.data_root || '') + '</code></p>' +
    '</details></div>';
}

/* Password meter (also used by the users page) */

const PW_LEVELS = ['ضعيفة جدًا', 'ضعيفة', 'متوسطة', 'قوية', 'قوية جدًا'];

function pwScore(pw) {
  const s = String(pw || '');
  let n = 0;
  if (s.length >= 8) n++;
  if (/[A-Z]/.test(s) && /[a-z]/.test(s)) n++;
  if (/[0-9]/.test(s)) n++;
  if (/[^A-Za-z0-9]/.test(s)) n++;
  if (s.length >= 12) n++;
  return Math.min(4, n);
}

function pwMeter(pw, id) {
  const el = document.getElementById(id);
  if (!el) return;
  if (!pw) {
    el.removeAttribute('data-score');
    el.removeAttribute('title');
    el.innerHTML = '';
    return;
  }
  const score = pwScore(pw);
  el.setAttribute('data-score', String(score));
  el.title = uiText(PW_LEVELS[score]);
  el.innerHTML = '<i></i><i></i><i></i><i></i>';
}
