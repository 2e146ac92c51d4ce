// The updates section of the settings page: the running version, the check for a newer
// one and the download, verification and start of its setup.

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
    '<p class="muted">اضغط فحص التحديثات علشان تعرف لو فيه إصدار أحدث</p>' +
    '<div class="st-actions"><button type="button" class="btn" id="updCheck">🔄 فحص التحديثات</button></div>' +
    '<div id="updResult" aria-live="polite"></div>';
  box.querySelector('#updCheck').addEventListener('click', () => updCheck(box));
}

async function updCheck(box) {
  updShow(box, '<p class="muted">جاري الفحص…</p>');
  let r;
  try {
    r = await apiTimed('/api/updates/check', 'GET', {}, 25000, 'request_timeout');
  } catch (e) {
    updShow(box, '<p class="v62-error">' + esc(errorLabel(e.message)) + '</p>');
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
    updShow(box, r.launched
      ? '<p class="upd-done">تم تنزيل التحديث وتشغيل Setup. أكمل خطوات التثبيت.</p>'
      : '<p>لا يوجد تحديث أحدث</p>');
  } catch (e) {
    updShow(box, '<p class="v62-error">' + esc(errorLabel(e.message)) + '</p>');
  }
}

window.stDrawUpdateSection = updDrawSection;
