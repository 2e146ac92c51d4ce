// The terminal actions of the employee form's "البصمة والكارت" tab: read the employee's
// fingers, card and privilege from a terminal, enrol the finger clicked in the drawing of
// two hands, capture a card presented at the terminal, and remove the card from the
// terminal.
//
// The form (employees.js) draws the tab's fields: the terminal selector, the privilege
// selector, the hands with the finger count, the card field, and the terminal user id and
// English name on its first tab. This file adds the buttons, the connection badge and the
// status line into the places the form leaves for them, and works on the form's fields:
//   empBioMount(tab, employee, { readOnly })  once per opening of the form; sends nothing
//   empBioTabOpened()                         whenever the tab is shown (the first read)
// The save sends the fields as they stand.

// The server waits 20 s for a card and gives up 20 s after that; the browser waits 5 s
// longer, so a late success is never shown as a time-out.
const BIO_CAPTURE_SECONDS = 20;
const BIO_CAPTURE_LIMIT = (BIO_CAPTURE_SECONDS + 20 + 5) * 1000;
const BIO_ENROLL_LIMIT = 80000;

// employeeID: the form's employee (0 before the first save); readDone: whether this opening
// of the form has had its one automatic read.
const bio = { employeeID: 0, readDone: false };

function bioEl(id) { return document.getElementById(id); }
function bioDevice() { return bioEl('ef_device') ? bioEl('ef_device').value : ''; }
function bioUser() { return bioEl('ef_biometric_user_id') ? bioEl('ef_biometric_user_id').value.trim() : ''; }
function bioFingerButtons() { return document.querySelectorAll('#efFingers .rec-finger'); }

function empBioMount(tab, emp, opts) {
  const e = emp || {};
  bio.employeeID = Number(e.id) || 0;
  bio.readDone = false;
  if (!tab) return;
  const dis = opts && opts.readOnly ? ' disabled' : '';
  const cardBox = tab.querySelector('#empCardActions');
  if (cardBox) {
    cardBox.innerHTML =
      '<button type="button" class="btn small" id="bioCaptureBtn" onclick="captureNewCard(bio.employeeID)"' + dis + '>التقاط كارت</button>' +
      '<button type="button" class="btn small danger" id="bioClearBtn" onclick="clearEmployeeCard(bio.employeeID)"' + dis + '>مسح الكارت</button>';
  }
  const actions = tab.querySelector('#empTerminalActions');
  if (actions) {
    actions.innerHTML =
      '<div class="rec-inline"><button type="button" class="btn" id="bioReadBtn" onclick="readEmployeeBiometrics(bio.employeeID)"' + dis + '>قراءة الحالة من الجهاز</button>' +
      '<span class="v62-status" id="bioBadge" hidden></span></div>' +
      '<p class="v62-note" id="bioStatus" hidden></p>';
  }
  // A read-only form offers no enrolment; elsewhere the server still refuses one without
  // the right to manage employees.
  bioFingerButtons().forEach((b) => {
    b.disabled = !!dis;
    b.onclick = () => enrollFinger(Number(b.dataset.finger));
  });
}

// The first showing of the tab with a saved employee and a chosen terminal reads once, 50 ms
// later; a showing without a terminal does not use up that read. The read asks the terminal,
// which only a user who may manage employees may do.
function empBioTabOpened() {
  if (bio.readDone || !bio.employeeID || !bioDevice() || !has('employees.manage')) return;
  bio.readDone = true;
  setTimeout(() => readEmployeeBiometrics(bio.employeeID, true), 50);
}

// Marks exactly the listed fingers enrolled and sets the count the save sends.
function updateFingerHands(list) {
  const set = new Set((list || []).map(Number).filter((f) => Number.isInteger(f) && f >= 0 && f <= 9));
  bioFingerButtons().forEach((b) => {
    b.classList.toggle('on', set.has(Number(b.dataset.finger)));
    b.classList.remove('enrolling');
  });
  if (bioEl('ef_fingerprint_count')) bioEl('ef_fingerprint_count').value = String(set.size);
  if (bioEl('efFingerCount')) bioEl('efFingerCount').textContent = String(set.size);
}

function bioCount() { return Number(bioEl('ef_fingerprint_count') ? bioEl('ef_fingerprint_count').value : 0) || 0; }
// The badge and the status line show only once an action has something to say.
function bioSay(id, text) {
  const el = bioEl(id);
  if (!el) return;
  el.textContent = text;
  el.hidden = !text;
}
function bioBadge(text) { bioSay('bioBadge', text); }
function bioStatus(text) { bioSay('bioStatus', text); }

// The terminal and the user id every action needs; a toast (unless silent) when missing.
function bioTarget(silent, single) {
  const device = bioDevice();
  const user = bioUser();
  if (device && user) return { device_id: device, device_user_id: user };
  if (!silent) {
    if (single) toast('اختر الجهاز واكتب رقم الموظف على الجهاز أولًا', true);
    else toast(device ? 'اكتب رقم الموظف على جهاز البصمة أولًا' : 'اختر جهاز البصمة أولًا', true);
  }
  return null;
}

