// The employee portal page: sign-in and activation, the five tabs, requests, payslip,
// and the smart attendance client (face, liveness, GPS) that turns the phone into a punch
// terminal. Every value from the API goes into the page through esc() or as text.
(function () {
  'use strict';

  const BUILD = window.MIVAK_BUILD || {};
  const $ = (id) => document.getElementById(id);
  const TOAST_MS = 3200;
  const MAX_ATTACHMENT = 2 * 1024 * 1024;

  function esc(v) {
    return String(v == null ? '' : v).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
  }

  // ---------------- Company, session and remote mode ----------------
  const query = new URLSearchParams(location.search);
  const queryCompany = String(query.get('company') || '').trim();
  if (queryCompany) localStorage.setItem('mivak_employee_company', queryCompany);
  const COMPANY = queryCompany || String(localStorage.getItem('mivak_employee_company') || '').trim();
  const ON_COMPUTER = location.hostname === '127.0.0.1' || location.hostname === 'localhost';
  const REMOTE = !!COMPANY && !ON_COMPUTER;
  const SESSION_KEY = 'mivak_employee_session_' + (COMPANY || 'local');
  // Device keys given by relayed sign-ins, by account name in lower case: they keep the
  // employee signing in from this phone while strangers guess at the account.
  const DEVICE_KEYS = 'mivak_employee_device_keys_' + (COMPANY || 'local');
  const deviceKeys = () => { try { return JSON.parse(localStorage.getItem(DEVICE_KEYS) || '{}') || {}; } catch (e) { return {}; } };
  const keepDeviceKey = (username, key) => {
    if (REMOTE && key && username) localStorage.setItem(DEVICE_KEYS, JSON.stringify(Object.assign(deviceKeys(), { [String(username).toLowerCase()]: key })));
  };
  function builtInBroker() {
    const b = String(BUILD.relayBroker || '').replace(/\/+$/, '');
    return /\/api\/v1\/p2p$/.test(b) ? b : b + '/api/v1/p2p';
  }
  const BROKER = String(window.MIVAK_BROKER_URL || builtInBroker()).replace(/\/+$/, '');

  const state = { token: localStorage.getItem(SESSION_KEY) || '', user: null, home: null, smart: null, tab: 'home' };

  // ---------------- Labels ----------------
  const ERRORS = {
    company_system_offline: 'نظام الشركة غير متصل الآن. تأكد أن جهاز MIVAK في الشركة شغال ومتوصل بالإنترنت.',
    invalid_credentials: 'اسم المستخدم أو كلمة المرور غير صحيحة',
    too_many_attempts: 'محاولات دخول غلط كتير على الحساب ده. الدخول عن بعد متوقف شوية.',
    default_password_in_use: 'كلمة سر مدير النظام لسه هي كلمة السر الافتراضية للبرنامج. غيّرها الأول، وبعدين شغّل الوصول عن بعد.',
    company_not_found: 'رقم الشركة ده مش متسجّل عند خادم الوصول عن بعد. اتأكد من الرابط أو من رقم الشركة.',
    rate_limited: 'طلبات كتير في وقت قصير. استنى شوية وجرّب تاني.',
    user_disabled: 'الحساب موقوف، راجع الإدارة',
    employee_inactive: 'دخولك على البوابة موقوف لأن ملفك كموظف غير نشط، راجع الإدارة',
    employee_not_found: 'ملفك كموظف لم يعد موجوداً في النظام، راجع الإدارة',
    invalid_invite: 'رابط التفعيل غير صالح',
    invite_used: 'رابط التفعيل مستخدم من قبل، اطلب رابط جديد من الإدارة',
    invite_expired: 'انتهت صلاحية رابط التفعيل',
    password_too_short_8: 'كلمة المرور لازم تكون 8 حروف على الأقل',
    employee_only: 'البوابة دي للموظفين فقط',
    invalid_dates: 'التواريخ غير صحيحة',
    invalid_times: 'الأوقات غير صحيحة',
    details_required: 'اكتب تفاصيل الطلب',
    request_not_pending: 'الطلب ده مش قيد المراجعة',
    attachment_not_found: 'لا يوجد مرفق',
    invalid_attachment: 'نوع المرفق غير مسموح',
    attachment_too_large: 'حجم المرفق يجب ألا يزيد عن 2MB',
    payload_too_large: 'البيانات المبعوتة أكبر من المسموح. لو فيه مرفق، اختار ملف أصغر.',
    invalid_utf8: 'النص فيه حروف مش مقروءة. اكتبه تاني.',
    text_too_long: 'النص أطول من المسموح.',
    control_characters: 'النص فيه رموز تحكم مش مسموحة (زي سطر جديد في اسم). امسحها واكتبه تاني.',
    invalid_month: 'الشهر غير صحيح',
    smart_attendance_disabled: 'البصمة الذكية غير مفعلة',
    face_enrollment_required: 'لازم تسجل وجهك وتعتمده الإدارة الأول',
    invalid_face_descriptor: 'قراءة الوجه غير صالحة',
    face_not_detected: 'لم يتم التعرف على وجه، قرّب وجهك من الكاميرا',
    face_not_matched: 'الوجه غير مطابق',
    liveness_failed: 'لم يتم التحقق من الحركة، حاول مرة أخرى',
    location_required: 'لازم تسمح بتحديد الموقع',
    no_allowed_locations: 'لا توجد مواقع معتمدة للبصمة',
    outside_allowed_location: 'أنت خارج المواقع المسموح بها',
    location_accuracy_low: 'دقة الموقع ضعيفة، جرب في مكان مفتوح',
    challenge_expired: 'انتهت مهلة التحقق، حاول مرة أخرى',
    challenge_used: 'تم استخدام التحقق من قبل، حاول مرة أخرى',
    invalid_challenge: 'تحقق غير صالح، حاول مرة أخرى',
    evidence_photo_required: 'لازم صورة للبصمة',
    location_samples_insufficient: 'قراءات الموقع غير كافية',
    location_inconsistent: 'قراءات الموقع غير متسقة',
    device_identity_required: 'تعذر التعرف على الموبايل',
    device_not_authorized: 'الموبايل ده غير مسجل لحسابك، اطلب من الإدارة إعادة ربط الموبايل',
    punch_too_soon: 'انتظر قليلاً قبل البصمة التالية',
    unauthorized: 'انتهت جلستك على البوابة، سجّل الدخول تاني',
    face_enrollment_inconsistent: 'قراءات الوجه غير متطابقة، حاول مرة أخرى',
    face_engine_failed: 'تعذر تحميل محرك الوجه، تأكد من الاتصال بالإنترنت',
    invalid_request_type: 'نوع الطلب مش سليم.',
    request_not_found: 'الطلب مش موجود.',
    challenge_required: 'لازم تبدأ خطوة التحقق الأول.',
    invalid_liveness_trace: 'بيانات اختبار الحركة مش سليمة. جرّب تاني.',
    enrollment_photo_required: 'لازم صورة للوش مع التسجيل.',
    evidence_too_large: 'صورة الإثبات حجمها كبير.',
    invalid_evidence_image: 'صورة الإثبات مش سليمة.',
    wrong_old_password: 'كلمة المرور الحالية غلط.',
    default_password_not_allowed: 'كلمة المرور دي هي كلمة السر الافتراضية للبرنامج، وأي حد عنده البرنامج يعرفها. اختار كلمة مرور تانية.',
    password_too_short: 'كلمة المرور لازم تكون 6 حروف على الأقل.'
  };
  // A code, or a code with its detail after ": " (the detail is for the log, not the reader).
  const label = (code) => {
    const raw = String(code || '');
    const bare = /^([A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+): /.exec(raw);
    return ERRORS[raw] || (bare && ERRORS[bare[1]]) || raw;
  };
  const TYPES = { leave: 'إجازة', permission: 'إذن', out_of_office: 'خارج المكتب', overtime: 'ساعات إضافية', other: 'طلب آخر' };
  const STATUSES = { pending: 'قيد المراجعة', approved: 'معتمد', rejected: 'مرفوض', cancelled: 'ملغي' };
  const METHODS = { device: 'جهاز البصمة', smart_face: 'البصمة الذكية - الوجه', smart_face_location: 'البصمة الذكية - الوجه + الموقع', manual: 'إدخال إداري' };
  const methodName = (m) => (m ? METHODS[m] || m : 'جهاز البصمة');
  // The lines of the payslip: the keys of a payroll row and their labels.
  const PAY_LABELS = {
    base_salary: 'الراتب الأساسي', present_days: 'أيام الحضور', expected_days: 'أيام العمل', absent_days: 'أيام الغياب',
    allowances: 'البدلات', bonus: 'المكافآت', overtime_minutes: 'دقايق الإضافي', overtime_pay: 'أجر الوقت الإضافي',
    gross_salary: 'الإجمالي', absence_deduction: 'خصم الغياب', late_minutes: 'دقايق التأخير', late_deduction: 'خصم التأخير',
    manual_deduction: 'خصومات وجزاءات', items_deduction: 'خصومات أخرى', loan_installment: 'قسط السلفة',
    social_insurance: 'التأمينات', income_tax: 'ضريبة الدخل', martyrs_fund: 'صندوق الشهداء'
  };

  let toastTimer = 0;
  function toast(text, kind) {
    const t = $('toast');
    t.textContent = text;
    t.className = 'toast ' + (kind || '');
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { t.hidden = true; }, TOAST_MS);
    document.dispatchEvent(new CustomEvent('mivak:toast', { detail: { text, kind } }));
  }
  // A held punch says what set the wait (a refused try, or the punch just taken) and when
  // the next try is taken, built from translated pieces around the count.
  function holdText(answer) {
    const left = Math.ceil(Number(answer && answer.retry_after_seconds));
    if (!(left > 0)) return label('punch_too_soon');
    const lead = answer.last_attempt === 'refused' ? 'محاولتك اللي فاتت اترفضت.' : 'بصمتك اللي فاتت اتسجلت.';
    return tr(lead) + ' ' + tr('جرّب تاني بعد') + ' ' + uiCount(left, 'ثانية');
  }
  const fail = (e) => {
    if (!e || e.message === 'cancelled') return;
    if (e.message === 'punch_too_soon') return toast(holdText(e.answer), 'error');
    toast(e.retryAfter ? tr(label(e.message)) + ' ' + uiRetryAfter(e.retryAfter) : label(e.message), 'error');
  };

  // ---------------- Transport ----------------
  function formBody(data) {
    const p = new URLSearchParams();
    for (const [k, v] of Object.entries(data || {})) p.append(k, v == null ? '' : String(v));
    return p.toString();
  }
  function parseObject(text) {
    try { const j = JSON.parse(text); return j && typeof j === 'object' ? j : {}; } catch (e) { return {}; }
  }
  function setOnline(ok) {
    $('offlineBanner').hidden = ok;
    const b = $('connBadge');
    b.textContent = ok ? '● متصل' : '● غير متصل';
    b.className = 'badge ' + (ok ? 'ok' : 'off');
  }
  async function rawCall(path, form, tokenOverride) {
    const method = form ? 'POST' : 'GET';
    const headers = {};
    const token = tokenOverride === undefined ? state.token : tokenOverride;
    if (token) headers['X-MIVAK-SESSION'] = token;
    const body = form ? formBody(form) : '';
    if (form) headers['Content-Type'] = 'application/x-www-form-urlencoded;charset=UTF-8';
    if (!REMOTE) {
      const res = await fetch(path, { method, headers, body: form ? body : undefined, cache: 'no-store' });
      return { status: res.status, j: parseObject(await res.text()) };
    }
    headers.Accept = 'application/json';
    let res, env;
    try {
      res = await fetch(BROKER + '/request/' + encodeURIComponent(COMPANY), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, cache: 'no-store',
        body: JSON.stringify({ method, path, headers, body })
      });
      env = parseObject(await res.text());
    } catch (e) {
      setOnline(false);
      throw new Error('company_system_offline');
    }
    if (!res.ok) { setOnline(false); throw new Error(env.error || 'company_system_offline'); }
    setOnline(true);
    const status = Number(env.status) || 500;
    return { status, j: typeof env.body === 'string' && env.body ? parseObject(env.body) : {} };
  }
  async function api(path, form) {
    const r = await rawCall(path, form);
    // The session is gone (the employee was dismissed, or it ended): its dead token goes
    // with it, so the next visit does not offer it again.
    if (r.status === 401 && path.indexOf('/api/auth/login') < 0) {
      forgetToken();
      showAuth();
      throw new Error('unauthorized');
    }
    // The service ended the session: the employee record is no longer active.
    if (r.status === 403 && (r.j.error === 'employee_inactive' || r.j.error === 'employee_not_found')) {
      forgetToken();
      showAuth();
    }
    if (r.status < 200 || r.status > 299) {
      const e = new Error(r.j.error || r.j.message || 'request_failed');
      // A held sign-in says when it may be tried again.
      if (r.j.retry_after !== undefined) e.retryAfter = Number(r.j.retry_after);
      e.answer = r.j;
      throw e;
    }
    return r.j;
  }

  // ---------------- Dates ----------------
  // The company's date (the business clock, whose zone the sign-in names), as the punches
  // are stamped: a phone set to another zone would otherwise ask for yesterday's rows.
  const isoDay = (d) => bizFromDate(d).slice(0, 10);
  const today = () => isoDay(new Date());
  const daysAgo = (n) => isoDay(new Date(Date.now() - n * 86400000));
  const hhmm = (t) => String(t || '').slice(11, 16) || '—';
  const one = (n) => (Math.round(Number(n || 0) * 10) / 10).toFixed(1);
  const tr = (text, ctx) => (window.MIVAK_I18N ? MIVAK_I18N.tr(text, undefined, ctx) : text);
  // Writes a data value into element `id`, never translated, or the interface's `fallback`
  // when there is none.
  function setData(id, value, fallback) {
    const el = $(id);
    const given = value !== undefined && value !== null && String(value).trim() !== '';
    el.textContent = given ? String(value) : (fallback || '');
    el.setAttribute('translate', given ? 'no' : 'yes');
  }

  // ---------------- Screens ----------------
  function showAuth() {
    $('app').hidden = true;
    $('authScreen').hidden = false;
    $('loginForm').hidden = false;
    $('activateBox').hidden = true;
    $('companyRow').hidden = !!COMPANY || ON_COMPUTER;
  }
  function storeToken(token) {
    state.token = token;
    localStorage.setItem(SESSION_KEY, token);
  }
  function forgetToken() {
    state.token = '';
    localStorage.removeItem(SESSION_KEY);
  }

  async function enterPortal() {
    // A notice of the sign-in or activation form (a password mismatch) was about that form:
    // it goes with it instead of staying over the portal.
    clearTimeout(toastTimer);
    $('toast').hidden = true;
    $('authScreen').hidden = true;
    $('app').hidden = false;
    // The default ranges are the company's days, known once the sign-in has named its zone.
    $('attFrom').value = daysAgo(30);
    $('attTo').value = today();
    $('payMonth').value = today().slice(0, 7);
    document.dispatchEvent(new CustomEvent('mivak:portal'));
    await loadHome().catch(fail);
    loadSmartStatus(true).catch(() => {});
    openTab('home');
  }

  function openTab(key) {
    state.tab = key;
    for (const s of document.querySelectorAll('.tab')) s.hidden = s.id !== 'tab-' + key;
    for (const b of document.querySelectorAll('[data-tab]')) b.classList.toggle('active', b.dataset.tab === key);
    if (key === 'smart') { loadSmartStatus(false).catch(fail); loadPunches().catch(fail); }
    if (key === 'requests') loadRequests().catch(fail);
    if (key === 'payroll') loadPayslip().catch(fail);
  }

  // Activation of an invitation: the token never stays in the address.
  async function startActivation(token) {
    $('loginForm').hidden = true;
    const box = $('activateBox');
    box.hidden = false;
    try {
      const info = await api('/api/employee/invite/info?token=' + encodeURIComponent(token));
      setData('actEmployee', info.employee_name, 'الموظف');
      setData('actCompany', info.company_name, 'MIVAK');
      setData('actUser', info.username || info.employee_code, '');
    } catch (e) {
      box.textContent = label(e.message);
      return;
    }
    box.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const p1 = $('actPass1').value, p2 = $('actPass2').value;
      if (p1 !== p2) return toast('كلمتا المرور غير متطابقتين', 'error');
      try {
        const r = await api('/api/employee/activate', {
          token, password: p1, device_name: String(navigator.userAgent || '').slice(0, 120), platform: navigator.platform || ''
        });
        storeToken(r.token);
        state.user = r.user;
        keepDeviceKey(r.username, r.device_key);
        bizSetZone(r);
        history.replaceState(null, '', REMOTE ? '/employee/?company=' + encodeURIComponent(COMPANY) : '/employee.html');
        await enterPortal();
      } catch (e) { fail(e); }
    });
  }

  async function signIn(ev) {
    ev.preventDefault();
    if (!COMPANY && !ON_COMPUTER) {
      const c = $('companyInput').value.trim();
      if (!c) return toast('اكتب Company ID', 'error');
      localStorage.setItem('mivak_employee_company', c);
      location.search = '?company=' + encodeURIComponent(c);
      return;
    }
    try {
      const username = $('empUser').value.trim();
      const form = { username, password: $('empPass').value };
      if (REMOTE && deviceKeys()[username.toLowerCase()]) form.device_key = deviceKeys()[username.toLowerCase()];
      const r = await api('/api/auth/login', form);
      keepDeviceKey(username, r.device_key);
      if (!r.user || r.user.role !== 'employee') {
        // A staff account is refused here, and its new session is closed at once.
        await rawCall('/api/auth/logout', {}, r.token).catch(() => {});
        throw new Error('employee_only');
      }
      storeToken(r.token);
      state.user = r.user;
      bizSetZone(r);
      $('empPass').value = '';
      await enterPortal();
    } catch (e) { fail(e); }
  }

  async function signOut() {
    await api('/api/auth/logout', {}).catch(() => {});
    forgetToken();
    showAuth();
  }

  // ---------------- Home and profile ----------------
  async function loadHome() {
    const h = await api('/api/employee/home');
    state.home = h;
    const e = h.employee || {};
    const name = e.name_ar || e.name_en || (state.user && state.user.display_name) || '';
    setData('homeName', name, 'الموظف');
    setData('hdrName', name, 'الموظف');
    setData('hdrCompany', h.company_name, '');
    $('homeMeta').innerHTML = [e.job_title, e.department, e.branch].filter(Boolean).map(uiData).join(' • ');
    const photo = e.photo_thumb_data || e.photo_data || '';
    $('homePhoto').hidden = !photo;
    if (photo && /^data:image\//.test(photo)) $('homePhoto').src = photo;
    const punches = h.today_punches || [];
    $('homeFirst').textContent = punches.length ? hhmm(punches[0].punch_time) : '—';
    $('homeLast').textContent = punches.length ? hhmm(punches[punches.length - 1].punch_time) : '—';
    $('homeLeave').textContent = one((h.leave_balance || {}).remaining_days);
    $('homePending').textContent = String(h.pending_requests || 0);
    // The shift's name and its times each keep their own direction ("17:00 - 09:00").
    $('homeShift').innerHTML = e.shift_name ? uiData(e.shift_name) + ' • ' + uiData(e.shift_start + ' - ' + e.shift_end) : esc('لا يوجد شيفت محدد');
    $('homeTimeline').innerHTML = punches.map((p) =>
      `<div class="line"><b data-i18n-ctx="punch">${esc(punchWord(p.punch_type, p.source))}</b> <span>${esc(hhmm(p.punch_time))}</span> <small>${esc(String(p.punch_time || '').slice(0, 10))}</small></div>`).join('') ||
      '<div class="muted" id="homeNoPunches">لا توجد حركات اليوم</div>';
    const fields = [['كود الموظف', e.employee_code], ['الاسم', name || 'الموظف'], ['الوظيفة', e.job_title], ['القسم', e.department],
      ['الفرع', e.branch], ['الموبايل', e.phone], ['الجنسية', e.nationality], ['تاريخ التعيين', e.hire_date],
      ['الشيفت', e.shift_name], ['طريقة الصرف', e.payment_method], ['البنك', e.bank_name], ['IBAN', e.iban]];
    $('profileBox').innerHTML = fields.map(([k, v]) => `<div class="kv"><small>${esc(k)}</small><b>${v ? uiData(v) : '—'}</b></div>`).join('');
  }

  // ---------------- Own punches ----------------
  // The punch's word, its terminal, time, date, how it was taken and where: each once (a
  // manual punch has no terminal, a smart one its address).
  function punchCard(p) {
    return `<div class="card line"><b data-i18n-ctx="punch">${esc(punchWord(p.punch_type, p.source))}</b>${p.device_name ? ` <span translate="no">${esc(p.device_name)}</span>` : ''}
      <span>${esc(hhmm(p.punch_time))}</span> <small>${esc(String(p.punch_time || '').slice(0, 10))}</small>
      <small class="punch-method">${esc(methodName(p.attendance_method || p.source))}</small>${p.location_address ? `<small translate="no">${esc(p.location_address)}</small>` : ''}</div>`;
  }
  async function loadPunches() {
    const q = '?from=' + encodeURIComponent($('attFrom').value) + '&to=' + encodeURIComponent($('attTo').value);
    const r = await api('/api/employee/attendance' + q);
    $('attList').innerHTML = (r.rows || []).map(punchCard).join('') || '<div class="muted">لا توجد حركات</div>';
  }

  // ---------------- Requests ----------------
  function requestDuration(r) { return requestLengthText(r); }
  // When a request is for, as markup: each day and time isolated left to right (so a line
  // that wraps cannot reorder them), the pieces it has joined by "•"; nothing when it has none.
  function requestWhen(q) {
    const ltr = (v) => `<bdi dir="ltr">${esc(v)}</bdi>`;
    const at = (d, t) => [d, t].filter((x) => x).join(' ');
    const from = at(q.from_date, q.start_time);
    const to = at(q.to_date, q.end_time);
    const pieces = [];
    if (from && to && to !== from) pieces.push(`${ltr(from)} <span class="dir-arrow">←</span> ${ltr(to)}`);
    else if (from || to) pieces.push(ltr(from || to));
    const dur = requestDuration(q);
    if (dur) pieces.push(esc(dur));
    return pieces.length ? `<div class="req-when">${pieces.join(' • ')}</div>` : '';
  }
  async function loadRequests() {
    const r = await api('/api/employee/requests/list');
    const b = r.leave_balance || {};
    // Each figure under its own label: entitled + carried, used, and what remains.
    const fig = (label, value) => `<div class="kv"><small>${esc(label)}</small><b>${esc(value)}</b></div>`;
    $('leaveCard').innerHTML = `<b><span>رصيد الإجازات</span> <span>${esc(b.year)}</span></b>` +
      fig('الرصيد السنوي + المرحّل', one(Number(b.entitled_days || 0) + Number(b.carry_days || 0))) +
      fig('الأيام المستخدمة', one(b.used_days)) + fig('الأيام المتبقية', one(b.remaining_days));
    $('reqList').innerHTML = (r.rows || []).map((q) => `<div class="card req" data-id="${esc(q.id)}">
      <b>${esc(TYPES[q.request_type] || q.request_type)}</b> <small><bdi dir="ltr">${esc(bizFromUTC(q.created_at).slice(0, 16))}</bdi></small> <span class="st ${esc(q.status)}">${esc(STATUSES[q.status] || q.status)}</span>
      ${requestWhen(q)}
      ${q.manager_note ? `<div class="muted">${uiData(q.manager_note)}</div>` : ''}<div>${requestDetailsHTML(q.details)}</div>
      ${q.attachment_name ? `<button class="btn" data-attachment="${esc(q.id)}">المرفق</button>` : ''}
      ${q.status === 'pending' ? `<button class="btn" data-cancel="${esc(q.id)}">إلغاء الطلب</button>` : ''}</div>`).join('') ||
      '<div class="muted list-empty">لا توجد طلبات</div>';
  }
  function showRequestFields() {
    const t = $('reqType').value;
    const hourly = t === 'permission' || t === 'out_of_office' || t === 'overtime';
    $('reqToRow').hidden = t !== 'leave';
    $('reqStartRow').hidden = !hourly;
    $('reqEndRow').hidden = !hourly;
    $('reqFrom').required = t !== 'other';
    $('reqTo').required = t === 'leave';
    $('reqStart').required = hourly;
    $('reqEnd').required = hourly;
  }
  function openRequest(type) {
    $('reqForm').reset();
    $('reqType').value = type || 'leave';
    $('reqFrom').value = today();
    $('reqTo').value = today();
    showRequestFields();
    $('reqModal').hidden = false;
  }
  function readFile(file) {
    return new Promise((resolve, reject) => {
      const fr = new FileReader();
      fr.onload = () => resolve(String(fr.result || ''));
      fr.onerror = () => reject(new Error('request_failed'));
      fr.readAsDataURL(file);
    });
  }
  async function saveRequest(ev) {
    ev.preventDefault();
    const file = $('reqFile').files[0];
    if (file && file.size > MAX_ATTACHMENT) return toast('حجم المرفق يجب ألا يزيد عن 2MB', 'error');
    const t = $('reqType').value;
    const form = {
      request_type: t, from_date: $('reqFrom').value, to_date: t === 'leave' ? $('reqTo').value : '',
      start_time: $('reqStartRow').hidden ? '' : $('reqStart').value, end_time: $('reqEndRow').hidden ? '' : $('reqEnd').value,
      details: $('reqDetails').value, attachment_name: file ? file.name : '', attachment_data: file ? await readFile(file) : ''
    };
    try {
      await api('/api/employee/requests/save', form);
      $('reqModal').hidden = true;
      toast('تم إرسال الطلب للإدارة', 'ok');
      loadRequests().catch(fail);
      loadHome().catch(fail);
    } catch (e) { fail(e); }
  }
  async function openAttachment(id) {
    try {
      saveAttachment(await api('/api/employee/requests/attachment?id=' + encodeURIComponent(id)), id);
    } catch (e) { fail(e); }
  }
  async function cancelRequest(id) {
    if (!confirm(tr('إلغاء الطلب؟'))) return;
    try {
      await api('/api/employee/requests/cancel', { id });
      toast('تم إلغاء الطلب', 'ok');
      loadRequests().catch(fail);
      loadHome().catch(fail);
    } catch (e) { fail(e); }
  }

  // ---------------- Payslip ----------------
  async function loadPayslip() {
    const r = await api('/api/employee/payroll?month=' + encodeURIComponent($('payMonth').value));
    const row = (r.rows || [])[0];
    if (!row) { $('payBox').textContent = 'لا توجد بيانات راتب لهذا الشهر'; return; }
    const net = Number(row.net_salary ?? row.net ?? row.final_salary ?? row.base_salary ?? 0);
    const fmt = (n) => (window.MIVAK_I18N ? MIVAK_I18N.money(n) : Number(n).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }));
    // Days and minutes are counts, written as numbers of the page's language; the rest money.
    const count = (n) => (window.MIVAK_I18N ? MIVAK_I18N.number(n, { maximumFractionDigits: 2 }) : String(n));
    const value = (k, v) => (typeof v !== 'number' ? v : /_days$|_minutes$/.test(k) ? count(v) : fmt(v));
    // The lines of the payslip in the order of its table; a key without a label is not shown.
    const rest = Object.keys(PAY_LABELS).filter((k) => row[k] !== undefined && row[k] !== null);
    $('payBox').innerHTML = `<div class="net"><small>صافي الراتب</small><b id="payNet"><bdi dir="ltr">${esc(fmt(net))}</bdi></b></div>` +
      rest.map((k) => `<div class="kv"><small>${esc(PAY_LABELS[k])}</small><b>${esc(value(k, row[k]))}</b></div>`).join('');
  }

  // ================= Smart attendance client =================
  function deviceID() {
    let id = localStorage.getItem('mivak_smart_device_id');
    if (!id) {
      const n = new Uint32Array(4);
      crypto.getRandomValues(n);
      id = 'MOB-' + Array.from(n).join('-');
      localStorage.setItem('mivak_smart_device_id', id);
    }
    return id;
  }

  // The liveness state machine over readings {t, eye, yaw}: it passes (giving how) or
  // keeps waiting. Pure, so it can be fed scripted readings.
  function createLiveness(action) {
    const trace = [];
    let base = null, blinkClosed = false, passedBy = '';
    const r4 = (x) => Math.round(Number(x) * 10000) / 10000;
    return {
      trace,
      feed(reading) {
        const m = action === 'blink' ? reading.eye : reading.yaw;
        trace.push({ t: Math.round(reading.t), m: r4(m), eye: r4(reading.eye), yaw: r4(reading.yaw) });
        if (trace.length > 70) trace.shift();
        if (passedBy) return passedBy;
        if (!base) { base = reading; return ''; }
        if (reading.eye < Math.min(0.225, 0.88 * base.eye)) blinkClosed = true;
        const blinkDone = blinkClosed && reading.eye > Math.max(0.195, 0.91 * base.eye) && (base.eye - reading.eye) < 0.03;
        const headMoved = Math.abs(reading.yaw - base.yaw) >= 0.035;
        if (action === 'blink') {
          if (blinkDone) passedBy = 'blink';
          else if (headMoved && reading.t > 900) passedBy = 'head_motion_fallback';
        } else if (headMoved) passedBy = 'head_motion';
        else if (blinkDone) passedBy = 'blink_fallback';
        return passedBy;
      },
      result() { return { action, passed: true, passed_by: passedBy, values: trace.slice(-70) }; }
    };
  }

  // The page's GPS waiting rules from the smart status.
  function gpsTargets(status) {
    const cfg = (status && status.config) || {};
    const n = Number(cfg.location_min_samples);
    const required = Math.min(5, Math.max(2, Number.isFinite(n) && n > 0 ? n : 3));
    let target = Number(cfg.max_accuracy_m);
    if (!(target > 0)) target = 80;
    if (cfg.location_mode === 'sites') {
      for (const s of (status.sites || [])) {
        const a = Number(s.required_accuracy_m);
        if (a > 0 && a < target) target = a;
      }
    }
    if (!(target > 0)) target = 80;
    return { required, target: Math.min(500, Math.max(10, target)) };
  }
  // One position report reaches both the watch and a pending one-shot request: a report
  // seen again (same time, place and accuracy) counts once, so the required number of
  // readings means that many fixes.
  function validSamples(readings, now) {
    const seen = new Set();
    return readings.filter((r) => {
      if (!(Number.isFinite(r.latitude) && Number.isFinite(r.longitude) && r.accuracy > 0 && r.accuracy <= 5000 &&
        (now - r.time) <= 30000)) return false;
      const key = [r.time, r.latitude, r.longitude, r.accuracy].join('|');
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
      .map((r) => ({ latitude: r.latitude, longitude: r.longitude, accuracy: r.accuracy, age_ms: Math.max(0, now - r.time) }))
      .sort((a, b) => a.accuracy - b.accuracy);
  }
  function collectLocation(status) {
    return new Promise((resolve, reject) => {
      if (!navigator.geolocation) return reject(new Error('location_required'));
      const { required, target } = gpsTargets(status);
      const started = Date.now();
      const readings = [];
      let lastError = '';
      let done = false;
      const onPos = (p) => {
        const c = p.coords;
        if (!(Number.isFinite(c.latitude) && Number.isFinite(c.longitude) && c.accuracy > 0)) return;
        readings.push({ latitude: c.latitude, longitude: c.longitude, accuracy: c.accuracy, time: p.timestamp || Date.now() });
        if (readings.length > 16) readings.shift();
        check(false);
      };
      const onErr = (e) => { lastError = e && e.code === 1 ? 'location_required' : 'location_samples_insufficient'; };
      const opts = { enableHighAccuracy: true, timeout: 7000, maximumAge: 0 };
      const watch = navigator.geolocation.watchPosition(onPos, onErr, opts);
      navigator.geolocation.getCurrentPosition(onPos, onErr, opts);
      const again = setInterval(() => navigator.geolocation.getCurrentPosition(onPos, onErr, { enableHighAccuracy: true, timeout: 5000, maximumAge: 0 }), 1100);
      const finish = (err, value) => {
        if (done) return;
        done = true;
        clearInterval(again);
        clearTimeout(limit);
        navigator.geolocation.clearWatch(watch);
        if (err) reject(new Error(err)); else resolve(value);
      };
      function check(final) {
        const valid = validSamples(readings, Date.now());
        if (valid.length >= required && valid[0].accuracy <= target) {
          return finish('', { ...valid[0], samples: valid.slice(0, 8), capture_ms: Date.now() - started });
        }
        if (!final) return;
        if (valid.length < required) return finish(lastError || 'location_samples_insufficient');
        finish('location_accuracy_low');
      }
      const limit = setTimeout(() => check(true), 16000);
    });
  }

  // face-api.js and its three models, loaded once from the CDN the build names.
  let facePromise = null;
  function loadFaceEngine() {
    if (facePromise) return facePromise;
    facePromise = (async () => {
      if (!window.faceapi) {
        await new Promise((resolve, reject) => {
          const s = document.createElement('script');
          s.src = BUILD.faceApiScript;
          s.onload = resolve;
          s.onerror = () => reject(new Error('face_engine_failed'));
          document.head.appendChild(s);
        });
      }
      const f = window.faceapi;
      if (!f) throw new Error('face_engine_failed');
      const base = String(BUILD.faceApiModels || '').replace(/\/+$/, '');
      try {
        await Promise.all([f.nets.tinyFaceDetector.loadFromUri(base), f.nets.faceLandmark68Net.loadFromUri(base),
          f.nets.faceRecognitionNet.loadFromUri(base)]);
      } catch (e) {
        throw new Error('face_engine_failed');
      }
      return f;
    })();
    facePromise.catch(() => { facePromise = null; });
    return facePromise;
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  function eyeRatio(p) {
    if (!p || p.length < 6) return 0.3;
    const d = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
    return (d(p[1], p[5]) + d(p[2], p[4])) / (2 * Math.max(1, d(p[0], p[3])));
  }
  function measures(det) {
    const lm = det.landmarks;
    const eye = (eyeRatio(lm.getLeftEye()) + eyeRatio(lm.getRightEye())) / 2;
    const nose = lm.getNose();
    const box = det.detection.box;
    const yaw = (nose[nose.length - 1].x - (box.x + box.width / 2)) / Math.max(1, box.width);
    return { eye, yaw };
  }
  async function detectOnce(f, video, big) {
    const opts = new f.TinyFaceDetectorOptions(big ? { inputSize: 416, scoreThreshold: 0.24 } : { inputSize: 320, scoreThreshold: 0.16 });
    return f.detectSingleFace(video, opts).withFaceLandmarks().withFaceDescriptor();
  }
  async function detectFace(f, video, cancelled) {
    const until = Date.now() + 6500;
    for (let i = 0; Date.now() < until; i++) {
      if (cancelled()) throw new Error('cancelled');
      const det = await detectOnce(f, video, i % 2 === 0);
      if (det) return det;
      await sleep(120);
    }
    throw new Error('face_not_detected');
  }
  function photoOf(video) {
    const scale = Math.min(1, 720 / (video.videoWidth || 720), 540 / (video.videoHeight || 540));
    const c = document.createElement('canvas');
    c.width = Math.round((video.videoWidth || 720) * scale);
    c.height = Math.round((video.videoHeight || 540) * scale);
    c.getContext('2d').drawImage(video, 0, 0, c.width, c.height);
    return c.toDataURL('image/jpeg', 0.78);
  }
  // A descriptor as the server reads it: a plain array (a Float32Array would be sent as an
  // object with numbered keys).
  const descriptorText = (d) => JSON.stringify(Array.from(d));

  async function cameraDialog(title, action) {
    const f = await loadFaceEngine();
    const modal = $('camModal'), video = $('camVideo'), msg = $('camMsg'), bar = $('camBar');
    $('camTitle').textContent = title;
    modal.hidden = false;
    let cancelled = false;
    const cancelBtn = $('camCancel');
    const onCancel = () => { cancelled = true; };
    cancelBtn.addEventListener('click', onCancel);
    let stream = null;
    const close = () => {
      cancelBtn.removeEventListener('click', onCancel);
      if (stream) stream.getTracks().forEach((t) => t.stop());
      video.srcObject = null;
      modal.hidden = true;
    };
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'user', width: { ideal: 960 }, height: { ideal: 960 } }, audio: false });
      video.srcObject = stream;
      await video.play().catch(() => {});
      if (!action) {
        await sleep(500);
        const dets = [];
        for (let i = 1; i <= 3; i++) {
          msg.textContent = 'قراءة الوجه ' + i + ' من 3';
          bar.style.width = (i * 33) + '%';
          dets.push(await detectFace(f, video, () => cancelled));
          if (i < 3) await sleep(380);
        }
        const photo = photoOf(video);
        close();
        return { detections: dets, descriptor: dets[2].descriptor, photo };
      }
      msg.textContent = action === 'blink' ? 'اغمض عينيك مرة واحدة بشكل طبيعي' : 'حرّك وجهك قليلاً يمين أو شمال';
      const live = createLiveness(action);
      const began = Date.now();
      while (Date.now() - began < 12000) {
        if (cancelled) throw new Error('cancelled');
        const det = await detectOnce(f, video, true);
        if (!det) { msg.textContent = 'ضع وجهك داخل الإطار'; await sleep(100); continue; }
        const m = measures(det);
        const first = live.trace.length === 0;
        const passed = live.feed({ t: Date.now() - began, eye: m.eye, yaw: m.yaw });
        bar.style.width = Math.min(100, (Date.now() - began) / 120) + '%';
        if (first) { await sleep(220); continue; }
        if (passed) {
          await sleep(180);
          const last = await detectFace(f, video, () => cancelled);
          const photo = photoOf(video);
          close();
          return { descriptor: last.descriptor, photo, trace: live.result() };
        }
        await sleep(90);
      }
      throw new Error('liveness_failed');
    } catch (e) {
      close();
      throw e;
    }
  }

  async function loadSmartStatus(silent) {
    const s = await api('/api/employee/smart/status');
    state.smart = s;
    const cfg = s.config || {};
    const st = (s.enrollment || {}).status || 'none';
    const on = !!cfg.enabled;
    $('smartOff').hidden = on;
    $('smartPending').hidden = !on || st !== 'pending';
    $('smartEnrollCard').hidden = !on || (st !== 'none' && st !== 'rejected');
    $('smartRejected').hidden = st !== 'rejected';
    $('smartPunchCard').hidden = !on || st !== 'approved';
    $('homeSmart').hidden = !on || st === 'pending';
    for (const b of document.querySelectorAll('#homeSmart [data-punch]')) b.hidden = st !== 'approved';
    $('homeEnroll').hidden = !(on && (st === 'none' || st === 'rejected'));
    if (on && st === 'pending' && !silent) toast('بصمة وجهك في انتظار اعتماد الإدارة');
    $('smartPolicy').innerHTML = '<span>' + (cfg.location_mode === 'sites' ? 'البصمة بالوجه والموقع من المواقع المعتمدة فقط' :
      'البصمة بالوجه والموقع من أي مكان مع حفظ الموقع والعنوان') + '</span> — <span>' + 'الوقت يؤخذ من السيرفر وليس من الموبايل' + '</span>';
    if (on) loadRecentSmart().catch(() => {});
  }
  async function loadRecentSmart() {
    const r = await api('/api/employee/attendance?from=' + daysAgo(7) + '&to=' + today());
    const rows = (r.rows || []).filter((p) => String(p.source || '').startsWith('smart_')).slice(0, 10);
    $('smartRecent').innerHTML = rows.map((p) => `<div class="line"><b data-i18n-ctx="punch">${esc(punchWord(p.punch_type, p.source))}</b>
      <span>${uiData(p.location_address)}</span> <small>${esc(p.punch_time)}</small> <small>${esc(methodName(p.attendance_method))}</small>
      <small>${p.face_verified ? '✓' : ''}</small> <small>±${esc(Math.round(Number(p.location_accuracy || 0)))}m</small> <small><bdi dir="ltr">${esc(p.verification_id)}</bdi></small></div>`).join('') ||
      '<div class="muted list-empty">لا توجد بصمات ذكية في آخر 7 أيام</div>';
  }

  async function enrollFace() {
    try {
      const ch = await api('/api/employee/smart/enroll-challenge');
      const live = await cameraDialog('تحقق الحركة', ch.action);
      const cap = await cameraDialog('تسجيل بصمة الوجه', '');
      const r = await api('/api/employee/smart/enroll', {
        challenge: ch.challenge, liveness_trace: JSON.stringify(live.trace), liveness_descriptor: descriptorText(live.descriptor),
        descriptor1: descriptorText(cap.detections[0].descriptor), descriptor2: descriptorText(cap.detections[1].descriptor),
        descriptor3: descriptorText(cap.detections[2].descriptor), photo: cap.photo, mobile_device_id: deviceID()
      });
      toast(r.status === 'approved' ? 'تم تسجيل وجهك واعتماده' : 'تم تسجيل وجهك وفي انتظار الاعتماد', 'ok');
      await loadSmartStatus(true);
    } catch (e) { fail(e); }
  }

  function mapLink(lat, lon) {
    const a = Number(lat), b = Number(lon);
    if (!Number.isFinite(a) || !Number.isFinite(b) || (a === 0 && b === 0)) return '';
    return `<a target="_blank" rel="noopener" href="https://www.openstreetmap.org/?mlat=${a.toFixed(7)}&mlon=${b.toFixed(7)}#map=18/${a.toFixed(7)}/${b.toFixed(7)}">الخريطة</a>`;
  }
  async function smartPunch(type) {
    try {
      const s = state.smart || await api('/api/employee/smart/status');
      if (!(s.config || {}).enabled) throw new Error('smart_attendance_disabled');
      if (((s.enrollment || {}).status) !== 'approved') throw new Error('face_enrollment_required');
      const gps = collectLocation(s);
      gps.catch(() => {});
      const ch = await api('/api/employee/smart/challenge');
      const face = await cameraDialog(type === 'in' ? 'بصمة دخول' : 'بصمة خروج', ch.action);
      const loc = await gps;
      $('punchResult').innerHTML = `<span>${esc(loc.latitude.toFixed(6))}, ${esc(loc.longitude.toFixed(6))} ±${esc(Math.round(loc.accuracy))}m</span>
        • <span>${esc(loc.samples.length)} قراءات</span> • <span>${esc(ch.server_time || '')}</span>`;
      const r = await api('/api/employee/smart/punch', {
        challenge: ch.challenge, punch_type: type, descriptor: descriptorText(face.descriptor), evidence_photo: face.photo,
        liveness_trace: JSON.stringify(face.trace), latitude: loc.latitude, longitude: loc.longitude, location_accuracy: loc.accuracy,
        location_samples: JSON.stringify(loc.samples), mobile_device_id: deviceID()
      });
      $('punchResult').innerHTML = `<div>${uiData(r.location_address)}</div><div><span>${esc(r.latitude)}, ${esc(r.longitude)} ±${esc(Math.round(Number(r.location_accuracy || 0)))}m</span> • <span>${esc(r.location_samples)} قراءات</span></div>
        <div><bdi dir="ltr">${esc(r.punch_time)}</bdi> • <bdi dir="ltr">${esc(r.verification_id)}</bdi></div>${mapLink(r.latitude, r.longitude)}`;
      toast(type === 'in' ? 'تم تسجيل بصمة الدخول بتوقيت السيرفر' : 'تم تسجيل بصمة الخروج بتوقيت السيرفر', 'ok');
      loadSmartStatus(true).catch(() => {});
      loadHome().catch(() => {});
      loadPunches().catch(() => {});
    } catch (e) { fail(e); }
  }

  // ---------------- Wiring ----------------
  function wire() {
    $('loginForm').addEventListener('submit', signIn);
    $('logoutBtn').addEventListener('click', signOut);
    $('attLoad').addEventListener('click', () => loadPunches().catch(fail));
    $('payLoad').addEventListener('click', () => loadPayslip().catch(fail));
    $('reqType').addEventListener('change', showRequestFields);
    $('reqForm').addEventListener('submit', saveRequest);
    $('reqCancel').addEventListener('click', () => { $('reqModal').hidden = true; });
    $('enrollBtn').addEventListener('click', enrollFace);
    $('homeEnroll').addEventListener('click', enrollFace);
    document.addEventListener('click', (ev) => {
      const t = ev.target.closest('[data-tab],[data-new-request],[data-attachment],[data-cancel],[data-punch]');
      if (!t) return;
      if (t.dataset.tab) openTab(t.dataset.tab);
      else if (t.dataset.newRequest) openRequest(t.dataset.newRequest);
      else if (t.dataset.attachment) openAttachment(t.dataset.attachment);
      else if (t.dataset.cancel) cancelRequest(t.dataset.cancel);
      else if (t.dataset.punch) smartPunch(t.dataset.punch);
    });
    if (window.MIVAK_I18N) $('langSlot').innerHTML = MIVAK_I18N.selectHTML('lang');
  }

  async function start() {
    wire();
    showAuth();
    const invite = String(query.get('token') || '').trim();
    if (invite) return startActivation(invite);
    if (!state.token) return;
    try {
      const me = await api('/api/auth/me');
      if (me.user && me.user.role === 'employee') {
        state.user = me.user;
        bizSetZone(me);
        await enterPortal();
      } else showAuth();
    } catch (e) { showAuth(); }
  }

  // For the page extras and the browser tests.
  window.MIVAK_EMP = { state, api, label, createLiveness, gpsTargets, validSamples, descriptorText, deviceID, openTab };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
