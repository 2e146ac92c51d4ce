// The payroll sheet tab of the HR hub: the computed payroll of one month with its run
// status, the one-off and recurring items, bulk and CSV salaries, and the exports (sheet,
// bank transfer file, payslip).

const pay = { rows: [], run: { status: 'draft' }, q: '', branch: '', dep: '' };
const PAY_STATUS = { draft: 'مسودة', approved: 'معتمد', paid: 'اتصرف' };

function payNum(r, k) { return Number(r[k]) || 0; }
function payAdditions(r) { return payNum(r, 'allowances') + payNum(r, 'bonus') + payNum(r, 'overtime_pay'); }
function payDeductions(r) {
  return ['absence_deduction', 'late_deduction', 'manual_deduction', 'items_deduction', 'loan_installment', 'social_insurance', 'income_tax', 'martyrs_fund']
    .reduce((s, k) => s + payNum(r, k), 0);
}
function payEmployee(code) { return (state.employees || []).find((e) => e.employee_code === code) || {}; }

// Rows of a bank transfer: only positive net pay, IBAN else wallet number.
function payBankRows(rows) {
  return rows.filter((r) => payNum(r, 'net_salary') > 0).map((r) => {
    const e = payEmployee(r.employee_code);
    return {
      [uiText('الكود')]: r.employee_code, [uiText('الاسم')]: r.name_ar, [uiText('البنك')]: e.bank_name || '',
      IBAN: e.iban || e.wallet_number || '', [uiText('الصافي')]: payNum(r, 'net_salary').toFixed(2)
    };
  });
}

