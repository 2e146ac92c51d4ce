// The branches hub (navigation entry "devices", relabelled "الفروع"): one card per branch
// with today's figures, and a branch page with its employees, terminals, mobile sites,
// permissions and settings. The terminal cards' actions are those of the terminal screens
// (syncDevice, pullDeviceAttendance, pullDeviceEmployees, syncDeviceTime, deviceModal,
// deleteDevice, discoverDevices); the site cards and editor those of the site map screen.

const br = { rows: [], name: null, tab: 'employees', smart: null };
const BR_NO_BRANCH = 'أجهزة بدون فرع';

function brRoot() { return v62ui.mount('devices'); }

async function loadDevices() {
  const root = brRoot();
  if (!root) return;
  try {
    // The branches' figures are read with dashboard.view; a user with only devices.view
    // gets the branches of the terminals, with their terminal counters.
    const [ov, dev] = await Promise.all([
      has('dashboard.view') ? api('/api/branches/overview') : Promise.resolve(null),
      api('/api/devices/list').catch(() => ({ rows: state.devices || [] }))
    ]);
    state.devices = dev.rows || dev.devices || [];
    br.rows = ov ? (ov.rows || []) : brRowsOfDevices(state.devices);
  } catch (e) {
    root.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) +
      ' <button type="button" class="btn" onclick="loadDevices()">إعادة المحاولة</button></div>';
    return;
  }
  if (br.name !== null) return brDetail(br.name, br.tab);
  brList(root);
}

// One row per branch that has terminals, counting only the terminals (no figures of people).
function brRowsOfDevices(devices) {
  const rows = new Map();
  for (const d of devices) {
    const name = String(d.branch || '').trim();
    if (!name) continue;
    if (!rows.has(name)) rows.set(name, { name, devicesOnly: true, devices: 0, devices_online: 0 });
    const r = rows.get(name);
    r.devices += 1;
    if (d.status === 'online') r.devices_online += 1;
  }
  return [...rows.values()];
}

function brUnassigned() { return (state.devices || []).filter((d) => !String(d.branch || '').trim()); }

// Adding or renaming a branch: "settings.manage", and no branch scope (the service refuses
// both to an account kept to one branch, which may still store its branch's settings).
function brCanName() { return has('settings.manage') && !userBranchScope(); }

function brList(root) {
  root = root || brRoot();
  br.name = null;
  const head = '<div class="v62-card br-head"><h3>الفروع</h3><div class="row">' +
    (brCanName() ? '<button type="button" class="btn primary" id="brNew" onclick="brNameDialog(\'\')">+ <span>فرع جديد</span></button>' : '') +
    (has('devices.manage') ? '<button type="button" class="btn" id="brAddDevice" onclick="brAddDevice(\'\')">+ <span>جهاز بصمة</span></button>' : '') +
    '</div></div>';
  const loose = brUnassigned();
  if (!br.rows.length && !loose.length) {
    root.innerHTML = head + v62ui.empty('🏢', 'لسه مفيش فروع', 'ابدأ بإضافة أول فرع وربط أجهزة البصمة بيه.');
    return;
  }
  const cards = br.rows.map((r) => {
    if (r.devicesOnly) {
      return '<button type="button" class="v62-card br-card' + (r.devices_online > 0 ? ' live' : ' down') + '" data-name="' + esc(r.name) +
        '" onclick="brDetail(this.dataset.name)"><b class="br-name">' + uiData(r.name) + '</b><div class="br-line"><span>🖐️ ' +
        esc(r.devices_online) + '/' + esc(r.devices) + '</span></div></button>';
    }
    const p = r.employees ? Math.round(r.present * 100 / r.employees) : 0;
    const cls = r.devices_online > 0 ? ' live' : (r.devices > 0 ? ' down' : '');
    return '<button type="button" class="v62-card br-card' + cls + '" data-name="' + esc(r.name) + '" onclick="brDetail(this.dataset.name)">' +
      '<b class="br-name">' + uiData(r.name) + '</b><div class="br-line"><span>👥 ' + esc(uiCount(r.employees, 'موظف')) + '</span> · <span>✅ ' +
      esc(uiCount(r.present, 'حاضر')) + '</span> · <span>🖐️ ' + esc(r.devices_online) + '/' + esc(r.devices) + '</span></div>' +
      '<span class="bar-track"><span class="bar-fill" style="width:' + Math.min(100, p) + '%"></span></span><small class="br-pct">' + esc(p) +
      '<span>% حضور النهارده</span>' + (r.mobile_today > 0 ? ' · ' + esc(uiCount(r.mobile_today, 'بصمة موبايل')) : '') + '</small></button>';
  });
  if (loose.length) {
    const online = loose.filter((d) => d.status === 'online').length;
    cards.push('<button type="button" class="v62-card br-card' + (online ? ' live' : ' down') + '" data-name="" onclick="brDetail(\'\')"><b class="br-name">' +
      esc(BR_NO_BRANCH) + '</b><div class="br-line"><span>🖐️ ' + esc(online) + '/' + esc(loose.length) + '</span></div></button>');
  }
  root.innerHTML = head + '<div class="br-grid" id="brGrid">' + cards.join('') + '</div>';
}

