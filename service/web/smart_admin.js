// The smart attendance administration screen: the switch, the security level, the main
// settings, the allowed sites, the face enrolments and the evidence of recent attempts.
const SA_KEYS = ['enabled', 'face_required', 'location_mode', 'save_evidence', 'face_distance_threshold', 'max_accuracy_m',
  'require_liveness', 'require_approved_enrollment', 'allow_employee_enrollment', 'photo_retention_days', 'location_min_samples',
  'location_max_spread_m', 'single_device', 'min_punch_interval_seconds', 'challenge_seconds', 'reverse_geocode'];
const SA_LEVELS = [
  ['normal', 'عادي', 'الموقع فقط', { location_mode: 'sites', face_required: '0', require_liveness: '0', single_device: '0' }],
  ['medium', 'متوسط', 'الموقع + الوجه', { location_mode: 'sites', face_required: '1', require_liveness: '0', single_device: '0' }],
  ['strict', 'صارم', 'الموقع + الوجه + الحركة + موبايل واحد', { location_mode: 'sites', face_required: '1', require_liveness: '1', single_device: '1' }]
];
const saState = { data: null };

function saLevel(cfg) {
  if (cfg.require_liveness && cfg.single_device && cfg.face_required) return 'strict';
  if (cfg.face_required) return 'medium';
  return 'normal';
}

// All 16 editable keys from the configuration (switches as "1"/"0"), with the change laid over.
function saSettingsForm(cfg, change) {
  const out = {};
  for (const k of SA_KEYS) {
    const v = cfg[k];
    if (v === undefined || v === null) continue;
    out[k] = typeof v === 'boolean' ? (v ? '1' : '0') : String(v);
  }
  return Object.assign(out, change || {});
}

