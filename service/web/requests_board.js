// The requests board of the admin client: every employee request on a three-column board,
// decisions, requests filed on an employee's behalf, attachments and the CSV export.
const RB_TYPES = [
  ['leave', 'إجازة', '🌴', '#16a34a'],
  ['permission', 'إذن', '⏳', '#f59e0b'],
  ['out_of_office', 'خارج المكتب', '🚗', '#0ea5e9'],
  ['overtime', 'ساعات إضافية', '➕', '#8b5cf6'],
  ['other', 'طلب آخر', '📝', '#64748b']
];
const rbState = { rows: [], balances: {}, q: '', type: '' };

function rbType(t) { return RB_TYPES.find((x) => x[0] === t) || RB_TYPES[4]; }

async function loadRequests() {
  const root = v62mount('requests');
  if (!root) return;
  // In remote mode a page switch aborts this controller: once it has, the board is left and
  // asks for nothing more (a later call would be the next page's, and take its relay place).
  const nav = state.navAbort;
  const left = () => !!(nav && nav.signal.aborted);
  let list, balances;
  try {
    [list, balances] = await Promise.all([
      api('/api/requests/list'),
      api('/api/requests/balances').catch((e) => { if (e && e.name === 'AbortError') throw e; return { rows: [] }; })
    ]);
  } catch (e) {
    // A page switch of the remote mode cancels the load: that is no failure to show.
    if ((e && e.name === 'AbortError') || left()) return;
    root.innerHTML = '<div class="v62-error">' + esc(errorLabel(String((e && e.message) || e))) + '</div>';
    return;
  }
  if (left()) return;
  if ((!state.employees || !state.employees.length) && has('employees.view')) {
    try { state.employees = (await api('/api/employees/list')).rows || []; } catch (e) { /* the cards show initials */ }
    if (left()) return;
  }
  rbState.rows = list.rows || [];
  rbState.balances = {};
  for (const b of (balances.rows || [])) rbState.balances[b.employee_id] = b;
  rbDraw();
}

function rbCard(r) {
  const t = rbType(r.request_type);
  const emp = (state.employees || []).find((e) => e.id === r.employee_id) || {};
  const name = r.name_ar || r.name_en || r.employee_code || '';
  // The pieces that the request has, joined by "•"; a request without dates shows none.
  const when = [];
  if (r.from_date) when.push(uiLTR(r.from_date) + (r.to_date && r.to_date !== r.from_date ? ' <span class="dir-arrow">←</span> ' + uiLTR(r.to_date) : ''));
  if (r.start_time) when.push(uiLTR(r.start_time + '–' + (r.end_time || '')));
  const length = requestLengthText(r);
  if (length) when.push(esc(length));
  const bal = r.request_type === 'leave' ? rbState.balances[r.employee_id] : null;
  const manage = has('requests.manage');
  return '<div class="rb-card" data-id="' + esc(r.id) + '" style="border-inline-start:4px solid ' + t[3] + '">' +
    '<div class="rb-head">' + V62.avatar(name, emp.photo_thumb_data) + '<div><b>' + empChoiceHTML(r.name_ar || r.name_en || '', r.employee_code) + '</b><small>' +
    uiData(r.department || '') + '</small></div><span class="rb-type">' + t[2] + ' <span>' + esc(t[1]) + '</span></span></div>' +
    (when.length ? '<div class="rb-dates">' + when.join(' • ') + '</div>' : '') +
    // The request's own stamp is the database's UTC one; the decision's is written in
    // business time: both are shown on the business clock.
    (r.created_at ? '<div class="rb-when muted"><span>اتقدم:</span> <bdi dir="ltr">' + esc(bizFromUTC(r.created_at).slice(0, 16)) + '</bdi></div>' : '') +
    (r.details ? '<div class="rb-details">' + requestDetailsHTML(r.details) + '</div>' : '') +
    (bal ? '<div class="rb-balance"><span>الرصيد المتبقي:</span> <b>' + esc(bal.remaining) + '</b> <span>يوم من</span> ' +
      esc(Number(bal.entitled || 0) + Number(bal.carry || 0)) + '</div>' : '') +
    (r.manager_note ? '<div class="rb-note">💬 ' + uiData(r.manager_note) + '</div>' : '') +
    (r.attachment_name ? '<a href="#" class="rb-att" onclick="rbAttachment(' + Number(r.id) + ');return false">' + uiData(r.attachment_name) + '</a>' : '') +
    (r.status === 'pending' && manage ? '<div class="rb-actions"><button class="btn primary" onclick="rbDecide(' + Number(r.id) +
      ',\'approved\')">✓ موافقة</button><button class="btn danger" onclick="rbDecide(' + Number(r.id) + ',\'rejected\')">✕ رفض</button></div>' : '') +
    (r.status === 'approved' || r.status === 'rejected' ? '<div class="rb-by"><span data-i18n-ctx="decided_by">' + (r.status === 'approved' ? 'وافق' : 'رفض') + '</span> ' +
      displayNameHTML({ display_name: r.approved_by_name || '' }) + (r.approved_at ? ' · <bdi dir="ltr">' + esc(String(r.approved_at).slice(0, 16)) + '</bdi>' : '') + '</div>' : '') +
    '</div>';
}