function brRow(name) {
  return br.rows.find((r) => r.name === name) || { name, employees: 0, present: 0, devices: 0, devices_online: 0, sites: 0, mobile_today: 0, policy: '' };
}

function brDevices(name) {
  return (state.devices || []).filter((d) => (name === '' ? !String(d.branch || '').trim() : d.branch === name));
}

function brDetail(name, tab) {
  br.name = name;
  br.tab = tab || 'employees';
  const root = brRoot();
  const r = brRow(name);
  const devs = brDevices(name);
  const online = devs.filter((d) => d.status === 'online').length;
  const tabs = name === '' ? [['terminals', 'الأجهزة', '🖐️']] : brTabsAllowed();
  if (!tabs.some((t) => t[0] === br.tab)) br.tab = tabs[0][0];
  root.innerHTML = '<div class="v62-card br-head"><button type="button" class="btn ghost" id="brBack" onclick="brList()"><span class="dir-arrow">→</span> <span>رجوع</span></button>' +
    '<h3 id="brTitle">' + (name === '' ? esc(BR_NO_BRANCH) : uiData(name)) + '</h3><p class="sub">' +
    (r.devicesOnly ? '' : esc(uiCount(r.employees, 'موظف')) + ' · ' + esc(uiCount(r.present, 'حاضر النهارده')) + ' · ') +
    esc(online) + '/' + esc(devs.length) + ' ' + esc(uiPlural(devs.length, 'جهاز متصل')) + '</p>' +
    (name !== '' && brCanName() ? '<button type="button" class="btn" id="brRename" onclick="brNameDialog(br.name)">✎ <span>تغيير الاسم</span></button>' : '') +
    '</div>' + v62ui.tabs('brTabs', tabs, br.tab, 'brTab') + '<div id="brBody" class="v62-card"></div>';
  brTab(br.tab);
}

// The tabs of a branch page that the user's rights can fill: each reads what its
// permission opens (the board, the terminals, the administrator's site and account lists,
// the branch figures that hold its settings).
function brIsAdmin() { return !!(state.user && state.user.role === 'admin'); }

function brTabsAllowed() {
  const all = [
    ['employees', 'الموظفين', '👥', has('attendance.view')],
    ['terminals', 'الأجهزة', '🖐️', has('devices.view')],
    ['mobile', 'الموبايل والموقع', '📱', brIsAdmin()],
    ['perms', 'الصلاحيات', '🔐', brIsAdmin()],
    ['settings', 'الإعدادات', '⚙️', has('dashboard.view')]
  ];
  const shown = all.filter((t) => t[3]).map((t) => t.slice(0, 3));
  return shown.length ? shown : [all[1].slice(0, 3)];
}

function brTab(tab) {
  br.tab = tab;
  document.querySelectorAll('#brTabs .v62-tab').forEach((b) => b.classList.toggle('active', b.dataset.key === tab));
  const fn = { employees: brEmployees, terminals: brTerminals, mobile: brMobile, perms: brPerms, settings: brSettings }[tab];
  if (fn) fn();
}

// An answer that comes back after the user chose another tab or branch draws nothing.
function brStill(tab, name) { return br.tab === tab && br.name === name && $('brBody'); }

async function brEmployees() {
  const body = $('brBody');
  const name = br.name;
  try {
    const j = await api('/api/attendance/board?date=' + encodeURIComponent(V62.today()) + '&branch=' + encodeURIComponent(name));
    if (!brStill('employees', name)) return;
    const rows = j.rows || [];
    if (!rows.length) {
      body.innerHTML = v62ui.empty('👥', 'مفيش موظفين في الفرع ده', 'ضيف الموظفين للفرع من صفحة الموظفين.',
        '<button type="button" class="btn" onclick="go(\'employees\')">الموظفون</button>');
      return;
    }
    body.innerHTML = '<div class="br-chips" id="brChips">' + rows.map((e) => '<div class="br-chip ' + esc(e.status) + '">' + V62.avatar(e.name_ar, e.photo) +
      '<b>' + uiData(e.name_ar) + '</b><small>' + uiData(e.job_title || e.department || '') + '</small><span class="v62-status ' + esc(e.status) + '">' +
      esc(V62.statusLabel(e.status)) + '</span></div>').join('') + '</div>';
  } catch (e) {
    if (brStill('employees', name)) body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
  }
}

