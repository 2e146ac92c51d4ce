// The human-resources hub (page "payroll"): a tab strip over the payroll sheet, the HR
// task inbox, the company calendar and the HR settings; and the inbox itself.

const hub = { tab: 'sheet', month: '', year: 0, seq: 0 };

function hubRoot() { return v62ui.mount('payroll'); }

async function loadPayroll() {
  if (!hub.month) {
    const t = V62.today();
    hub.month = t.slice(0, 7);
    hub.year = Number(t.slice(0, 4));
  }
  return hubTab(hub.tab);
}

// The hub's tabs that the user's rights can fill: the sheet reads the payroll, the HR
// settings are read with the company's settings.
function hubTabsAllowed() {
  return [['sheet', 'مسير الرواتب', '💰', has('payroll.view')], ['inbox', 'مهام الموارد البشرية', '📥', true],
    ['calendar', 'تقويم الشركة', '📅', true], ['settings', 'إعدادات الموارد البشرية', '⚙️', has('settings.view')]]
    .filter((t) => t[3]).map((t) => t.slice(0, 3));
}

async function hubTab(tab) {
  hub.tab = tab || 'sheet';
  const root = hubRoot();
  if (!root) return;
  const seq = ++hub.seq;
  let badgeCount = 0;
  try {
    const j = await api('/api/hr/tasks');
    badgeCount = (Number(j.pending) || 0) + (Number(j.pending_requests) || 0);
  } catch (e) { badgeCount = 0; }
  if (seq !== hub.seq) return;  // a later tab choice draws the hub
  const tabs = hubTabsAllowed();
  if (!tabs.some((t) => t[0] === hub.tab)) hub.tab = tabs[0][0];
  root.innerHTML = v62ui.tabs('hubTabs', tabs, hub.tab, 'hubTab') + '<div id="hubBody"></div>';
  if (badgeCount > 0) {
    const t = document.querySelector('#hubTabs .v62-tab[data-key="inbox"]');
    if (t) t.insertAdjacentHTML('beforeend', ' <span class="badge count" id="hubBadge">' + esc(badgeCount) + '</span>');
  }
  const body = $('hubBody');
  const draw = { sheet: window.paySheet, inbox: hubInbox, calendar: window.calScreen, settings: window.hrsScreen }[hub.tab];
  if (typeof draw === 'function') await draw(body);
}

/* ---------------- Inbox ---------------- */

const HUB_REQ_ICONS = { leave: '🌴', permission: '⏱️', out_of_office: '🚗', overtime: '➕', other: '📝' };

// A task's title and details as markup in the page's language, built from the values the
// server's texts were made of; a task without them shows its stored texts.
function hubTaskTitle(t) {
  const v = Array.isArray(t.title_values) ? t.title_values : null;
  if (t.kind === 'holiday_work' && v && v.length === 3) {
    // A holiday whose name begins with "يوم" ("يوم الشركة السنوي") is not preceded by another.
    const verb = /^\s*يوم/.test(String(v[1])) ? 'اشتغل في' : 'اشتغل يوم';
    return empChoiceHTML(v[0], t.employee_code) + ' <span>' + verb + '</span> ' + uiData(v[1]) + ' (<bdi dir="ltr">' + esc(v[2]) + '</bdi>)';
  }
  if (t.kind === 'face_enroll' && v && v.length === 1) return '<span>اعتماد بصمة وجه:</span> ' + empChoiceHTML(v[0], t.employee_code);
  return uiData(t.title);
}

function hubTaskDetails(t) {
  const v = Array.isArray(t.details_values) ? t.details_values : null;
  if (t.kind === 'holiday_work' && v && v.length === 2) {
    return '<span>أول بصمة</span> <bdi dir="ltr">' + esc(v[0]) + '</bdi> · <span>آخر بصمة</span> <bdi dir="ltr">' + esc(v[1]) +
      '</bdi>. <span>اعتمد التعويض (يوم بدل أو أجر إضافي) أو ارفضه.</span>';
  }
  if (t.kind === 'face_enroll' && v) return '<span>موظف سجّل بصمة وجه جديدة من التطبيق ومحتاجة مراجعة.</span>';
  return uiData(t.details);
}

