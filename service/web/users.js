// The users page of the version-6.2 layer: staff login accounts with role presets, the
// permission matrix and a branch scope. Reachable for the role "admin" only.

const US_PRESETS = [
  { key: 'admin', name: 'مدير النظام', desc: 'كل حاجة + المستخدمين', icon: '🛡️', dialogOnly: true },
  { key: 'gm', name: 'مدير عام', desc: 'كل الصلاحيات ما عدا إدارة المستخدمين', icon: '👔', perms: '*' },
  { key: 'hr', name: 'مسؤول موارد بشرية', desc: 'الموظفين والحضور والإجازات والرواتب ومهام HR', icon: '🧑‍💼',
    perms: 'dashboard.view,employees.view,employees.manage,attendance.view,attendance.manage,shifts.view,shifts.manage,reports.view,payroll.view,payroll.manage,requests.view,requests.manage,audit.view' },
  { key: 'branch', name: 'مدير فرع', desc: 'حضور وموظفين فرعه بس', icon: '🏢',
    perms: 'dashboard.view,employees.view,attendance.view,shifts.view,reports.view,requests.view,requests.manage,devices.view' },
  { key: 'accountant', name: 'محاسب', desc: 'الرواتب والتقارير', icon: '🧮', perms: 'dashboard.view,employees.view,reports.view,payroll.view,payroll.manage' },
  { key: 'viewer', name: 'مشاهد فقط', desc: 'يشوف من غير ما يعدل', icon: '👁️', perms: 'dashboard.view,employees.view,attendance.view,shifts.view,reports.view,requests.view' },
  { key: 'custom', name: 'مخصص', desc: 'اختار الصلاحيات بنفسك', icon: '🧩', dialogOnly: true }
];

// Sections of the matrix: [section, label, has view, has manage].
const US_MATRIX = [
  ['dashboard', 'لوحة التحكم', true, false], ['employees', 'الموظفين', true, true], ['devices', 'الفروع والأجهزة', true, true],
  ['attendance', 'الحضور', true, true], ['shifts', 'الورديات', true, true], ['reports', 'التقارير', true, false],
  ['payroll', 'الموارد البشرية والرواتب', true, true], ['requests', 'الطلبات', true, true], ['settings', 'الإعدادات', true, true],
  ['backup', 'النسخ الاحتياطي', false, true], ['audit', 'سجل النشاط', true, false]
];
const US_ALL_PERMS = US_MATRIX.flatMap(([sec, , v, m]) => [v ? sec + '.view' : '', m ? sec + '.manage' : '']).filter(Boolean);

const us = { rows: [], meta: {}, branches: [], edit: null };

function usPresetPerms(key) {
  const p = US_PRESETS.find((x) => x.key === key);
  if (!p) return [];
  if (key === 'admin' || p.perms === '*') return US_ALL_PERMS.slice();
  return String(p.perms || '').split(',').filter(Boolean);
}

function usRoleLabel(u) {
  if (u.role === 'admin') return 'مدير النظام';
  const p = US_PRESETS.find((x) => x.key === (us.meta[u.id] || {}).role_preset && !x.dialogOnly);
  return p ? p.name : 'صلاحيات مخصصة';
}

async function loadUsers() {
  if (!(state.user && state.user.role === 'admin')) return;
  const root = v62mount('users');
  if (!root) return;
  root.innerHTML = '<div class="v62-loading">جاري تحميل البيانات...</div>';
  try {
    const [list, meta] = await Promise.all([api('/api/users/list'), api('/api/users/meta').catch(() => ({ rows: [] }))]);
    us.rows = recRows(list.rows).filter((u) => u.role !== 'employee');
    us.meta = {};
    recRows(meta.rows).forEach((m) => { us.meta[m.id] = m; });
  } catch (e) {
    root.innerHTML = '<div class="v62-error"></div>';
    root.firstChild.textContent = errorLabel(e.message);
    return;
  }
  const me = state.user && Number(state.user.id);
  const strip = US_PRESETS.filter((p) => !p.dialogOnly).map((p) => {
    const n = us.rows.filter((u) => (us.meta[u.id] || {}).role_preset === p.key).length;
    return '<div class="v62-card us-preset"><span class="us-ic">' + esc(p.icon) + '</span><b>' + esc(p.name) + '</b><small>' + esc(p.desc) + '</small><span class="badge">' + n + '</span></div>';
  }).join('');
  const cards = us.rows.map((u, i) => {
    const m = us.meta[u.id] || {};
    const name = u.display_name || u.username || '';
    const active = Number(u.is_active) !== 0;
    const own = Number(u.id) === me;
    return '<div class="v62-card us-card' + (active ? '' : ' off') + '" data-username="' + esc(u.username) + '">' +
      V62.avatar(name, '') + '<div class="us-lines"><b>' + uiData(name) + '</b><small dir="ltr">@' + esc(u.username) + '</small>' +
      '<span class="badge">' + esc(usRoleLabel(u)) + '</span>' +
      (String(m.branch_scope || '').trim() ? '<small><span>🏢 </span>' + uiData(m.branch_scope) + '<span> فقط</span></small>' : '') +
      '<small>' + (u.last_login_at ? '<span>آخر دخول: </span>' + esc(String(u.last_login_at).slice(0, 16)) : '<span>لم يدخل بعد</span>') + '</small></div>' +
      '<div class="rec-actions"><button type="button" class="btn small" onclick="openUserDialog(' + i + ')">تعديل</button>' +
      '<button type="button" class="btn small" onclick="openUserPassword(' + i + ')">🔑 كلمة سر جديدة</button>' +
      (own ? '<span class="muted">(انت)</span>'
        : '<button type="button" class="btn small" onclick="toggleUserActive(' + i + ')">' + (active ? '⏸ إيقاف' : '▶ تفعيل') + '</button>' +
          '<button type="button" class="btn small danger" onclick="deleteUser(' + i + ')">حذف</button>') + '</div></div>';
  }).join('');
  root.innerHTML = '<div class="sh-head"><h2>المستخدمون والصلاحيات</h2><button type="button" class="btn primary" onclick="openUserDialog(-1)">+ مستخدم جديد</button></div>' +
    '<div class="us-presets">' + strip + '</div><div class="us-cards" id="usCards">' + cards + '</div>';
}

