// The updates section of the settings page: the running version, the check for a newer
// one, the download, verification and start of its setup, and then the wait until the
// new version answers or the setup's failure is known.

// A bound on following an update: past it the outcome is said to be unknown.
const UPD_FOLLOW_MS = 10 * 60 * 1000;
const UPD_POLL_MS = 2000;

function updRunningVersion() {
  return (typeof st !== 'undefined' && st.info && st.info.version) || APP_VERSION;
}

function updShow(box, html) {
  const out = box.querySelector('#updResult');
  if (out) out.innerHTML = html;
}

function updDrawSection(box) {
  if (!box) return;
  box.innerHTML = '<p><span>الإصدار الحالي</span>: <b dir="ltr">' + esc(updRunningVersion()) + '</b></p>' +
    '<p class="muted" id="updHint">اضغط فحص التحديثات علشان تعرف لو فيه إصدار أحدث</p>' +
    '<div class="st-actions"><button type="button" class="btn" id="updCheck">🔄 فحص التحديثات</button></div>' +
    '<div id="updResult" aria-live="polite"></div>';
  box.querySelector('#updCheck').addEventListener('click', () => updCheck(box));
  updShowDisabled(box);
}

// A build without an update signing key accepts no update: said before anyone presses check.
async function updShowDisabled(box) {
  const s = await updAsk('/api/updates/status');
  if (s && s.updates_enabled === false && !box.querySelector('#updDisabled')) {
    box.querySelector('.st-actions').insertAdjacentHTML('beforebegin',
      '<p class="v62-error" id="updDisabled">' + esc(errorLabel('updates_disabled')) + '</p>');
    box.querySelector('#updCheck').disabled = true;
    const hint = box.querySelector('#updHint');
    if (hint) hint.hidden = true;
  }
}

// One answer of a route that needs no session, or null while the service does not answer
// (the setup stops it and starts the new version).
async function updAsk(path) {
  try {
    const r = await rawApi(path, 'GET', {});
    return r.ok ? r.j : null;
  } catch (e) {
    return null;
  }
}

// A failed check names its cause when the service gave a known one in its detail (a
// signature that does not verify, a setup address off the download origin, the network's
// kind of failure); the generic words otherwise.
function updCheckFailure(e) {
  const code = String((e && e.answer && e.answer.detail) || '').split(':')[0];
  const known = code && (Object.prototype.hasOwnProperty.call(ERROR_LABELS, code) || errorFamilyLabel(code) !== null);
  return errorLabel(known && e.message === 'update_check_failed' ? code : e && e.message);
}

async function updCheck(box) {
  updShow(box, '<p class="muted">جاري الفحص…</p>');
  let r;
  try {
    r = await apiTimed('/api/updates/check', 'GET', {}, 25000, 'request_timeout');
  } catch (e) {
    updShow(box, '<p class="v62-error">' + esc(updCheckFailure(e)) + '</p>');
    return;
  }
  const u = r.update || {};
  if (u.available) {
    updShow(box, '<div class="upd-new"><h4>🎉 فيه إصدار جديد <b dir="ltr">' + esc(u.version) + '</b></h4>' +
      '<p>' + (u.notes ? esc(u.notes) : '<span>تحسينات وإصلاحات</span>') + '</p>' +
      '<button type="button" class="btn primary" id="updDownload">تنزيل وتثبيت</button></div>');
    box.querySelector('#updDownload').addEventListener('click', () => updDownload(box));
  } else {
    updShow(box, '<p class="upd-latest"><span>✅ انت على آخر إصدار</span> (<b dir="ltr">' +
      esc(r.current_version || updRunningVersion()) + '</b>)</p>');
  }
}

async function updDownload(box) {
  if (!confirm(uiText('سيتم تنزيل Setup الجديد والتحقق من SHA256 ثم تشغيله. متابعة؟'))) return;
  updShow(box, '<p class="muted">جارٍ تنزيل التحديث...</p>');
  try {
    const r = await apiTimed('/api/updates/download', 'POST', {}, 15 * 60 * 1000, 'request_timeout');
    if (!r.launched) {
      updShow(box, '<p>لا يوجد تحديث أحدث</p>');
      return;
    }
    await updFollow(box, String(r.version || ''));
  } catch (e) {
    updShow(box, '<p class="v62-error">' + esc(errorLabel(e.message)) + '</p>');
  }
}

function updVersion(v) {
  return ' <b dir="ltr">' + esc(v) + '</b>';
}

// After the setup was started: the section waits until the service answers with the new
// version, or the setup records why the update did not install, or the bound passes.
async function updFollow(box, version) {
  const until = Date.now() + UPD_FOLLOW_MS;
  let away = false;
  for (;;) {
    const info = await updAsk('/api/system/info');
    if (info && String(info.version) === version) {
      updShow(box, '<p class="upd-done"><span>✅ تم تثبيت التحديث، والخدمة شغالة بالإصدار</span>' + updVersion(version) + '</p>' +
        '<p class="muted">أعد تحميل الصفحة وسجّل دخول تاني.</p>' +
        '<button type="button" class="btn primary" id="updReload">إعادة تحميل الصفحة</button>');
      box.querySelector('#updReload').addEventListener('click', () => location.reload());
      return;
    }
    if (!info) away = true;
    const s = info ? await updAsk('/api/updates/status') : null;
    const u = (s && s.update) || {};
    if (u.state === 'failed') {
      updShow(box, '<p class="v62-error"><span>❌ التحديث ما اتثبتش:</span> <span>' + esc(errorLabel(u.reason)) + '</span></p>' +
        (u.running ? '<p class="upd-running"><span>الإصدار الشغال دلوقتي:</span>' + updVersion(u.running) + '</p>' : '') +
        '<p class="muted">التفاصيل في سجل Setup في مجلد Logs جوه مجلد بيانات البرنامج.</p>');
      return;
    }
    if (Date.now() > until) {
      updShow(box, '<p class="v62-error">ما اتعرفتش نتيجة التحديث: الإصدار الجديد لسه ما ردّش.</p>' +
        '<p class="muted">التفاصيل في سجل Setup في مجلد Logs جوه مجلد بيانات البرنامج.</p>');
      return;
    }
    updShow(box, '<p class="upd-done">تم تنزيل التحديث وتشغيل Setup. أكمل خطوات التثبيت.</p>' +
      '<p class="upd-progress"><span>⏳ جارٍ تثبيت الإصدار</span>' + updVersion(version) + '</p>' +
      '<p class="muted">' + (away ? 'الخدمة بتتقفل وبتشتغل من جديد، ده طبيعي أثناء التثبيت. سيب الصفحة مفتوحة.'
        : 'لو الكمبيوتر طلب كلمة سر المدير، اكتبها. الصفحة هتتابع لحد ما الإصدار الجديد يرد.') + '</p>');
    await new Promise((r) => setTimeout(r, UPD_POLL_MS));
  }
}

window.stDrawUpdateSection = updDrawSection;