async function loadSmartAttendance() {
  const root = v62mount('smart');
  if (!root) return;
  try {
    saState.data = await api('/api/smart/admin/overview');
  } catch (e) {
    root.innerHTML = '<div class="v62-empty">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  saDraw(root);
}

function saDraw(root) {
  const d = saState.data;
  const cfg = d.config || {};
  const sites = d.sites || [], enr = d.enrollments || [], att = d.attempts || [];
  const ok = att.filter((a) => ['accepted', 'ok', 'success'].includes(a.result)).length;
  const level = saLevel(cfg);
  const yesNo = (k, yes, no) => '<select onchange="saSave({' + k + ': this.value})"><option value="1"' + (cfg[k] ? ' selected' : '') + '>' + yes +
    '</option><option value="0"' + (cfg[k] ? '' : ' selected') + '>' + no + '</option></select>';
  const num = (k, step) => '<input type="number" step="' + (step || 1) + '" value="' + esc(cfg[k]) + '" onchange="saSave({' + k + ': this.value})">';
  root.innerHTML =
    // The switch is labelled with the setting it turns on; ticked means switched on.
    '<div class="sa-head"><h2>الحضور الذكي</h2><label class="sa-switch"><input type="checkbox" role="switch" id="saEnabled"' + (cfg.enabled ? ' checked' : '') +
    ' onchange="saSave({enabled: this.checked ? \'1\' : \'0\'})"> <span>تشغيل الحضور الذكي</span></label></div>' +
    '<div class="v62-kpis">' + v62ui.kpi('المواقع', sites.length) + v62ui.kpi('وجوه معتمدة', enr.filter((e) => e.status === 'approved').length) +
    v62ui.kpi('في انتظار الاعتماد', enr.filter((e) => e.status === 'pending').length) + v62ui.kpi('محاولات ناجحة', ok, '', uiText('من', undefined, 'count_of') + ' ' + att.length) +
    v62ui.kpi('محاولات مرفوضة', att.length - ok) + '</div>' +
    '<div class="sa-levels" id="saLevels">' + SA_LEVELS.map((l) => '<button class="btn' + (l[0] === level ? ' active primary' : '') +
      '" data-level="' + l[0] + '" onclick="saPreset(\'' + l[0] + '\')"><b>' + l[1] + '</b><small>' + l[2] + '</small></button>').join('') + '</div>' +
    '<details class="v62-card sa-advanced"><summary>إعدادات متقدمة</summary>' +
    '<label>مكان البصمة<select onchange="saSave({location_mode: this.value})"><option value="sites"' + (cfg.location_mode === 'sites' ? ' selected' : '') +
    '>المواقع المعتمدة فقط</option><option value="any"' + (cfg.location_mode === 'any' ? ' selected' : '') + '>أي مكان مع تسجيل الموقع</option></select></label>' +
    '<label>دقة GPS المقبولة (متر)' + num('max_accuracy_m') + '</label>' +
    '<label>حساسية مطابقة الوجه' + num('face_distance_threshold', 0.01) + '<small>الأقل أكثر صرامة</small></label>' +
    '<label>أقل وقت بين بصمتين (ثانية)' + num('min_punch_interval_seconds') + '</label>' +
    '<label>حفظ صور الإثبات' + yesNo('save_evidence', 'نعم', 'لا') + '</label>' +
    '<label>مدة الاحتفاظ بالصور (يوم)' + num('photo_retention_days') + '</label>' +
    '<label>تسجيل الوجه من الموظف' + yesNo('allow_employee_enrollment', 'نعم مع اعتماد الموارد البشرية', 'الإدارة فقط') + '</label></details>' +
    '<div class="v62-card sa-section"><h3>المواقع المعتمدة</h3>' + (state.user && state.user.role === 'admin' ?
      '<button class="btn primary" id="saAddSite" onclick="smOpenEditor(0)">+ موقع على الخريطة</button>' : '') +
    (sites.length ? '<div class="sm-cards">' + sites.map(smSiteCard).join('') + '</div>' : '<p class="muted">حدد مكان الشركة على الخريطة</p>') +
    '<p class="muted">ممكن كمان تضبط إعدادات الموبايل لكل فرع من صفحة الفروع</p></div>' +
    '<div class="v62-card sa-section"><h3>بصمات الوجه</h3><div class="sa-faces">' + enr.map((e) => '<div class="sa-face" data-emp="' + esc(e.employee_id) + '">' +
      '<span class="sa-photo" id="saPhoto' + Number(e.employee_id) + '">🙂</span><b>' + uiData(e.name_ar || e.name_en || e.employee_code) + '</b>' +
      // The code tells namesakes apart before one of them is reset.
      (e.employee_code && (e.name_ar || e.name_en) ? '<small class="sa-code">' + uiData(e.employee_code) + '</small>' : '') +
      '<span class="badge ' + esc(e.status) + '">' + (e.status === 'approved' ? 'معتمد' : e.status === 'pending' ? 'في الانتظار' : 'مرفوض') + '</span>' +
      (e.status === 'pending' ? '<button class="btn primary" onclick="saDecide(' + Number(e.employee_id) + ',\'approved\')">اعتماد</button>' +
        '<button class="btn danger" onclick="saDecide(' + Number(e.employee_id) + ',\'rejected\')">رفض الوجه</button>' : '') +
      '<button class="btn ghost sa-reset" onclick="saReset(' + Number(e.employee_id) + ')">إعادة ضبط الوجه والموبايل</button></div>').join('') + '</div></div>' +
    '<div class="v62-card sa-section"><h3>الإثباتات</h3><div class="sa-attempts">' + att.slice(0, 24).map((a) => {
      const good = ['accepted', 'ok', 'success'].includes(a.result);
      return '<button class="sa-attempt ' + (good ? 'good' : 'bad') + '" onclick="saEvidence(' + Number(a.id) + ')"><b>' + uiData(a.name_ar || a.name_en || a.employee_code) +
        '</b><small>' + esc(String(a.created_at || '').slice(5, 16)) + '</small><span>' + (good ? '✓ مقبولة' : '✕ ' + esc(errorLabel(a.reason))) + '</span></button>';
    }).join('') + '</div></div>';
  // A section with nothing in it says so.
  const empty = (sel, text) => { const box = root.querySelector(sel); if (box && !box.children.length) box.innerHTML = '<p class="muted sa-empty">' + esc(text) + '</p>'; };
  empty('.sa-faces', 'لسه مفيش بصمات وجه متسجلة');
  empty('.sa-attempts', 'لسه مفيش محاولات بصمة من الموبايل');
  for (const e of enr) if (e.has_photo) saLoadPhoto(e.employee_id);
}

async function saLoadPhoto(employeeID) {
  try {
    const r = await api('/api/smart/enrollment/photo?employee_id=' + encodeURIComponent(employeeID));
    const src = (r.enrollment || {}).reference_photo_data || '';
    const slot = document.getElementById('saPhoto' + Number(employeeID));
    if (slot && /^data:image\//.test(src)) {
      slot.innerHTML = '<img alt="" src="' + esc(src) + '">';
      slot.onclick = () => showModal('بصمة الوجه', '<img class="sa-big" alt="" src="' + esc(src) + '">');
    }
  } catch (e) { /* the face symbol stays */ }
}

async function saSave(change) {
  try {
    await api('/api/smart/settings/save', 'POST', saSettingsForm((saState.data || {}).config || {}, change));
    toast('تم الحفظ');
    await loadSmartAttendance();
  } catch (e) { toast(errorLabel(e.message), true); }
}

function saPreset(key) {
  const l = SA_LEVELS.find((x) => x[0] === key);
  if (l) saSave(l[3]);
}

async function saDecide(employeeID, decision) {
  try {
    await api('/api/smart/enrollments/decision', 'POST', { employee_id: employeeID, decision });
    toast(decision === 'approved' ? 'تم اعتماد الوجه' : 'تم الرفض');
    await loadSmartAttendance();
  } catch (e) { toast(errorLabel(e.message), true); }
}

// Unlocks an employee whose phone changed (or whose browser storage was cleared) under the
// one-phone rule: the face enrolment and the phone binding are dropped, so the employee
// enrols again from the new phone, which is then the bound one.
async function saReset(employeeID) {
  const e = (((saState.data || {}).enrollments) || []).find((x) => Number(x.employee_id) === Number(employeeID)) || {};
  const who = e.name_ar || e.name_en || e.employee_code || '';
  const ask = uiText('إعادة ضبط بصمة الوجه وربط الموبايل للموظف') + ' ' + who + (e.employee_code && who !== e.employee_code ? ' (' + e.employee_code + ')' : '') +
    (state.lang === 'ar' ? '؟' : '?') + '\n' + uiText('هيحتاج يسجل وشه تاني من الموبايل اللي هيستخدمه.');
  if (!confirm(ask)) return;
  try {
    await api('/api/smart/enrollments/reset', 'POST', { employee_id: employeeID });
    toast('تمت إعادة الضبط، والموظف يقدر يسجل من موبايله الجديد');
    await loadSmartAttendance();
  } catch (x) { toast(errorLabel(x.message), true); }
}

async function saEvidence(id) {
  try {
    const r = await api('/api/smart/attempt/evidence?id=' + encodeURIComponent(id));
    const a = r.attempt || {};
    showModal('صورة الإثبات', /^data:image\//.test(a.evidence_photo_data || '') ? '<img class="sa-big" alt="" src="' + esc(a.evidence_photo_data) + '">' : '<p>لم تُحفظ صورة لهذه المحاولة</p>');
  } catch (e) {
    if (e.message === 'evidence_not_found') showModal('صورة الإثبات', '<p>لم تُحفظ صورة لهذه المحاولة</p>');
    else toast(errorLabel(e.message), true);
  }
}

window.loadSmartAttendance = loadSmartAttendance;
