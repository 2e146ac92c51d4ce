// The "البصمة والكارت" tab of the employee form: read the employee's fingers, card and
// privilege from a terminal, enrol a finger from the drawing of two hands, capture a card
// presented at the terminal, and remove the card from the terminal.
//
// The tab draws its own fields into a container the form gives it:
//   empBioMount(container, employee, { readOnly })  draws the tab for one opening of the form
//   empBioTabOpened()                               call whenever the tab is shown (first read)
//   empBioValues()                                  the fields the form's save sends
// Opening the form contacts no terminal; the first showing of the tab with a saved employee
// and a chosen terminal reads once, 50 ms later.

const BIO_FINGERS = [
  [0, 'الخنصر'], [1, 'البنصر'], [2, 'الوسطى'], [3, 'السبابة'], [4, 'الإبهام'],
  [5, 'الإبهام'], [6, 'السبابة'], [7, 'الوسطى'], [8, 'البنصر'], [9, 'الخنصر']
];
// The server waits 20 s for a card and gives up 20 s after that; the browser waits 5 s
// longer, so a late success is never shown as a time-out.
const BIO_CAPTURE_SECONDS = 20;
const BIO_CAPTURE_LIMIT = (BIO_CAPTURE_SECONDS + 20 + 5) * 1000;
const BIO_ENROLL_LIMIT = 80000;

const bio = { employeeID: 0, readDone: false, fingers: [], readOnly: false };

function bioEl(id) { return document.getElementById(id); }

function bioDefaultDevice(emp) {
  const list = state.devices || [];
  if (!emp || !Number(emp.id) || !String(emp.biometric_user_id || '').trim() || !list.length) return '';
  const same = list.find((d) => d.branch === emp.branch);
  return String((same || list[0]).id);
}

function empBioMount(container, emp, opts) {
  const e = emp || {};
  bio.employeeID = Number(e.id) || 0;
  bio.readDone = false;
  bio.readOnly = !!(opts && opts.readOnly);
  const chosen = bioDefaultDevice(e);
  const devices = (state.devices || []).map((d) => '<option value="' + esc(d.id) + '"' + (String(d.id) === chosen ? ' selected' : '') + '>' +
    esc(d.name) + ' — ' + esc(d.ip) + '</option>').join('');
  const finger = ([idx, name]) => '<button type="button" class="bio-finger" id="bioFinger' + idx + '" data-finger="' + idx +
    '" onclick="enrollFinger(' + idx + ')" title="' + esc(name) + '"><span>' + esc(name) + '</span></button>';
  const dis = bio.readOnly ? ' disabled' : '';
  container.innerHTML =
    '<div class="form-grid bio-tab">' +
    '<label><span>' + esc('جهاز البصمة') + '</span><select id="bioDevice"><option value="">' + esc('اختر الجهاز') + '</option>' + devices + '</select></label>' +
    '<label><span>' + esc('رقم الموظف على جهاز البصمة') + '</span><input id="bioUserID" dir="ltr" value="' + esc(e.biometric_user_id || '') + '"></label>' +
    '<label><span>' + esc('صلاحية الموظف على الجهاز') + '</span><select id="bioPrivilege"><option value="0">' + esc('مستخدم عادي') +
      '</option><option value="3"' + (Number(e.device_privilege) === 3 ? ' selected' : '') + '>Administrator</option></select></label>' +
    '<label><span>' + esc('رقم الكارت / RFID') + '</span><span class="row"><input id="bioCard" dir="ltr" value="' + esc(e.card_number || '') + '">' +
      '<button type="button" class="btn" id="bioCaptureBtn" onclick="captureNewCard(bio.employeeID)"' + dis + '>' + esc('التقاط كارت') + '</button>' +
      '<button type="button" class="btn danger" id="bioClearBtn" onclick="clearEmployeeCard(bio.employeeID)"' + dis + '>' + esc('مسح الكارت') + '</button></span></label>' +
    '</div>' +
    '<div class="bio-hands"><div class="bio-hand" id="bioLeft"><b>' + esc('اليد الشمال') + '</b>' + BIO_FINGERS.slice(0, 5).map(finger).join('') + '</div>' +
    '<div class="bio-hand" id="bioRight"><b>' + esc('اليد اليمين') + '</b>' + BIO_FINGERS.slice(5).map(finger).join('') + '</div></div>' +
    '<input type="hidden" id="bioFingerCount" value="0"><p><b id="bioCountText">0 / 10</b> <span>' + esc('بصمة مسجلة') + '</span></p>' +
    '<div class="row"><button type="button" class="btn" id="bioReadBtn" onclick="readEmployeeBiometrics(bio.employeeID)"' + dis + '>' +
      esc('قراءة الحالة من الجهاز') + '</button><span class="v62-status" id="bioBadge"></span></div>' +
    '<p class="v62-note" id="bioStatus"></p>';
  updateFingerHands(e.finger_indices || []);
  if (!bio.fingers.length && Number(e.fingerprint_count) > 0) {
    bioEl('bioFingerCount').value = String(Number(e.fingerprint_count));
    bioEl('bioCountText').textContent = Number(e.fingerprint_count) + ' / 10';
  }
}

function empBioTabOpened() {
  if (bio.readDone || !bio.employeeID || !bioEl('bioDevice') || !bioEl('bioDevice').value) return;
  bio.readDone = true;
  setTimeout(() => readEmployeeBiometrics(bio.employeeID, true), 50);
}

function empBioValues() {
  return {
    card_number: bioEl('bioCard') ? bioEl('bioCard').value.trim() : '',
    fingerprint_count: bioEl('bioFingerCount') ? Number(bioEl('bioFingerCount').value) || 0 : 0,
    device_privilege: bioEl('bioPrivilege') ? Number(bioEl('bioPrivilege').value) || 0 : 0,
    biometric_user_id: bioEl('bioUserID') ? bioEl('bioUserID').value.trim() : ''
  };
}

