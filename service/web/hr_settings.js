// The HR settings tab of the HR hub: the settings the payroll, the calendar and the leave
// balances read, a few HR settings the client only keeps, and the penalty list.

// [key, label, input kind, shown default, hint]; kinds: num, money, rate (×), switch,
// choice lists, weekdays.
const HRS_SECTIONS = [
  ['⏱️ أيام وساعات العمل', [
    ['hr_weekend_days', 'أيام الراحة الأسبوعية', 'weekdays', '5', 'الأيام دي مش بتتحسب غياب'],
    ['hr_hours_per_day', 'ساعات العمل في اليوم', 'num', '8', 'بتتحسب منها قيمة الساعة'],
    ['expected_work_days', 'أيام العمل في الشهر', 'workdays', '0', 'من التقويم بيطلع أدق رقم'],
    ['hr_half_day', 'نص يوم', 'switch', '0', 'احتساب نص يوم للحضور الناقص'],
    ['hr_payday', 'يوم صرف المرتب', 'num', '28', 'يوم في الشهر']]],
  ['🕒 التأخير والغياب', [
    ['hr_absence_deduction', 'خصم الغياب', 'switch', '1', 'يوم الغياب بيتخصم من المرتب'],
    ['hr_late_deduction', 'خصم التأخير', 'switch', '0', 'دقايق التأخير بتتخصم'],
    ['hr_late_grace_monthly', 'سماح التأخير في الشهر (دقيقة)', 'num', '0', 'الدقايق دي مش بتتخصم'],
    ['hr_late_factor', 'معامل خصم التأخير', 'rate', '1', 'كل دقيقة تأخير بكام دقيقة'],
    ['hr_discipline_bonus', 'حافز الانضباط', 'money', '0', 'للي ما اتأخرش ولا غاب']]],
  ['➕ الوقت الإضافي', [
    ['hr_overtime_pay', 'صرف الوقت الإضافي', 'switch', '0', 'الساعات الإضافية بتتصرف'],
    ['hr_overtime_rate', 'معامل الوقت الإضافي', 'rate', '1.35', 'ساعة الإضافي بكام ساعة'],
    ['hr_night_ot_rate', 'معامل الإضافي بالليل', 'rate', '1.7', 'للساعات الإضافية بالليل'],
    ['hr_holiday_ot_rate', 'معامل الإضافي في الإجازات', 'rate', '2', 'للشغل في الإجازات']]],
  ['💵 البدلات الافتراضية', [
    ['hr_allow_transport', 'بدل انتقال', 'money', '0', 'شهريًا'],
    ['hr_allow_housing', 'بدل سكن', 'money', '0', 'شهريًا'],
    ['hr_allow_meal', 'بدل وجبات', 'money', '0', 'شهريًا']]],
  ['🌴 الإجازات', [
    ['hr_leave_annual', 'الإجازة السنوية (يوم)', 'num', '21', 'رصيد كل موظف في السنة'],
    ['hr_leave_casual', 'الإجازة العارضة (يوم)', 'num', '6', 'في السنة'],
    ['hr_leave_sick', 'الإجازة المرضية (يوم)', 'num', '15', 'في السنة'],
    ['hr_leave_maternity', 'إجازة الوضع (يوم)', 'num', '120', 'للموظفات'],
    ['hr_leave_hajj', 'إجازة الحج (يوم)', 'num', '30', 'مرة واحدة'],
    ['hr_leave_bereavement', 'إجازة الوفاة (يوم)', 'num', '3', 'لكل حالة'],
    ['hr_leave_unpaid', 'إجازة بدون مرتب', 'switch', '0', 'مسموح بيها'],
    ['hr_leave_carryover', 'ترحيل الرصيد (يوم)', 'num', '0', 'أقصى رصيد بيترحل للسنة الجاية']]],
  ['🛡️ التأمينات والضرائب', [
    ['payroll_egypt_rules', 'قواعد التأمينات والضرائب المصرية', 'switch', '1', 'حساب التأمينات والضريبة'],
    ['insurance_employee_rate', 'نسبة تأمين الموظف', 'num', '0.11', '0.11 يعني 11٪'],
    ['insurance_min_wage', 'الحد الأدنى للأجر التأميني', 'money', '2700', 'شهريًا'],
    ['insurance_max_wage', 'الحد الأقصى للأجر التأميني', 'money', '16700', 'شهريًا'],
    ['tax_personal_exemption', 'الإعفاء الشخصي', 'money', '20000', 'في السنة'],
    ['hr_martyrs_fund', 'صندوق الشهداء', 'switch', '1', 'خصم صندوق الشهداء'],
    ['hr_medical_insurance', 'التأمين الطبي', 'money', '0', 'شهريًا']]],
  ['📋 التعيين ونهاية الخدمة', [
    ['hr_probation_months', 'فترة الاختبار (شهور)', 'num', '3', 'من تاريخ التعيين'],
    ['hr_end_service', 'مكافأة نهاية الخدمة', 'endservice', 'none', 'بتتحسب عند ترك العمل']]]
];
// The starting rows of an empty penalty list. Their names are data once saved: they are
// stored in Arabic, as written here, from a page in any language.
const HRS_DEFAULT_PENALTIES = [{ n: 'تأخير متكرر (٣ مرات)', d: 0.25 }, { n: 'غياب بدون إذن', d: 1 }, { n: 'مغادرة بدون إذن', d: 0.5 }];
const HRS_DEFAULT_ON = ['payroll_egypt_rules', 'hr_absence_deduction', 'hr_martyrs_fund'];