function brCall(fn, ...args) {
  if (typeof window[fn] === 'function') return window[fn](...args);
  toast('شاشة الأجهزة مش متاحة', true);
  return undefined;
}

function brAddDevice(branch) {
  brCall('deviceModal');
  if (branch) setTimeout(() => { const f = $('devBranch') || document.querySelector('#modal [name="branch"]'); if (f) f.value = branch; }, 80);
}

function brTerminals() {
  const devs = brDevices(br.name);
  const manage = has('devices.manage');
  const cards = devs.map((d) => {
    const id = Number(d.id);
    const actions = manage ? '<div class="row dev-actions">' +
      '<button type="button" class="btn" onclick="brCall(\'syncDevice\',' + id + ')">⟳ <span>مزامنة</span></button>' +
      '<button type="button" class="btn" onclick="brCall(\'pullDeviceAttendance\',' + id + ')">⤓ <span>سحب الحركات</span></button>' +
      '<button type="button" class="btn" onclick="brCall(\'pullDeviceEmployees\',' + id + ')">👥 <span>سحب الموظفين</span></button>' +
      '<button type="button" class="btn" onclick="brCall(\'syncDeviceTime\',' + id + ')">🕒 <span>ضبط الوقت</span></button>' +
      '<button type="button" class="btn" onclick="brCall(\'deviceModal\',' + id + ')">تعديل</button>' +
      '<button type="button" class="btn danger" onclick="brCall(\'deleteDevice\',' + id + ')">حذف</button></div>' : '';
    return '<div class="v62-card dev-card"><b>' + uiData(d.name) + '</b> <small dir="ltr">' + esc(d.ip) + ':' + esc(d.port) + '</small> ' + badge(d.status) +
      '<div class="dev-counts"><span>' + esc(uiCount(d.device_user_count || 0, 'موظف')) + '</span> · <span>' +
      esc(uiCount(d.device_finger_count || 0, 'بصمة')) + '</span> · <span>' + esc(uiCount(d.device_card_count || 0, 'كارت')) + '</span> · <span>' +
      esc(uiCount(d.device_record_count || 0, 'حركة')) + '</span></div><small class="dev-sync"><span>آخر مزامنة:</span> ' + uiDate(d.last_sync_at) + '</small>' + actions + '</div>';
  });
  $('brBody').innerHTML = (cards.length ? '<div class="br-grid dev-grid">' + cards.join('') + '</div>' : v62ui.empty('🖐️', 'مفيش أجهزة بصمة في الفرع ده', '')) +
    (manage ? '<div class="row"><button type="button" class="btn" onclick="brAddDevice(br.name)">+ <span>إضافة جهاز للفرع</span></button>' +
      '<button type="button" class="btn" onclick="brCall(\'discoverDevices\')">🔎 <span>بحث في الشبكة</span></button></div>' : '');
}

async function brMobile() {
  const body = $('brBody');
  const name = br.name;
  let sites = [];
  try {
    const j = await api('/api/smart/admin/overview');
    sites = j.sites || [];
  } catch (e) { /* no sites shown */ }
  if (!brStill('mobile', name)) return;
  const mine = sites.filter((s) => s.branch === br.name);
  const loose = sites.filter((s) => !String(s.branch || '').trim());
  const r = brRow(br.name);
  body.innerHTML = (mine.length ? '<div class="br-grid" id="brSites">' + mine.map(smSiteCard).join('') + '</div>' :
    '<p class="v62-note">مفيش موقع مربوط بالفرع ده، فالموظفين يقدروا يبصموا من أي مكان لو إعدادات الموقع بتسمح.</p>') +
    (has('settings.manage') ? '<button type="button" class="btn" id="brAddSite" onclick="smOpenEditor(0,br.name)">+ <span>إضافة موقع</span></button>' : '') +
    (loose.length ? '<details><summary>مواقع من غير فرع</summary>' + loose.map((s) => '<div class="row"><span>' + uiData(s.name) +
      '</span><button type="button" class="btn" onclick="brLinkSite(' + Number(s.id) + ')">ربط بالفرع</button></div>').join('') + '</details>' : '') +
    '<div class="v62-kpis">' + v62ui.kpi('بصمات الموبايل النهارده', r.mobile_today) + '</div><div class="row">' +
    '<button type="button" class="btn" onclick="go(\'smart\')">الحضور الذكي</button><button type="button" class="btn" onclick="go(\'mobile\')">الوصول عن بعد</button></div>';
}