function updateFingerHands(list) {
  const set = new Set((list || []).map(Number).filter((f) => f >= 0 && f <= 9));
  bio.fingers = [...set].sort((a, b) => a - b);
  for (const [idx] of BIO_FINGERS) {
    const b = bioEl('bioFinger' + idx);
    if (!b) continue;
    b.classList.toggle('enrolled', set.has(idx));
    b.classList.remove('enrolling');
  }
  if (bioEl('bioFingerCount')) bioEl('bioFingerCount').value = String(set.size);
  if (bioEl('bioCountText')) bioEl('bioCountText').textContent = set.size + ' / 10';
}

function bioBadge(text) { if (bioEl('bioBadge')) bioEl('bioBadge').textContent = text; }
function bioStatus(text) { if (bioEl('bioStatus')) bioEl('bioStatus').textContent = text; }

// The terminal and the user id every action needs; a toast (unless silent) when missing.
function bioTarget(silent, single) {
  const device = bioEl('bioDevice') ? bioEl('bioDevice').value : '';
  const user = bioEl('bioUserID') ? bioEl('bioUserID').value.trim() : '';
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
    if (j.device_user_id) bioEl('bioUserID').value = j.device_user_id;
    if (j.card_found === true) bioEl('bioCard').value = j.card_no || '';
    bioEl('bioPrivilege').value = Number(j.privilege) === 3 ? '3' : '0';
    if (Array.isArray(j.finger_indices) && j.finger_indices.length) updateFingerHands(j.finger_indices);
    bioBadge('متصل ' + (j.transport || ''));
    bioStatus((j.device || '') + ' • ' + 'البصمات:' + ' ' + (Number(bioEl('bioFingerCount').value) || 0) + ' / 10 • ' + 'الكارت:' + ' ' +
      (j.card_found ? j.card_no : 'غير مسجل') + ' • ' + (Number(j.privilege) === 3 ? 'Administrator' : 'مستخدم عادي'));
    if (!silent) toast('تم تحديث البصمات والكارت وصلاحية الجهاز');
  } catch (e) {
    bioBadge('فشل الاتصال');
    bioStatus(errorLabel(e.message));
    if (!silent) toast(errorLabel(e.message), true);
  } finally {
    if (silent) busy.quiet--;
  }
}

async function enrollFinger(finger) {
  const t = bioTarget(false);
  if (!t) return;
  const btn = bioEl('bioFinger' + finger);
  if (btn) btn.classList.add('enrolling');
  bioStatus('حط نفس الصباع على حساس الجهاز 3 مرات.');
  const name = (BIO_FINGERS.find((f) => f[0] === finger) || [0, ''])[1];
  try {
    const nameEn = document.querySelector('#empForm [name="name_en"], #empNameEn');
    const j = await apiTimed('/api/employees/enroll-finger', 'POST', {
      employee_id: bio.employeeID, ...t, finger_index: finger, name: nameEn ? nameEn.value : '',
      device_privilege: bioEl('bioPrivilege').value || 0
    }, BIO_ENROLL_LIMIT, 'FINGER_ENROLL_TIMEOUT');
    updateFingerHands(j.finger_indices || []);
    const total = (Number(bioEl('bioFingerCount').value) || 0) + ' / 10';
    bioStatus('تم تسجيل بصمة' + ' ' + name + ' • ' + total);
    toast('تم تسجيل بصمة' + ' ' + name + ' • ' + total);
  } catch (e) {
    if (btn) btn.classList.remove('enrolling');
    bioStatus(errorLabel(e.message));
    toast(errorLabel(e.message), true);
  }
}

async function captureNewCard(employeeID) {
  const t = bioTarget(false);
  if (!t) return;
  const btn = bioEl('bioCaptureBtn');
  btn.classList.add('reading');
  bioStatus('قرّب الكارت من الجهاز دلوقتي (خلال 20 ثانية).');
  bioBadge('بانتظار الكارت...');
  try {
    const j = await apiTimed('/api/employees/capture-card', 'POST', {
      employee_id: Number(employeeID) || 0, ...t, timeout_seconds: BIO_CAPTURE_SECONDS
    }, BIO_CAPTURE_LIMIT, 'card_capture_timeout');
    if (j.ok === true && j.card_no) {
      bioEl('bioCard').value = j.card_no;
      bioBadge('تم التقاط الكارت');
      bioStatus('الكارت:' + ' ' + j.card_no);
      toast('تمت قراءة الكارت تلقائيًا');
    } else {
      bioBadge('لم يتم التقاط كارت');
      bioStatus('لم يتم التقاط كارت خلال 20 ثانية.');
      toast('لم يتم التقاط الكارت. أعد المحاولة.', true);
    }
  } catch (e) {
    bioBadge('فشل الالتقاط');
    bioStatus(errorLabel(e.message));
    toast(errorLabel(e.message), true);
  } finally {
    btn.classList.remove('reading');
  }
}

async function clearEmployeeCard(employeeID) {
  const t = bioTarget(false, true);
  if (!t) return;
  if (!bioEl('bioCard').value.trim()) { toast('لا يوجد كارت مسجل لهذا الموظف'); return; }
  if (!confirm('مسح الكارت من الموظف على جهاز البصمة نفسه؟ لن يتم حذف بصماته.')) return;
  try {
    const j = await api('/api/employees/clear-card', 'POST', { employee_id: Number(employeeID) || 0, ...t });
    if (j.cleared !== true) throw new Error('clear_card_failed');
    bioEl('bioCard').value = '';
    toast('تم مسح الكارت من الجهاز وبيانات الموظف');
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}