function rbDraw() {
  const root = v62mount('requests');
  if (!root) return;
  const manage = has('requests.manage');
  const head = '<div class="rb-toolbar">' + (manage ? '<button class="btn primary" id="rbOnBehalf" onclick="rbOnBehalf()">+ طلب نيابة عن موظف</button>' : '') +
    '<button class="btn" id="rbExport" onclick="rbExport()">Excel</button>' +
    '<input id="rbQ" placeholder="' + 'بحث بالاسم' + '" value="' + esc(rbState.q) + '" oninput="rbState.q=this.value;rbDrawColumns()">' +
    '<select id="rbType" onchange="rbState.type=this.value;rbDrawColumns()"><option value="">كل الأنواع</option>' +
    RB_TYPES.map((t) => '<option value="' + t[0] + '"' + (rbState.type === t[0] ? ' selected' : '') + '>' + t[2] + ' ' + esc(uiText(t[1])) + '</option>').join('') +
    '</select></div>';
  if (!rbState.rows.length) {
    root.innerHTML = head + v62ui.empty('📨', 'لا توجد طلبات بعد', 'الموظفين بيقدموا الطلبات من تطبيق الموظف',
      '<button class="btn" onclick="go(\'mobile\')">ابعت رابط التطبيق</button>');
    return;
  }
  root.innerHTML = head + '<div class="rb-board" id="rbBoard"></div>';
  rbDrawColumns();
}

function rbDrawColumns() {
  const board = document.getElementById('rbBoard');
  if (!board) return;
  const q = rbState.q.trim().toLowerCase();
  const rows = rbState.rows.filter((r) => (!rbState.type || r.request_type === rbState.type) &&
    (!q || [r.name_ar, r.name_en, r.employee_code].some((v) => String(v || '').toLowerCase().includes(q))));
  const cols = [['pending', '⏳', 'في الانتظار'], ['approved', '✅', 'موافق عليها'], ['rejected', '✖️', 'مرفوضة']];
  board.innerHTML = cols.map(([st, ic, lbl]) => {
    const items = rows.filter((r) => r.status === st);
    return '<div class="rb-col" data-status="' + st + '"><h4>' + ic + ' <span>' + lbl + '</span> <b class="rb-count">' + items.length + '</b></h4>' +
      (items.length ? items.map(rbCard).join('') : '<div class="muted">مفيش</div>') + '</div>';
  }).join('');
}

async function rbDecide(id, decision) {
  let note = '';
  if (decision === 'rejected') {
    note = prompt(uiText('سبب الرفض (مطلوب — هيوصل للموظف)')) || '';
    if (!note.trim()) return toast('لازم تكتب سبب الرفض', true);
  }
  try {
    await api('/api/requests/decision', 'POST', { id, decision, manager_note: note });
    toast(decision === 'approved' ? 'تمت الموافقة، والموظف هيوصله إشعار في التطبيق' : 'تم الرفض وإبلاغ الموظف');
    await loadRequests();
  } catch (e) { toast(errorLabel(e.message), true); }
}

async function rbAttachment(id) {
  try {
    saveAttachment(await api('/api/requests/attachment?id=' + encodeURIComponent(id)), id);
    toast('تم فتح المرفق');
  } catch (e) { toast(errorLabel(e.message), true); }
}

