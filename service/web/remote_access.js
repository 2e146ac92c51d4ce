// The remote access page ("mobile"): the relay switch and its state, the manager and
// employee links with their QR codes, sending the employee link, and the registered phones.

/* QR drawing shared with the invitation dialog: level M, a quiet zone of 4 modules, square
   cells of max(5, floor(300 / (modules + 8))) pixels, dark on white. */
function qrSVG(text) {
  let qr;
  try {
    qr = qrcode(0, 'M');
    qr.addData(String(text));
    qr.make();
  } catch (e) {
    // Without its generator (or for a text it cannot hold) the page draws everything but
    // the code, and says so where the code would be.
    return '<div class="qr-missing" role="img"><span>ما ينفعش نرسم كود QR هنا. استخدم الرابط اللي تحت.</span></div>';
  }
  const n = qr.getModuleCount();
  const cell = Math.max(5, Math.floor(300 / (n + 8)));
  const size = (n + 8) * cell;
  let path = '';
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (qr.isDark(r, c)) path += 'M' + (c + 4) * cell + ' ' + (r + 4) * cell + 'h' + cell + 'v' + cell + 'h-' + cell + 'z';
    }
  }
  return '<svg class="qr-code" xmlns="http://www.w3.org/2000/svg" width="' + size + '" height="' + size +
    '" viewBox="0 0 ' + size + ' ' + size + '" data-modules="' + n + '" data-cell="' + cell + '">' +
    '<rect width="100%" height="100%" fill="#fff"/><path d="' + path + '" fill="#000"/></svg>';
}

const remoteAccess = { status: {}, devices: [], employeeLink: '' };

// The employee link is the manager link with "/connect" replaced by "/employee".
function employeeLinkOf(adminLink) {
  return adminLink ? String(adminLink).replace('/connect', '/employee') : '';
}

// The phone number for the chat link: its digits, a leading 0 replaced by the country code 20.
function chatPhone(phone) {
  const d = String(phone || '').replace(/\D/g, '');
  return d.charAt(0) === '0' ? '20' + d.slice(1) : d;
}

function remoteCompanyName() {
  const n = String((state.settings && state.settings.company_name) || '').trim();
  return n || uiText('الشركة');
}

function remoteInviteMessage() {
  const link = remoteAccess.employeeLink || (String((window.MIVAK_BUILD && MIVAK_BUILD.hostedClient) || '') + '/app/');
  return uiText('أهلًا 👋') + '\n' + uiText('حمّل تطبيق الحضور الخاص بـ') + ' ' + remoteCompanyName() + ' ' + uiText('من هنا:') +
    '\n' + link + '\n' + uiText('افتح الرابط من الموبايل واختار "إضافة للشاشة الرئيسية"');
}

function remoteHero(st) {
  let head = 'الوصول عن بعد مقفول';
  let line = '<span>شغّله علشان تدخل من الموبايل أو من أي مكان</span>';
  let cls = 'off';
  if (st.online) {
    head = 'متصل ويعمل';
    line = '<span>الإدارة والموظفين يقدروا يدخلوا من الموبايل دلوقتي</span>';
    cls = 'on';
  } else if (st.enabled) {
    head = 'جاري الاتصال…';
    line = '<span>بنحاول نوصل لسيرفر الربط</span>' +
      (st.last_error ? ' — <span class="ra-error">' + esc(errorLabel(st.last_error)) + '</span>' : '');
    cls = 'wait';
  }
  // The relay secret was sealed on another computer: the agent stays stopped, and the
  // page says why and what the two ways out are.
  if (st.secret_unreadable) {
    head = st.enabled ? 'الوصول عن بعد واقف' : head;
    line = '<span class="ra-error">سر الربط بتاع التثبيت ده مش ممكن يتقري هنا.</span> ' +
      '<span>رجّع مفتاح الجهاز اللي اتنقلت منه قاعدة البيانات، أو اقفل الوصول عن بعد وشغّله تاني علشان يتعمل رقم جهاز جديد (الروابط والأكواد اللي اتبعتت قبل كده هتبطل).</span>';
    cls = 'stopped';
  }
  // An active administrator still has the build's published password: the service will not
  // switch remote access on, and the page says what to change and opens the place for it.
  if (st.default_password_in_use) {
    line = '<span class="ra-error" id="raDefaultPw">كلمة سر مدير النظام لسه هي كلمة السر الافتراضية للبرنامج. غيّرها الأول، وبعدين شغّل الوصول عن بعد.</span> ' +
      remoteDefaultPasswordLink(st);
    cls = 'stopped';
  }
  let meta = '';
  if (st.last_broker_ok) meta += '<span>آخر اتصال:</span> ' + uiDate(st.last_broker_ok);
  if (st.installation_id) {
    meta += (meta ? ' · ' : '') + '<span>رقم الجهاز:</span> <b dir="ltr">' + esc(String(st.installation_id).slice(0, 8)) + '</b>';
  }
  const canSwitch = has('settings.manage') || (state.user && state.user.role === 'admin');
  const sw = canSwitch ? '<label class="ra-switch"><input type="checkbox" id="raSwitch"' + (st.enabled ? ' checked' : '') +
    ' onchange="remoteSwitch(this.checked)"><span>الوصول عن بعد</span></label>' : '';
  return '<div class="v62-card ra-hero ra-' + cls + '" id="raHero"><div class="ra-hero-text"><h3 id="raHeading">' +
    esc(head) + '</h3><p id="raLine">' + line + '</p><p class="muted" id="raMeta">' + meta + '</p></div>' + sw + '</div>';
}

