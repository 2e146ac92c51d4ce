// Extras of the employee page: theme, bottom-bar icons, the install banner and the
// sign-in form's helpers.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);

  // Theme: "mivak_dark" = "1" forces dark; absent follows the phone, live.
  const media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  function applyTheme() {
    const forced = localStorage.getItem('mivak_dark') === '1';
    document.documentElement.classList.toggle('dark', forced || (!localStorage.getItem('mivak_dark') && !!(media && media.matches)));
  }
  applyTheme();
  if (media && media.addEventListener) media.addEventListener('change', applyTheme);

  const ICONS = { home: '🏠', smart: '📍', requests: '📝', payroll: '💰', profile: '👤' };
  for (const b of document.querySelectorAll('[data-tab]')) {
    const ico = b.querySelector('.ico');
    if (ico) ico.textContent = ICONS[b.dataset.tab] || ico.textContent;
    if (b.dataset.tab === 'smart') b.lastChild.textContent = 'بصمتي';
  }

  // Install banner: not when installed or dismissed.
  const standalone = (window.matchMedia && window.matchMedia('(display-mode: standalone)').matches) || navigator.standalone;
  let deferred = null;
  window.addEventListener('beforeinstallprompt', (e) => { e.preventDefault(); deferred = e; });
  window.addEventListener('appinstalled', () => { const b = $('installBanner'); if (b) b.remove(); });
  function banner(ios) {
    if (standalone || localStorage.getItem('mivak_install_dismiss') === '1' || $('installBanner')) return;
    const d = document.createElement('div');
    d.id = 'installBanner';
    d.className = 'install-banner';
    const text = document.createElement('span');
    text.textContent = ios ? 'لتثبيت التطبيق: اضغط زر المشاركة ثم "إضافة إلى الشاشة الرئيسية"' : 'ثبّت بوابة الموظف على موبايلك';
    d.appendChild(text);
    if (!ios) {
      const install = document.createElement('button');
      install.className = 'btn primary';
      install.textContent = 'تثبيت';
      install.addEventListener('click', async () => {
        if (deferred) { deferred.prompt(); deferred = null; } else alert(window.MIVAK_I18N ? MIVAK_I18N.tr('من قائمة المتصفح اختر "تثبيت التطبيق"') : 'من قائمة المتصفح اختر "تثبيت التطبيق"');
      });
      d.appendChild(install);
    }
    const close = document.createElement('button');
    close.className = 'btn';
    close.textContent = '✕';
    close.addEventListener('click', () => { localStorage.setItem('mivak_install_dismiss', '1'); d.remove(); });
    d.appendChild(close);
    document.body.appendChild(d);
  }
  const ios = /iphone|ipad|ipod/i.test(navigator.userAgent || '');
  setTimeout(() => banner(ios), ios ? 1500 : 4000);

  // Sign-in helpers: show/hide, Caps Lock, remembered name, errors inside the form.
  const pass = $('empPass'), user = $('empUser'), form = $('loginForm');
  for (const input of document.querySelectorAll('input[type=password]')) {
    const eye = document.createElement('button');
    eye.type = 'button';
    eye.className = 'eye';
    eye.textContent = '👁';
    eye.title = 'إظهار كلمة المرور';
    eye.addEventListener('click', () => { input.type = input.type === 'password' ? 'text' : 'password'; });
    input.insertAdjacentElement('afterend', eye);
  }
  const caps = document.createElement('div');
  caps.id = 'empCaps';
  caps.className = 'muted';
  caps.hidden = true;
  caps.textContent = 'زر Caps Lock مفعل';
  pass.insertAdjacentElement('afterend', caps);
  pass.addEventListener('keyup', (e) => { caps.hidden = !(e.getModifierState && e.getModifierState('CapsLock')); });
  const remember = document.createElement('label');
  remember.className = 'remember';
  remember.innerHTML = '<input type="checkbox" id="empRemember"> <span>تذكر اسم المستخدم</span>';
  $('empLoginBtn').insertAdjacentElement('beforebegin', remember);
  const last = localStorage.getItem('mivak_emp_last_user');
  if (last) { user.value = last; $('empRemember').checked = true; }
  form.addEventListener('submit', () => {
    if ($('empRemember').checked) localStorage.setItem('mivak_emp_last_user', user.value.trim());
    else localStorage.removeItem('mivak_emp_last_user');
  }, true);
  document.addEventListener('mivak:toast', (ev) => {
    const { text, kind } = ev.detail || {};
    if (kind !== 'error' || form.hidden || $('authScreen').hidden) return;
    const err = $('loginError');
    const bare = /^[a-z0-9_]+$/.test(text);
    err.textContent = !bare ? text : (/credential|password|user/.test(text) ? 'اسم المستخدم أو كلمة المرور غير صحيحة' : 'تعذر تسجيل الدخول دلوقتي. جرب تاني بعد شوية.');
    err.hidden = false;
  });
  user.addEventListener('input', () => { $('loginError').hidden = true; });
  document.addEventListener('mivak:portal', () => {
    const ok = document.createElement('div');
    ok.className = 'check-flash';
    ok.textContent = '✓';
    document.body.appendChild(ok);
    setTimeout(() => ok.remove(), 700);
  });
})();