async function hubInbox(body) {
  body = body || $('hubBody');
  let tasks;
  try {
    tasks = await api('/api/hr/tasks');
  } catch (e) {
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  const [reqs, run] = await Promise.all([
    has('requests.view') ? api('/api/requests/list?status=pending').catch(() => ({ rows: [] })) : Promise.resolve({ rows: [] }),
    has('payroll.view') ? api('/api/payroll/status?month=' + encodeURIComponent(hub.month)).catch(() => null) : Promise.resolve(null)
  ]);
  const items = [];
  (reqs.rows || []).forEach((r) => {
    const label = REQ_TYPES[r.request_type] || r.request_type;
    // "طلب" before the type, unless the type's word is a request already ("طلب آخر").
    const head = /^طلب/.test(label) ? '<span>' + esc(label) + '</span>' : '<span>طلب</span> <span>' + esc(label) + '</span>';
    // The pieces the request has: its days (each isolated left to right), its details.
    const pieces = [];
    if (r.from_date) pieces.push(uiLTR(r.from_date) + (r.to_date && r.to_date !== r.from_date ? ' <span class="dir-arrow">←</span> ' + uiLTR(r.to_date) : ''));
    if (r.details) pieces.push(uiData(r.details));
    const detail = pieces.join(' · ');
    items.push('<div class="v62-card inbox-item req"><span class="inbox-ic">' + esc(HUB_REQ_ICONS[r.request_type] || '📨') + '</span><div><b>' + head + ' — ' + empChoiceHTML(r.name_ar || r.name_en || r.employee_name || '', r.employee_code) + '</b><small>' + detail + '</small></div>' +
      '<button type="button" class="btn" onclick="go(\'requests\')">مراجعة</button></div>');
  });
  const day = new Date().getDate();
  const runStatus = run && (run.status || (run.run && run.run.status));
  if (runStatus === 'draft' && day >= 20) {
    items.push('<div class="v62-card inbox-item payroll" id="inboxPayroll"><span class="inbox-ic">💰</span><div><b>اعتماد مسير رواتب الشهر</b><small>المسير لسه مسودة</small></div>' +
      '<button type="button" class="btn" onclick="hubTab(\'sheet\')">فتح المسير</button></div>');
  }
  // A decision is a write: the view right lists the tasks, and offers no button.
  const canDecide = has('payroll.manage') || has('requests.manage');
  (tasks.rows || []).forEach((t) => {
    const id = Number(t.id);
    let icon = '📌', actions = '<button type="button" class="btn" onclick="hubDecide(' + id + ',\'approved\')">تم</button>';
    if (t.kind === 'holiday_work') {
      icon = '🎉';
      // Paying a compensation is a payroll write: offered only with the right to make it.
      // Without it the work can still be approved, with no amount, as the service allows.
      actions = (has('payroll.manage') ? '<input type="number" min="0" step="any" class="inbox-amount" id="taskAmount' + id + '" placeholder="مبلغ التعويض">' +
        '<button type="button" class="btn primary" data-act="pay" onclick="hubDecide(' + id + ',\'approved\')">صرف تعويض</button>'
        : '<button type="button" class="btn primary" data-act="approve" onclick="hubDecide(' + id + ',\'approved\')">اعتماد بدون مبلغ</button>') +
        '<button type="button" class="btn" data-act="nopay" onclick="hubDecide(' + id + ',\'rejected\')">بدون تعويض</button>';
    } else if (t.kind === 'face_enroll') {
      icon = '🙂';
      actions = '<button type="button" class="btn primary" onclick="hubFace(' + id + ',' + Number(t.employee_id) + ',\'approved\')">اعتماد الوجه</button>' +
        '<button type="button" class="btn" onclick="hubFace(' + id + ',' + Number(t.employee_id) + ',\'rejected\')">رفض</button>';
    }
    if (!canDecide) actions = '';
    items.push('<div class="v62-card inbox-item task" data-id="' + id + '" data-kind="' + esc(t.kind) + '"><span class="inbox-ic" id="taskIc' + id + '">' + esc(icon) +
      '</span><div><b>' + hubTaskTitle(t) + '</b><small>' + hubTaskDetails(t) + '</small></div><div class="row">' + actions + '</div></div>');
  });
  body.innerHTML = '<div class="v62-card inbox-head"><h3>📥 مهام الموارد البشرية</h3><p class="sub">كل قرار بيتسجل في سجل النشاط باسم المستخدم اللي أخده.</p>' +
    '<button type="button" class="btn" id="inboxDone" onclick="hubFinished()">المهام المنتهية</button></div>' +
    (items.length ? '<div id="inboxList">' + items.join('') + '</div>' : v62ui.empty('✅', 'مفيش مهام معلقة', ''));
  (tasks.rows || []).filter((t) => t.kind === 'face_enroll').forEach(async (t) => {
    try {
      const j = await api('/api/smart/enrollment/photo?employee_id=' + encodeURIComponent(t.employee_id));
      const photo = (j.enrollment || {}).reference_photo_data || '';
      if (!/^data:image\//.test(String(photo))) return;
      const ic = $('taskIc' + Number(t.id));
      if (ic) {
        ic.innerHTML = '<img class="v62-avatar" src="' + esc(photo) + '" alt="">';
        ic.onclick = () => showModal('صورة الوجه', '<img class="inbox-photo" src="' + esc(photo) + '" alt="">');
      }
    } catch (e) { /* the icon stays */ }
  });
}

async function hubDecide(id, decision) {
  let note = '';
  if (decision === 'rejected') {
    const r = prompt(uiText('سبب القرار (مطلوب)'));
    if (r === null || !String(r).trim()) return;
    note = String(r).trim();
  }
  const f = $('taskAmount' + id);
  try {
    await api('/api/hr/tasks/decide', 'POST', { id, decision, note, amount: f ? f.value : '' });
    toast('تم تسجيل القرار');
    await hubTab('inbox');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

async function hubFace(id, employeeID, decision) {
  let note = '';
  if (decision === 'rejected') {
    const r = prompt(uiText('سبب الرفض'));
    if (r === null || !String(r).trim()) return;
    note = String(r).trim();
  }
  try {
    // The enrolment is decided first: when that fails the task stays pending.
    await api('/api/smart/enrollments/decision', 'POST', { employee_id: employeeID, decision });
    await api('/api/hr/tasks/decide', 'POST', { id, decision, note });
    toast('تم');
    await hubTab('inbox');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

async function hubFinished() {
  let rows = [];
  try {
    const [a, r] = await Promise.all([api('/api/hr/tasks?status=approved'), api('/api/hr/tasks?status=rejected')]);
    rows = (a.rows || []).concat(r.rows || []);
  } catch (e) {
    toast(errorLabel(e.message), true);
    return;
  }
  rows.sort((x, y) => String(y.decided_at || '').localeCompare(String(x.decided_at || '')));
  showModal('المهام المنتهية', rows.length ? '<div id="doneList">' + rows.map((t) => '<div class="v62-card done-item"><b>' + (t.status === 'approved' ? '✅' : '✖️') +
    ' ' + hubTaskTitle(t) + '</b><small>' + uiData(t.decided_by) + ' · <bdi dir="ltr">' + esc(bizFromUTC(t.decided_at)) + '</bdi></small>' + (t.note ? '<p>' + uiData(t.note) + '</p>' : '') +
    (Number(t.amount) ? '<b>' + esc(money(t.amount)) + '</b>' : '') + '</div>').join('') + '</div>' : v62ui.empty('📭', 'مفيش مهام منتهية', ''));
}