async function brLinkSite(id) {
  try {
    await api('/api/smart/sites/branch', 'POST', { id, branch: br.name });
    brMobile();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

// One branch as the service compares branches: spaces cut from both ends, ASCII letter
// case ignored.
function brSameBranch(a, b) {
  const key = (t) => String(t || '').replace(/^ +| +$/g, '').replace(/[A-Z]/g, (c) => c.toLowerCase());
  return key(a) === key(b);
}

// The staff accounts that reach this branch (portal accounts are employees, not staff):
// the administrators and the accounts without a scope reach every branch, a scoped one
// its own.
async function brPerms() {
  const body = $('brBody');
  try {
    const name = br.name;
    const [u, m] = await Promise.all([api('/api/users/list'), api('/api/users/meta').catch(() => ({ rows: [] }))]);
    if (!brStill('perms', name)) return;
    const meta = {};
    (m.rows || m.users || []).forEach((x) => { meta[x.id] = x; });
    const scopeOf = (x) => (x.role === 'admin' ? '' : String((meta[x.id] || {}).branch_scope || '').trim());
    const users = (u.rows || u.users || []).filter((x) => x.role !== 'employee' && (!scopeOf(x) || brSameBranch(scopeOf(x), name)));
    body.innerHTML = '<div class="br-perms">' + users.map((x) => {
      const scope = scopeOf(x);
      const role = x.role === 'admin' ? 'مدير النظام' : V62.rolePreset((meta[x.id] || {}).role_preset);
      return '<div class="row br-perm"><b>' + uiData(x.display_name || x.username) + '</b> <span>' + esc(role) + '</span> <small>' +
        (scope ? '<span>🏢 </span>' + uiData(scope) + '<span> فقط</span>' : '<span>كل الفروع</span>') + '</small>' +
        (x.role === 'admin' ? ' <a href="#" onclick="go(\'users\');return false">المستخدمون</a>' : '') + '</div>';
    }).join('') + '</div>';
  } catch (e) {
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
  }
}

function brPolicy(text) {
  let p = {};
  try { p = JSON.parse(String(text || '')) || {}; } catch (e) { p = {}; }
  if (typeof p !== 'object' || Array.isArray(p)) p = {};
  return {
    methods: ['all', 'device', 'mobile'].includes(p.methods) ? p.methods : 'all',
    level: ['normal', 'medium', 'strict'].includes(p.level) ? p.level : '',
    radius: p.radius === undefined ? '' : String(p.radius),
    shift: p.shift === undefined ? '' : String(p.shift)
  };
}

function brSettings() {
  const p = brPolicy(brRow(br.name).policy);
  const opt = (v, label, cur) => '<option value="' + v + '"' + (v === cur ? ' selected' : '') + '>' + label + '</option>';
  // The server stores a branch's settings for "settings.manage" only, so the button
  // follows that permission.
  const canSave = has('settings.manage');
  $('brBody').innerHTML = '<div class="br-form">' +
    '<label><span>طريقة البصمة</span><select id="bpMethods">' + opt('all', 'كل الطرق', p.methods) + opt('device', 'جهاز البصمة بس', p.methods) +
    opt('mobile', 'الموبايل بس', p.methods) + '</select></label>' +
    '<label><span>مستوى الأمان</span><select id="bpLevel">' + opt('', 'حسب إعدادات الشركة', p.level) + opt('normal', 'عادي', p.level) +
    opt('medium', 'متوسط', p.level) + opt('strict', 'صارم', p.level) + '</select></label>' +
    '<label><span>نطاق الموقع (متر)</span><input type="number" min="20" id="bpRadius" value="' + esc(p.radius) + '"></label>' +
    '<label><span>الوردية</span><input id="bpShift" value="' + esc(p.shift) + '"></label>' +
    (canSave ? '<button type="button" class="btn primary" id="bpSave" onclick="brSaveSettings()">حفظ</button>' : '') + '</div>';
}

async function brSaveSettings() {
  const policy = JSON.stringify({ methods: $('bpMethods').value, level: $('bpLevel').value, radius: $('bpRadius').value, shift: $('bpShift').value });
  try {
    await api('/api/branches/save', 'POST', { name: br.name, old_name: br.name, policy });
    toast('تم حفظ إعدادات الفرع');
    await loadDevices();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

function brNameDialog(old) {
  showModal(old ? 'تغيير اسم الفرع' : 'فرع جديد', '<label><span>اسم الفرع</span><input id="brNameField" value="' + esc(old || '') + '"></label>' +
    '<div class="row"><button type="button" class="btn primary" id="brNameSave" onclick="brSaveName(' + (old ? 'br.name' : "''") + ')">حفظ</button></div>');
}

async function brSaveName(old) {
  const name = $('brNameField').value.trim();
  if (!name) { toast('اكتب اسم الفرع', true); return; }
  try {
    await api('/api/branches/save', 'POST', { name, old_name: old || '' });
    closeModal();
    if (old) br.name = name;
    await loadDevices();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}