function usUserForm(u) {
  return { id: u.id, username: u.username, display_name: u.display_name, role: u.role, permissions: u.permissions, is_active: Number(u.is_active) !== 0 ? 1 : 0 };
}

async function openUserDialog(i) {
  const u = i >= 0 ? us.rows[i] : null;
  try { us.branches = recRows((await api('/api/branches')).rows).map((b) => b.branch); } catch (e) { us.branches = []; }
  const m = u ? (us.meta[u.id] || {}) : {};
  let preset = 'hr';
  if (u) preset = u.role === 'admin' ? 'admin' : (US_PRESETS.some((p) => p.key === m.role_preset) ? m.role_preset : 'custom');
  const stored = u ? (u.permissions === '*' ? US_ALL_PERMS.slice() : String(u.permissions || '').split(',').map((x) => x.trim())) : usPresetPerms('hr');
  us.edit = { u, preset };
  const ticked = new Set(stored);
  const matrix = '<table class="v62-table us-matrix"><thead><tr><th></th><th>عرض</th><th>تعديل</th></tr></thead><tbody>' + US_MATRIX.map(([sec, label, v, mg]) =>
    '<tr><td>' + esc(label) + '</td>' + [[v, 'view'], [mg, 'manage']].map(([on, kind]) => '<td>' + (on
      ? '<input type="checkbox" data-perm="' + sec + '.' + kind + '"' + (ticked.has(sec + '.' + kind) ? ' checked' : '') + ' onchange="usPermTicked()">' : '—') + '</td>').join('') + '</tr>').join('') + '</tbody></table>';
  const branchOpts = '<option value="">كل الفروع</option>' + us.branches.map((b) => '<option value="' + esc(b) + '"' + (b === m.branch_scope ? ' selected' : '') + ' translate="no">' + esc(b) + '</option>').join('');
  const active = !u || Number(u.is_active) !== 0;
  showModal(u ? 'تعديل المستخدم' : 'مستخدم جديد',
    '<form id="usForm" autocomplete="off" onsubmit="return false"><div class="st-grid">' +
    '<label class="st-field"><span>الاسم اللي هيظهر <span class="req">*</span></span><input id="uf_display_name" value="' + esc(u ? u.display_name : '') + '"></label>' +
    '<label class="st-field"><span>اسم الدخول <span class="req">*</span></span><input id="uf_username" autocomplete="off" value="' + esc(u ? u.username : '') + '"></label>' +
    '<label class="st-field"><span>' + esc(uiText('كلمة السر') + (u ? uiText(' (سيبها فاضية لو مش هتغيرها)') : '')) + '</span><input id="uf_password" type="password" autocomplete="new-password" oninput="pwMeter(this.value, \'ufMeter\')"><span class="pw-meter" id="ufMeter"></span></label>' +
    '<label class="st-field"><span>تأكيد كلمة السر</span><input id="uf_password2" type="password" autocomplete="new-password"></label>' +
    '<label class="st-field"><span>نطاق الفروع</span><select id="uf_branch_scope">' + branchOpts + '</select></label>' +
    '<label class="st-field"><span>الحالة</span><select id="uf_is_active"><option value="1"' + (active ? ' selected' : '') + '>نشط</option><option value="0"' + (active ? '' : ' selected') + '>موقوف</option></select></label>' +
    '</div><div class="st-field"><span>الدور</span><div class="us-roles" id="ufRoles">' + US_PRESETS.map((p) =>
      '<button type="button" class="btn small' + (p.key === preset ? ' primary' : '') + '" data-key="' + p.key + '" onclick="usChoosePreset(this.dataset.key)">' + esc(p.icon) + ' <span>' + esc(p.name) + '</span></button>').join('') + '</div></div>' +
    '<details id="ufMatrix"' + (preset === 'custom' ? ' open' : '') + '><summary>مصفوفة الصلاحيات (عرض / تعديل)</summary>' + matrix + '</details></form>' +
    '<div class="modal-actions"><button type="button" class="btn ghost" onclick="closeModal()">إلغاء</button>' +
    '<button type="button" class="btn primary" id="ufSave" onclick="saveUserDialog()">حفظ المستخدم</button></div>');
}