// The rules are the whole company's: an account kept to one branch only reads them, as the
// service refuses it their change.
function hrsCanEdit() {
  return !userBranchScope() && (has('payroll.manage') || has('settings.manage'));
}

// A switch is on for "1"; with nothing stored, for the three the payroll treats as on.
function hrsSwitchOn(settings, key) {
  const v = settings[key];
  if (v === undefined || v === null || v === '') return HRS_DEFAULT_ON.includes(key);
  return String(v) === '1';
}

function hrsPenalties(settings) {
  let list = [];
  try { list = JSON.parse(settings.hr_penalties || '[]'); } catch (e) { list = []; }
  if (!Array.isArray(list)) list = [];
  list = list.filter((p) => p && typeof p === 'object');
  // A starting row reads in the page's language and remembers its Arabic name, which a save
  // stores unless the name was changed.
  return list.length ? list : HRS_DEFAULT_PENALTIES.map((p) => ({ n: uiText(p.n), d: p.d, src: p.n }));
}

async function hrsScreen(body) {
  body = body || $('hubBody');
  try {
    const j = await api('/api/settings');
    state.settings = Object.assign({}, state.settings || {}, j.settings || {});
  } catch (e) {
    body.innerHTML = '<div class="v62-error">' + esc(errorLabel(e.message)) + '</div>';
    return;
  }
  const s = state.settings;
  const edit = hrsCanEdit();
  const dis = edit ? '' : ' disabled';
  const cur = esc(s.currency || 'ج.م');
  const field = ([key, label, kind, def, hint]) => {
    const stored = s[key] !== undefined && s[key] !== null && s[key] !== '' ? String(s[key]) : def;
    let input;
    if (kind === 'switch') {
      input = '<label class="switch"><input type="checkbox" id="hrs_' + key + '" data-key="' + key + '" data-kind="switch"' + (hrsSwitchOn(s, key) ? ' checked' : '') + dis + '><span></span></label>';
    } else if (kind === 'weekdays') {
      const on = new Set(String(s[key] === undefined || s[key] === '' ? def : s[key]).split(',').map((x) => x.trim()).filter((x) => x !== ''));
      input = '<div class="row" id="hrsWeekend">' + V62.AR_DAYS.map((d, i) => '<label class="chip"><input type="checkbox" class="hrs-wd" value="' + i + '"' +
        (on.has(String(i)) ? ' checked' : '') + dis + '> <span>' + esc(d) + '</span></label>').join('') + '</div>';
    } else if (kind === 'workdays') {
      input = '<select id="hrs_' + key + '" data-key="' + key + '"' + dis + '>' + [['0', 'من التقويم (أدق)'], ['22'], ['24'], ['26'], ['30']].map((o) =>
        '<option value="' + o[0] + '"' + (o[0] === stored ? ' selected' : '') + '>' + esc(o[1] ? o[1] : o[0] + ' ' + uiText('يوم ثابت')) + '</option>').join('') + '</select>';
    } else if (kind === 'endservice') {
      input = '<select id="hrs_' + key + '" data-key="' + key + '"' + dis + '>' + [['none', 'بدون'], ['half', 'نص شهر عن كل سنة'], ['month', 'شهر عن كل سنة']].map((o) =>
        '<option value="' + o[0] + '"' + (o[0] === stored ? ' selected' : '') + '>' + esc(o[1]) + '</option>').join('') + '</select>';
    } else {
      const unit = kind === 'rate' ? '×' : kind === 'money' ? cur : '';
      input = '<span class="row"><input type="number" min="0" step="any" id="hrs_' + key + '" data-key="' + key + '" value="' + esc(stored) + '"' + dis + '>' +
        (unit ? '<small>' + unit + '</small>' : '') + '</span>';
    }
    return '<div class="hrs-field"><label for="hrs_' + key + '"><b>' + esc(label) + '</b></label>' + input + '<small class="hint">' + esc(hint) + '</small></div>';
  };
  const pens = hrsPenalties(s);
  body.innerHTML = HRS_SECTIONS.map((sec) => '<div class="v62-card hrs-sec"><h4>' + esc(sec[0]) + '</h4>' + sec[1].map(field).join('') + '</div>').join('') +
    '<div class="v62-card hrs-sec"><h4>⚖️ لائحة الجزاءات</h4><div id="hrsPenalties">' + pens.map((p) => hrsPenaltyRow(p, dis)).join('') + '</div>' +
    (edit ? '<button type="button" class="btn" id="hrsAddPenalty" onclick="hrsAddPenalty()">+ <span>مخالفة</span></button>' : '') + '</div>' +
    (edit ? '<button type="button" class="btn primary" id="hrsSave" onclick="hrsSave()">حفظ</button>' : '');
}