async function paySheet(body) {
  body = body || $('hubBody');
  await repEnsureEmployees();
  try {
    const [p, s] = await Promise.all([
      api('/api/payroll?month=' + encodeURIComponent(hub.month)),
      api('/api/payroll/status?month=' + encodeURIComponent(hub.month)).catch(() => ({ run: { status: 'draft' } }))
    ]);
    pay.rows = p.rows || [];
    pay.run = s.run || { status: 'draft' };
  } catch (e) {
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  payDraw(body);
}

// The month's name and year as markup, the name in an element of its own so that it is
// translated.
function payMonthHTML(month) {
  const [y, m] = String(month).split('-').map(Number);
  return '<span>' + esc(V62.AR_MONTHS[(m || 1) - 1] || '') + '</span> ' + esc(y || '');
}

function payFiltered() {
  const q = pay.q.trim().toLowerCase();
  return pay.rows.filter((r) => {
    const e = payEmployee(r.employee_code);
    if (q && !String(r.name_ar || '').toLowerCase().includes(q) && !String(r.employee_code || '').toLowerCase().includes(q)) return false;
    if (pay.branch && e.branch !== pay.branch) return false;
    if (pay.dep && e.department !== pay.dep) return false;
    return true;
  });
}

// The month's status is the whole company's: the service refuses it to an account kept
// to one branch, so such an account is offered no button for it.
function payCanSetStatus() {
  return has('payroll.manage') && !userBranchScope();
}

function payDraw(body) {
  body = body || $('hubBody');
  const manage = has('payroll.manage'), setStatus = payCanSetStatus();
  const status = PAY_STATUS[pay.run.status] ? pay.run.status : 'draft';
  let actions = '<input type="month" id="payMonthF" value="' + esc(hub.month) + '" onchange="hub.month=this.value;hubTab(\'sheet\')">';
  if (setStatus && status === 'draft') actions += '<button type="button" class="btn primary" id="payApprove" onclick="paySetStatus(\'approved\')">✓ <span>اعتماد المسير</span></button>';
  if (setStatus && status === 'approved') {
    actions += '<button type="button" class="btn" id="payDraft" onclick="paySetStatus(\'draft\')">↺ <span>رجوع لمسودة</span></button>' +
      '<button type="button" class="btn primary" id="payPaid" onclick="paySetStatus(\'paid\')">💸 <span>تم الصرف</span></button>';
  }
  actions += '<button type="button" class="btn" id="payXls" onclick="payExport()">⤓ Excel</button><button type="button" class="btn" id="payBank" onclick="payBankExport()">🏦 <span>ملف البنك</span></button>';
  const total = pay.rows.reduce((s, r) => s + payNum(r, 'base_salary') + payAdditions(r), 0);
  const ded = pay.rows.reduce((s, r) => s + payDeductions(r), 0);
  const net = pay.rows.reduce((s, r) => s + payNum(r, 'net_salary'), 0);
  const noBase = pay.rows.filter((r) => !payNum(r, 'base_salary')).length;
  const branches = Array.from(new Set((state.employees || []).map((e) => e.branch).filter(Boolean))).sort();
  const deps = Array.from(new Set((state.employees || []).map((e) => e.department).filter(Boolean))).sort();
  const opts = (list, cur, all) => '<option value="">' + esc(all) + '</option>' + list.map((x) => '<option value="' + esc(x) + '"' + (x === cur ? ' selected' : '') + ' translate="no">' + esc(x) + '</option>').join('');
  const rows = payFiltered();
  body.innerHTML = '<div class="v62-card pay-head"><h3><span>مسير رواتب</span> ' + payMonthHTML(hub.month) + '</h3><span class="v62-status ' + esc(status) + '" id="payStatus">' +
    esc(PAY_STATUS[status]) + '</span>' + (pay.run.approved_by ? ' · <span>اعتمده</span> ' + uiData(pay.run.approved_by) : '') + '<div class="row" id="payActions">' + actions + '</div></div>' +
    '<div class="v62-kpis">' + v62ui.kpi('عدد الموظفين', pay.rows.length) + v62ui.kpi('إجمالي الرواتب', money(total)) + v62ui.kpi('إجمالي الخصومات', money(ded), 'bad') +
    v62ui.kpi('صافي المستحق', money(net), 'good') + '</div>' +
    (noBase ? '<div class="v62-note warn" id="payNoBase">' + esc(noBase) + ' <span>' + esc(uiPlural(noBase, 'موظف من غير راتب أساسي، فالصافي بتاعهم صفر.')) + '</span>' +
      (manage ? ' <button type="button" class="btn" onclick="payBulkDialog()">إدخال الرواتب</button><label class="btn"><span>استيراد CSV</span><input type="file" accept=".csv,text/csv,text/plain" hidden onchange="payCSV(this.files[0])"></label>' : '') + '</div>' : '') +
    '<div class="v62-card row pay-filters"><input type="search" value="' + esc(pay.q) + '" oninput="pay.q=this.value;payDrawTable()" placeholder="بحث بالاسم أو الكود">' +
    // A branch manager's sheet holds its branch alone, whatever the spellings of its rows.
    '<select onchange="pay.branch=this.value;payDrawTable()">' +
      (userBranchScope() ? '<option value="" translate="no">' + esc(userBranchScope()) + '</option>' : opts(branches, pay.branch, 'كل الفروع')) + '</select>' +
    '<select onchange="pay.dep=this.value;payDrawTable()">' + opts(deps, pay.dep, 'كل الأقسام') + '</select>' +
    (manage ? '<button type="button" class="btn" id="payAdjust" onclick="payAdjustDialog()">+ <span>مكافأة / خصم</span></button><button type="button" class="btn" id="payItem" onclick="payItemDialog()">+ <span>بدل / سلفة</span></button>' : '') +
    '</div><div id="payTable" class="v62-card"></div>';
  payDrawTable(rows);
}

function payDrawTable(rows) {
  rows = rows || payFiltered();
  const box = $('payTable');
  if (!rows.length) { box.innerHTML = v62ui.empty('💼', 'مفيش رواتب للشهر ده', ''); return; }
  box.innerHTML = '<table class="v62-table" id="paySheetTable"><thead><tr><th>الموظف</th><th>الأساسي</th><th>الإضافات</th><th>الخصومات</th><th>الصافي</th></tr></thead><tbody>' +
    rows.map((r) => {
      const e = payEmployee(r.employee_code);
      return '<tr class="pay-row" data-code="' + esc(r.employee_code) + '" onclick="payDetail(this.dataset.code)"><td>' + V62.avatar(r.name_ar, e.photo_thumb_data || e.photo) +
        ' <b>' + uiData(r.name_ar) + '</b><br><small>' + uiData(r.employee_code) + ' · ' + esc(r.present_days) + '/' + esc(r.expected_days) + '</small></td><td>' +
        (payNum(r, 'base_salary') ? esc(money(r.base_salary)) : '<span class="muted">مش متسجل</span>') + '</td><td>' + esc(money(payAdditions(r))) + '</td><td>' +
        esc(money(payDeductions(r))) + '</td><td><b>' + esc(money(r.net_salary)) + '</b></td></tr>';
    }).join('') + '</tbody></table>';
}

function payDetail(code) {
  const r = pay.rows.find((x) => x.employee_code === code);
  if (!r) return;
  const line = (label, v, extra) => (Number(v) ? '<div class="row"><span>' + esc(label) + '</span>' + (extra ? ' <small>' + esc(extra) + '</small>' : '') + '<b>' + esc(money(v)) + '</b></div>' : '');
  showModal(r.name_ar, '<h4>الإضافات</h4>' + line('البدلات', r.allowances) + line('المكافآت', r.bonus) + line('الوقت الإضافي', r.overtime_pay, V62.HM(r.overtime_minutes)) +
    '<h4>الخصومات</h4>' + line('الغياب', r.absence_deduction, Number(r.absent_days) ? uiCount(r.absent_days, 'يوم') : '') + line('التأخير', r.late_deduction, V62.HM(r.late_minutes)) +
    line('خصومات وجزاءات', payNum(r, 'manual_deduction') + payNum(r, 'items_deduction')) + line('قسط السلفة', r.loan_installment) +
    '<h4>التأمينات والضرائب</h4>' + line('التأمينات', r.social_insurance) + line('ضريبة الدخل', r.income_tax) + line('صندوق الشهداء', r.martyrs_fund) +
    '<div class="row"><b>الصافي</b><b>' + esc(money(r.net_salary)) + '</b></div>' +
    '<button type="button" class="btn primary" data-code="' + esc(r.employee_code) + '" onclick="payPayslip(this.dataset.code)">🧾 <span>قسيمة المرتب</span></button>', true);
}

function payPayslip(code) {
  const r = pay.rows.find((x) => x.employee_code === code);
  if (!r) return;
  const lines = [['الأساسي', r.base_salary, ''], ['البدلات', r.allowances, ''], ['المكافآت', r.bonus, ''], ['الوقت الإضافي', r.overtime_pay, ''],
    ['الغياب', r.absence_deduction, '− '], ['التأخير', r.late_deduction, '− '], ['خصومات أخرى', payNum(r, 'manual_deduction') + payNum(r, 'items_deduction'), '− '],
    ['قسط السلفة', r.loan_installment, '− '], ['التأمينات', r.social_insurance, '− '], ['ضريبة الدخل', r.income_tax, '− '], ['صندوق الشهداء', r.martyrs_fund, '− ']];
  // The print window's texts are plain: the name is isolated in its own direction, and the
  // month and the amounts read left to right, so an Arabic name or an Arabic page cannot
  // reorder "2026-12" into "12-2026" or put a minus sign after its amount.
  const ltr = (v) => '\u2066' + v + '\u2069';
  const name = '\u2068' + r.name_ar + '\u2069';
  const rows = lines.filter((l) => Number(l[1])).map((l) => ({ [uiText('البند')]: uiText(l[0]), [uiText('المبلغ')]: ltr(l[2] + money(l[1])) }));
  rows.push({ [uiText('البند')]: uiText('الصافي'), [uiText('المبلغ')]: ltr(money(r.net_salary)) });
  v62Export(rows, uiText('قسيمة مرتب') + ' ' + name + ' — ' + ltr(hub.month), 'pdf',
    name + ' · ' + r.employee_code + ' · ' + uiText('أيام الحضور') + ' ' + r.present_days + ' ' + uiText('من', undefined, 'count_of') + ' ' + r.expected_days);
}

async function paySetStatus(status) {
  const ask = { approved: 'اعتماد مسير الشهر؟ بعد الاعتماد التعديلات هتحتاج رجوع لمسودة.', paid: 'تأكيد إن الرواتب اتصرفت؟', draft: 'رجوع المسير لمسودة؟' }[status];
  if (!confirm(uiText(ask))) return;
  try {
    await api('/api/payroll/set-status', 'POST', { month: hub.month, status });
    toast('تم تحديث حالة المسير');
    await hubTab('sheet');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

function payExport() {
  if (!pay.rows.length) { toast('مفيش بيانات', true); return; }
  v62Export(pay.rows.map((r) => ({
    [uiText('الكود')]: r.employee_code, [uiText('الاسم')]: r.name_ar, [uiText('الأساسي')]: money(r.base_salary), [uiText('أيام الحضور')]: r.present_days,
    [uiText('الإضافات')]: money(payAdditions(r)), [uiText('الخصومات')]: money(payDeductions(r)), [uiText('الصافي')]: money(r.net_salary)
  })), uiText('مسير رواتب') + ' ' + hub.month, 'xls');
}

function payBankExport() {
  const rows = payBankRows(pay.rows);
  if (!rows.length) { toast('مفيش بيانات', true); return; }
  v62Export(rows, uiText('ملف تحويل البنك') + ' ' + hub.month, 'xls');
}

function payEmployeeOptions() {
  return empChoiceOptions(state.employees);
}

function payAdjustDialog() {
  showModal('إضافة مكافأة / خصم', '<label><span>الموظف</span><select id="adjEmp">' + payEmployeeOptions() + '</select></label>' +
    '<label><span>الشهر</span><input type="month" id="adjMonth" value="' + esc(V62.today().slice(0, 7)) + '"></label>' +
    '<label><span>النوع</span><select id="adjType"><option value="bonus">مكافأة</option><option value="deduction">خصم</option></select></label>' +
    '<label><span>المبلغ</span><input type="number" min="0" step="any" id="adjAmount"></label><label><span>ملاحظات</span><input id="adjNotes"></label>' +
    '<button type="button" class="btn primary" id="adjSave" onclick="paySaveAdjust()">حفظ</button>');
}

async function paySaveAdjust() {
  try {
    await api('/api/payroll/adjust', 'POST', { employee_id: $('adjEmp').value, payroll_month: $('adjMonth').value, adjustment_type: $('adjType').value,
      amount: $('adjAmount').value, notes: $('adjNotes').value });
    closeModal();
    toast('تم الحفظ');
    await hubTab('sheet');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

function payItemDialog() {
  showModal('بدل / سلفة / خصم متكرر', '<label><span>الموظف</span><select id="itEmp">' + payEmployeeOptions() + '</select></label>' +
    '<label><span>النوع</span><select id="itKind" onchange="payItemMonthsLabel()"><option value="allowance">بدل</option><option value="loan">سلفة</option><option value="deduction">خصم</option></select></label>' +
    '<label><span>الاسم</span><input id="itName"></label><label><span>المبلغ الشهري</span><input type="number" min="0" step="any" id="itAmount"></label>' +
    '<label><span id="itMonthsLabel">لمدة كام شهر (0 = دايم)</span><input type="number" min="0" id="itMonths" value="0"></label>' +
    '<label><span>من شهر</span><input type="month" id="itStart" value="' + esc(hub.month) + '"></label>' +
    '<button type="button" class="btn primary" id="itSave" onclick="paySaveItem()">حفظ</button>');
}

function payItemMonthsLabel() {
  $('itMonthsLabel').textContent = $('itKind').value === 'loan' ? 'عدد الأقساط (شهور)' : 'لمدة كام شهر (0 = دايم)';
}

async function paySaveItem() {
  try {
    await api('/api/payroll/items/save', 'POST', { employee_id: $('itEmp').value, kind: $('itKind').value, name: $('itName').value,
      amount: $('itAmount').value, months: $('itMonths').value || '0', month: $('itStart').value });
    closeModal();
    toast('تم الحفظ');
    await hubTab('sheet');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

function payBulkDialog() {
  const emps = (state.employees || []).filter((e) => Number(e.is_active === undefined ? 1 : e.is_active) === 1);
  showModal('إدخال الرواتب', '<div id="bulkList">' + emps.map((e) => '<label class="row"><span>' + empChoiceHTML(e.name_ar || e.name_en, e.employee_code) +
    '</span><input type="number" min="0" step="any" class="bulk-salary" data-id="' + esc(e.id) + '" value="' + (Number(e.base_salary) ? esc(e.base_salary) : '') +
    '" onkeydown="payBulkNext(event,this)"></label>').join('') + '</div><button type="button" class="btn primary" id="bulkSave" onclick="paySaveBulk()">حفظ</button>');
}

function payBulkNext(ev, input) {
  if (ev.key !== 'Enter') return;
  ev.preventDefault();
  const all = Array.from(document.querySelectorAll('.bulk-salary'));
  const next = all[all.indexOf(input) + 1];
  if (next) next.focus();
}

async function paySendSalaries(fields) {
  const j = await api('/api/payroll/salaries', 'POST', Object.assign({ month: hub.month }, fields));
  try { const e = await api('/api/employees/list'); state.employees = e.rows || e.employees || state.employees; } catch (x) { /* kept */ }
  return j;
}

async function paySaveBulk() {
  const fields = {};
  document.querySelectorAll('.bulk-salary').forEach((f) => { if (f.value.trim() !== '') fields['s_' + f.dataset.id] = f.value.trim(); });
  try {
    const j = await paySendSalaries(fields);
    closeModal();
    toast(uiText('تم تحديث') + ' ' + (j.updated || 0) + ' ' + uiText('راتب'));
    await hubTab('sheet');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

// "code,salary" lines (also ";" or a tab), quotes removed; codes of the employee list only.
function payParseCSV(text) {
  const byCode = {};
  (state.employees || []).forEach((e) => { byCode[String(e.employee_code).trim()] = e; });
  const fields = {};
  let matched = 0;
  String(text || '').split(/\r?\n/).forEach((line) => {
    const parts = line.split(/[,;\t]/).map((p) => p.replace(/"/g, '').trim());
    if (parts.length < 2) return;
    const e = byCode[parts[0]];
    const v = Number(parts[1]);
    if (!e || parts[1] === '' || !isFinite(v) || v < 0) return;
    fields['s_' + e.id] = String(v);
    matched++;
  });
  return { fields, matched };
}

async function payCSV(file) {
  if (!file) return;
  const { fields, matched } = payParseCSV(await file.text());
  if (!matched) { toast('مفيش صفوف مطابقة لأكواد الموظفين', true); return; }
  try {
    await paySendSalaries(fields);
    toast(uiText('تم استيراد') + ' ' + matched + ' ' + uiText('راتب'));
    await hubTab('sheet');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}