// Where the default password is changed: the own account tab when the signed-in
// administrator is one of those who still have it, else the users page.
function remoteDefaultPasswordLink(st) {
  const own = state.user && (st.default_password_users || []).indexOf(state.user.username) >= 0;
  return own
    ? '<button type="button" class="btn" id="raChangePw" onclick="remoteChangePassword(true)">غيّر كلمة السر من «حسابي»</button>'
    : '<button type="button" class="btn" id="raChangePw" onclick="remoteChangePassword(false)">غيّر كلمة السر من «المستخدمين»</button>';
}

function remoteChangePassword(own) {
  if (own) {
    st.tab = 'me';
    go('settings');
  } else {
    go('users');
  }
}

function remoteAppCard(id, title, desc, link) {
  const body = link
    ? '<div class="ra-qr">' + qrSVG(link) + '</div><div class="ra-link"><code dir="ltr">' + esc(link) + '</code></div>' +
      '<div class="ra-actions"><button type="button" class="btn" data-copy="' + esc(link) + '" onclick="remoteCopy(this.dataset.copy)">نسخ</button>' +
      '<button type="button" class="btn" data-open="' + esc(link) + '" onclick="window.open(this.dataset.open, \'_blank\', \'noopener\')">فتح</button></div>'
    : '<div class="ra-empty"><b>شغّل الوصول عن بعد</b><span>علشان يظهر الكود</span></div>';
  return '<div class="v62-card ra-app" id="' + id + '"><h3>' + title + '</h3><p class="muted">' + desc + '</p>' + body + '</div>';
}

function remoteSendCard() {
  const active = (state.employees || []).filter((e) => Number(e.is_active === undefined ? 1 : e.is_active) === 1);
  const options = ['<option value="">كل الموظفين (رسالة جماعية)</option>'].concat(active.map((e) =>
    // An option holds text only: the name is kept apart from the phone by isolate marks.
    '<option value="' + esc(e.id) + '" translate="no">' + esc(empChoiceText(e)) + (e.phone ? ' — \u2068' + esc(e.phone) + '\u2069' : '') + '</option>'));
  return '<div class="v62-card ra-send"><h3>ابعت رابط تطبيق الموظف</h3>' +
    '<select id="raEmployee">' + options.join('') + '</select>' +
    '<div class="ra-actions">' +
    '<button type="button" class="btn" id="raWhatsapp" onclick="remoteSendChat()">واتساب</button>' +
    '<button type="button" class="btn" id="raMail" onclick="remoteSendMail()">إيميل</button>' +
    '<button type="button" class="btn" id="raPersonal" onclick="remotePersonalLink()">رابط تفعيل شخصي</button>' +
    '</div></div>';
}

function remoteSteps() {
  return '<div class="v62-card ra-steps"><h3>إزاي تبدأ</h3><ol>' +
    '<li>شغّل الوصول عن بعد من الزرار فوق</li>' +
    '<li>امسح كود QR بكاميرا الموبايل</li>' +
    '<li>اختار "إضافة للشاشة الرئيسية" علشان يبقى زي التطبيق</li></ol></div>';
}

function remotePhoneIcon(platform) {
  return /ios|iphone/i.test(String(platform || '')) ? '🍏' : '🤖';
}