function hrsPenaltyRow(p, dis) {
  const src = p.src ? ' data-src="' + esc(p.src) + '" data-shown="' + esc(p.n) + '"' : '';
  return '<div class="row hrs-penalty"><input class="pen-n" value="' + esc(p.n) + '"' + src + (dis || '') + '><input type="number" min="0" max="366" step="0.25" class="pen-d" value="' +
    esc(p.d) + '"' + (dis || '') + '> <span>يوم</span>' + (dis ? '' : '<button type="button" class="btn ghost" onclick="this.parentNode.remove()">×</button>') + '</div>';
}

function hrsAddPenalty() { $('hrsPenalties').insertAdjacentHTML('beforeend', hrsPenaltyRow({ n: '', d: '' }, '')); }

function hrsCollect() {
  const out = {};
  document.querySelectorAll('#hubBody [data-key]').forEach((el) => {
    out[el.dataset.key] = el.dataset.kind === 'switch' ? (el.checked ? '1' : '0') : el.value;
  });
  out.hr_weekend_days = Array.from(document.querySelectorAll('.hrs-wd')).filter((c) => c.checked).map((c) => c.value).join(',');
  out.hr_penalties = JSON.stringify(Array.from(document.querySelectorAll('.hrs-penalty')).map((r) => {
    const name = r.querySelector('.pen-n');
    const n = name.value.trim();
    const kept = name.dataset.src && n === String(name.dataset.shown || '').trim();
    return { n: kept ? name.dataset.src : n, d: Number(r.querySelector('.pen-d').value) || 0 };
  }).filter((p) => p.n));
  return out;
}

async function hrsSave() {
  const fields = hrsCollect();
  try {
    await api('/api/hr/settings/save', 'POST', fields);
    state.settings = Object.assign({}, state.settings || {}, fields);
    toast('تم حفظ إعدادات الموارد البشرية');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}