async function readEmployeeBiometrics(employeeID, silent) {
  const t = bioTarget(silent);
  if (!t) return;
  bioBadge('جارٍ الاتصال...');
  bioStatus('جارٍ قراءة البصمات والكارت من الجهاز...');
  if (silent) busy.quiet++;
  try {
    const j = await api('/api/employees/biometric-status', 'POST', { employee_id: Number(employeeID) || 0, ...t });
    if (!j.found) {
      bioBadge('الموظف غير موجود على الجهاز');
      bioStatus('تم الوصول للجهاز لكن مفيش عليه مستخدم بالرقم ده. هيتعمل أو يتصلح على الجهاز مع أول حفظ ورفع أو تسجيل بصمة.');
      return;
    }
    if (j.device_user_id && bioEl('ef_biometric_user_id')) bioEl('ef_biometric_user_id').value = j.device_user_id;
    if (j.card_found === true && bioEl('ef_card_number')) bioEl('ef_card_number').value = j.card_no || '';
    if (bioEl('ef_device_privilege')) bioEl('ef_device_privilege').value = Number(j.privilege) === 3 ? '3' : '0';
    if (Array.isArray(j.finger_indices) && j.finger_indices.length) updateFingerHands(j.finger_indices);
    bioBadge(uiText('متصل') + ' ' + (j.transport || ''));
    // The terminal's name is data; the rest is built from translated pieces.
    const status = bioEl('bioStatus');
    if (status) {
      status.textContent = uiJoin('البصمات:', ' ', bioCount(), ' / 10 • ', 'الكارت:', ' ', j.card_found && j.card_no ? [j.card_no] : 'غير مسجل',
        ' • ', Number(j.privilege) === 3 ? ['Administrator'] : 'مستخدم عادي');
      if (j.device) status.prepend(uiDataNode(j.device), ' • ');
    }
    if (!silent) toast('تم تحديث البصمات والكارت وصلاحية الجهاز');
  } catch (e) {
    bioBadge(devConnectionFailed(e.message) ? 'فشل الاتصال' : 'خطأ');
    bioStatus(errorLabel(e.message));
    if (!silent) toast(e.message, true);
  } finally {
    if (silent) busy.quiet--;
  }
}

async function enrollFinger(finger) {
  const t = bioTarget(false);
  if (!t) return;
  const btn = document.querySelector('#efFingers .rec-finger[data-finger="' + finger + '"]');
  if (btn) btn.classList.add('enrolling');
  bioStatus('حط نفس الصباع على حساس الجهاز 3 مرات.');
  try {
    const nameEn = document.querySelector('#empForm [name="name_en"], #empNameEn');
    const priv = bioEl('ef_device_privilege');
    const j = await apiTimed('/api/employees/enroll-finger', 'POST', {
      employee_id: bio.employeeID, ...t, finger_index: finger, name: nameEn ? nameEn.value : '',
      device_privilege: (priv && priv.value) || 0
    }, BIO_ENROLL_LIMIT, 'FINGER_ENROLL_TIMEOUT');
    updateFingerHands(j.finger_indices || []);
    const done = uiText('تم تسجيل بصمة') + ' ' + uiText(FINGER_NAMES[finger] || '') + ' • ' + bioCount() + ' / 10';
    bioStatus(done);
    toast(done);
  } catch (e) {
    if (btn) btn.classList.remove('enrolling');
    bioStatus(errorLabel(e.message));
    toast(e.message, true);
  }
}

async function captureNewCard(employeeID) {
  const t = bioTarget(false);
  if (!t) return;
  const btn = bioEl('bioCaptureBtn');
  if (btn) btn.classList.add('reading');
  bioStatus('قرّب الكارت من الجهاز دلوقتي (خلال 20 ثانية).');
  bioBadge('بانتظار الكارت...');
  try {
    const j = await apiTimed('/api/employees/capture-card', 'POST', {
      employee_id: Number(employeeID) || 0, ...t, timeout_seconds: BIO_CAPTURE_SECONDS
    }, BIO_CAPTURE_LIMIT, 'card_capture_timeout');
    if (j.ok === true && j.card_no) {
      bioEl('ef_card_number').value = j.card_no;
      bioBadge('تم التقاط الكارت');
      bioStatus(uiText('الكارت:') + ' ' + j.card_no);
      toast('تمت قراءة الكارت تلقائيًا');
    } else {
      bioBadge('لم يتم التقاط كارت');
      bioStatus('لم يتم التقاط كارت خلال 20 ثانية.');
      toast('لم يتم التقاط الكارت. أعد المحاولة.', true);
    }
  } catch (e) {
    bioBadge('فشل الالتقاط');
    bioStatus(errorLabel(e.message));
    toast(e.message, true);
  } finally {
    if (btn) btn.classList.remove('reading');
  }
}

async function clearEmployeeCard(employeeID) {
  const t = bioTarget(false, true);
  if (!t) return;
  const card = bioEl('ef_card_number');
  if (!card || !card.value.trim()) { toast('لا يوجد كارت مسجل لهذا الموظف', true); return; }
  if (!confirm(uiText('مسح الكارت من الموظف على جهاز البصمة نفسه؟ لن يتم حذف بصماته.'))) return;
  try {
    const j = await api('/api/employees/clear-card', 'POST', { employee_id: Number(employeeID) || 0, ...t });
    if (j.cleared !== true) throw new Error('clear_card_failed');
    card.value = '';
    toast('تم مسح الكارت من الجهاز وبيانات الموظف');
  } catch (e) {
    toast(e.message, true);
  }
}