function usChoosePreset(key) {
  us.edit.preset = key;
  document.querySelectorAll('#ufRoles button').forEach((b) => b.classList.toggle('primary', b.dataset.key === key));
  if (key !== 'custom') {
    const want = new Set(usPresetPerms(key));
    document.querySelectorAll('#ufMatrix input[data-perm]').forEach((c) => { c.checked = want.has(c.dataset.perm); });
  } else {
    $('ufMatrix').open = true;
  }
}

function usPermTicked() { usChoosePreset('custom'); }

async function saveUserDialog() {
  const e = us.edit;
  const pw = $('uf_password').value;
  if (pw !== $('uf_password2').value) { toast('كلمتين السر مش زي بعض', true); return; }
  if (!e.u && pw.length < 6) { toast('كلمة السر لازم 6 حروف على الأقل', true); return; }
  const username = $('uf_username').value.trim();
  if (!username) { toast('اكتب اسم الدخول', true); return; }
  const perms = Array.from(document.querySelectorAll('#ufMatrix input[data-perm]:checked')).map((c) => c.dataset.perm);
  let saved;
  try {
    saved = await api('/api/users/save', 'POST', {
      id: e.u ? e.u.id : 0, username, display_name: $('uf_display_name').value, role: e.preset === 'admin' ? 'admin' : 'user',
      password: pw, permissions: perms.join(','), is_active: $('uf_is_active').value
    });
  } catch (err) {
    toast(err.message, true);
    return;
  }
  const id = Number(saved.id) || (e.u && e.u.id);
  // The preset and branch scope are a second save; its failure is shown, not hidden.
  const preset = e.preset === 'admin' || e.preset === 'custom' ? '' : e.preset;
  let meta = null;
  try {
    meta = await api('/api/users/meta', 'POST', { id, role_preset: preset, branch_scope: $('uf_branch_scope').value });
  } catch (err) {
    meta = { ok: false, error: err.message };
  }
  closeModal();
  if (!meta || meta.ok !== true) toast((meta && meta.error) || 'user_meta_failed', true);
  else toast('تم حفظ المستخدم');
  loadUsers();
}

function openUserPassword(i) {
  const u = us.rows[i];
  if (!u) return;
  showModal(uiText('كلمة سر جديدة لـ ') + (u.display_name || u.username),
    '<div class="st-grid"><label class="st-field"><span>كلمة السر</span><input id="upPw" type="password" autocomplete="new-password"></label>' +
    '<label class="st-field"><span>تأكيد كلمة السر</span><input id="upPw2" type="password" autocomplete="new-password"></label></div>' +
    '<div class="modal-actions"><button type="button" class="btn ghost" onclick="closeModal()">إلغاء</button>' +
    '<button type="button" class="btn primary" onclick="saveUserPassword(' + i + ')">حفظ</button></div>');
}

async function saveUserPassword(i) {
  const u = us.rows[i];
  const pw = $('upPw').value;
  if (pw.length < 6) { toast('6 حروف على الأقل', true); return; }
  if (pw !== $('upPw2').value) { toast('مش زي بعض', true); return; }
  try {
    await api('/api/users/save', 'POST', Object.assign(usUserForm(u), { password: pw }));
    closeModal();
    toast('تم تغيير كلمة السر');
  } catch (e) {
    toast(e.message, true);
  }
}

async function toggleUserActive(i) {
  const u = us.rows[i];
  if (!u) return;
  const f = usUserForm(u);
  f.password = '';
  f.is_active = f.is_active ? 0 : 1;
  try {
    await api('/api/users/save', 'POST', f);
    toast(f.is_active ? 'تم التفعيل' : 'تم إيقاف المستخدم');
    loadUsers();
  } catch (e) {
    toast(e.message, true);
  }
}

async function deleteUser(i) {
  const u = us.rows[i];
  if (!u || !confirm(uiText('حذف حساب تسجيل الدخول؟'))) return;
  try {
    await api('/api/users/delete', 'POST', { id: u.id });
    toast('تم حذف المستخدم');
    loadUsers();
  } catch (e) {
    toast(e.message, true);
  }
}