function remoteDevicesCard(rows) {
  const list = rows.length
    ? rows.map((d) => '<div class="ra-device" data-id="' + esc(d.id) + '"><span class="ra-dev-ic">' + remotePhoneIcon(d.platform) + '</span>' +
        '<div><b>' + uiData(d.name_ar || '') + '</b> <span class="muted" dir="ltr">' + uiData(d.employee_code || '') + '</span>' +
        '<div class="muted">' + (d.device_name ? uiData(d.device_name) : d.platform ? uiData(d.platform) : '<span>موبايل</span>') +
        ' · ' + uiDate(d.last_seen_at || bizFromUTC(d.created_at)) + '</div></div>' +
        '<button type="button" class="btn danger" onclick="remoteDisconnect(' + Number(d.id) + ')">فصل</button></div>').join('')
    : '<p class="muted">لسه مفيش موبايلات متسجلة.</p>';
  return '<div class="v62-card ra-devices"><h3>📱 <span>الأجهزة المتصلة</span> (' + rows.length + ')</h3>' + list + '</div>';
}

async function loadMobileAccess() {
  const root = v62mount('mobile');
  if (!root) return;
  const [st, dev] = await Promise.all([
    api('/api/p2p/status').catch(() => ({})),
    api('/api/mobile/devices').catch(() => ({ rows: [] }))
  ]);
  if (!state.employees || !state.employees.length) {
    try {
      const r = await api('/api/employees/list');
      state.employees = r.rows || r.employees || [];
    } catch (e) { /* the send card lists everyone only */ }
  }
  remoteAccess.status = st || {};
  remoteAccess.devices = (dev && Array.isArray(dev.rows)) ? dev.rows : [];
  const adminLink = remoteAccess.status.remote_url || '';
  remoteAccess.employeeLink = employeeLinkOf(adminLink);
  const hidden = document.getElementById('remoteLink');
  if (hidden) hidden.value = adminLink;
  root.innerHTML = remoteHero(remoteAccess.status) +
    '<div class="ra-apps">' +
    remoteAppCard('raAdminApp', 'تطبيق الإدارة', 'للمديرين: الحضور والتقارير والموافقات من الموبايل', adminLink) +
    remoteAppCard('raEmployeeApp', 'تطبيق الموظف', 'للموظفين: البصمة والطلبات والمرتبات', remoteAccess.employeeLink) +
    '</div>' + remoteSendCard() + remoteSteps() + remoteDevicesCard(remoteAccess.devices);
}

async function remoteSwitch(on) {
  // Switching on from off is what renews an identity whose secret cannot be read here.
  const st = remoteAccess.status || {};
  if (on && st.secret_unreadable &&
      !confirm(uiText('تشغيل الوصول عن بعد دلوقتي هيعمل رقم جهاز جديد، والروابط وأكواد QR وروابط التفعيل اللي اتبعتت قبل كده هتبطل تشتغل. متابعة؟'))) {
    const sw = document.getElementById('raSwitch');
    if (sw) sw.checked = false;
    return;
  }
  try {
    await api(on ? '/api/p2p/enable' : '/api/p2p/disable', 'POST', {});
    toast(on ? 'تم تشغيل P2P' : 'تم إيقاف P2P');
  } catch (e) {
    toast(e.message, true);
  }
  setTimeout(() => loadMobileAccess(), 1500);
}

async function remoteCopy(text) {
  await copyText(text);
  toast('تم النسخ');
}

function remoteChosenEmployee() {
  const id = String((document.getElementById('raEmployee') || {}).value || '');
  return id ? (state.employees || []).find((e) => String(e.id) === id) || null : null;
}

function remoteSendChat() {
  const e = remoteChosenEmployee();
  const phone = e ? chatPhone(e.phone) : '';
  window.open('https://wa.me/' + phone + '?text=' + encodeURIComponent(remoteInviteMessage()), '_blank', 'noopener');
}

function remoteSendMail() {
  const e = remoteChosenEmployee();
  const to = e && e.email ? encodeURIComponent(e.email) : '';
  const subject = uiText('تطبيق الحضور —') + ' ' + remoteCompanyName();
  location.href = 'mailto:' + to + '?subject=' + encodeURIComponent(subject) + '&body=' + encodeURIComponent(remoteInviteMessage());
}

function remotePersonalLink() {
  const e = remoteChosenEmployee();
  if (!e) {
    toast('اختار موظف معين لرابط التفعيل');
    return;
  }
  openEmployeeInvite(e);
}

async function remoteDisconnect(id) {
  if (!confirm(uiText('فصل الموبايل ده؟ الموظف هيحتاج رابط تفعيل جديد.'))) return;
  try {
    await api('/api/mobile/devices', 'POST', { id });
    toast('تم فصل الجهاز');
  } catch (e) {
    toast(e.message, true);
    return;
  }
  loadMobileAccess();
}

window.loadMobileAccess = loadMobileAccess;