function rbOnBehalf() {
  const emps = (state.employees || []).filter((e) => Number(e.is_active) === 1);
  const today = V62.today();
  showModal('طلب نيابة عن موظف', '<form id="rbForm" class="form-grid">' +
    '<label>الموظف<select id="rbEmp" required>' + empChoiceOptions(emps) + '</select></label>' +
    '<label>نوع الطلب<select id="rbFType">' + RB_TYPES.map((t) => '<option value="' + t[0] + '">' + t[2] + ' ' + esc(uiText(t[1])) + '</option>').join('') + '</select></label>' +
    '<label>' + 'من تاريخ' + '<input type="date" id="rbFrom" value="' + today + '"></label><label>' + 'إلى تاريخ' + '<input type="date" id="rbTo" value="' + today + '"></label>' +
    '<label>من الساعة<input type="time" id="rbStart"></label><label>إلى الساعة<input type="time" id="rbEnd"></label>' +
    '<label>التفاصيل<textarea id="rbDetails"></textarea></label><button class="btn primary" type="submit">حفظ</button></form>');
  document.getElementById('rbForm').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const v = (id) => document.getElementById(id).value;
    const form = rbOnBehalfForm(v('rbEmp'), v('rbFType'), v('rbFrom'), v('rbTo'), v('rbStart'), v('rbEnd'), v('rbDetails'));
    try {
      await api('/api/requests/create', 'POST', form);
      closeModal();
      toast('تم تسجيل الطلب وهو الآن في الانتظار');
      await loadRequests();
    } catch (e) { toast(errorLabel(e.message), true); }
  });
}

// The fields of a request filed on an employee's behalf: whole days (at least 1) unless
// the times give hours, which never wrap past midnight.
function rbOnBehalfForm(employee, type, from, to, start, end, details) {
  to = to || from;
  const day = (s) => { const p = String(s || '').split('-').map(Number); return Date.UTC(p[0], (p[1] || 1) - 1, p[2] || 1); };
  const days = Math.max(1, Math.round((day(to) - day(from)) / 86400000) + 1);
  let hours = 0;
  if (start && end) {
    const m = (s) => { const p = s.split(':').map(Number); return p[0] * 60 + (p[1] || 0); };
    hours = Math.max(0, (m(end) - m(start)) / 60);
  }
  return { employee_id: employee, request_type: type, from_date: from, to_date: to, start_time: start, end_time: end,
    days: hours > 0 ? 0 : (isFinite(days) ? days : 1), hours, details };
}

// The CSV of the loaded requests (all statuses), in the page's language as the board shows
// them: the headers and the system's words (type, status, the words before HR's filing, the
// length's unit) translated, the data (names, codes, notes) as stored. A cell that a
// spreadsheet would read as a formula ("=", "+", "-", "@") is written with a leading "'".
const RB_STATUS_WORDS = { pending: 'في الانتظار', approved: 'موافق عليها', rejected: 'مرفوضة', cancelled: 'ملغي' };
const RB_CSV_COLS = [
  ['الكود', (r) => r.employee_code],
  ['الموظف', (r) => r.name_ar || r.name_en || ''],
  ['نوع الطلب', (r) => uiText(rbType(r.request_type)[1])],
  ['من تاريخ', (r) => r.from_date],
  ['إلى تاريخ', (r) => r.to_date],
  ['من الساعة', (r) => r.start_time],
  ['إلى الساعة', (r) => r.end_time],
  ['المدة', (r) => requestLengthText(r)],
  ['الحالة', (r) => (RB_STATUS_WORDS[r.status] ? uiText(RB_STATUS_WORDS[r.status]) : r.status)],
  ['التفاصيل', (r) => requestDetailsText(r.details)],
  ['ملاحظة الإدارة', (r) => r.manager_note],
  ['القرار بواسطة', (r) => (r.status === 'approved' || r.status === 'rejected' ? uiText(displayName({ display_name: r.approved_by_name || '' })) : '')],
  ['اتقدم:', (r) => (r.created_at ? bizFromUTC(r.created_at) : '')]
];
function rbCSV(rows) {
  const cell = (v) => {
    let s = String(v === undefined || v === null ? '' : v);
    if (/^[=+\-@]/.test(s)) s = "'" + s;
    return '"' + s.replace(/"/g, '""') + '"';
  };
  const head = RB_CSV_COLS.map(([label]) => cell(uiText(label).replace(/\s*:$/, '')));
  return '\ufeff' + [head.join(',')].concat(rows.map((r) => RB_CSV_COLS.map(([, value]) => cell(value(r))).join(','))).join('\r\n') + '\r\n';
}

function rbExport() {
  if (!rbState.rows.length) return toast('لا توجد بيانات للتصدير', true);
  const blob = new Blob([rbCSV(rbState.rows)], { type: 'text/csv;charset=utf-8' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = 'MIVAK_Requests.csv';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

window.loadRequests = loadRequests;
