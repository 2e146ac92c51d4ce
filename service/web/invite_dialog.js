// The employee invitation dialog of the admin client: creates a portal invitation and
// hands its activation link on (share sheet, copy, QR, chat).
const inviteState = { link: '', message: '' };

// An RFC 3339 stamp as the browser's local date and time (YYYY-MM-DD hh:mm); a text that
// is no time stays as it is.
function inviteLocalTime(stamp) {
  const d = new Date(String(stamp || ''));
  if (isNaN(d.getTime())) return String(stamp || '');
  return bizFromDate(d).slice(0, 16);
}

// Takes the employee's id, or its row of the employees table.
async function openEmployeeInvite(employee) {
  const employeeID = employee && typeof employee === 'object' ? employee.id : employee;
  let r;
  try {
    r = await api('/api/employee/invite/create', 'POST', { employee_id: employeeID });
  } catch (e) {
    return toast(errorLabel(e.message), true);
  }
  inviteState.link = r.activation_link || '';
  inviteState.message = r.whatsapp_message || '';
  showModal('تفعيل حساب الموظف', '<div class="invite">' +
    '<p><b>' + uiData(r.employee_name) + '</b> — <span>اسم الدخول:</span> <b id="inviteUser">' + uiData(r.username) + '</b></p>' +
    '<input id="inviteLink" readonly dir="ltr" value="' + esc(inviteState.link) + '">' +
    '<p class="muted"><span>الرابط يعمل مرة واحدة حتى</span> <bdi dir="ltr" id="inviteExpiry">' + esc(inviteLocalTime(r.expires_at)) +
    '</bdi> — <span>الموظف يختار كلمة المرور أول مرة يفتحه</span></p>' +
    '<div class="row"><button class="btn primary" onclick="inviteShare()">مشاركة</button>' +
    '<button class="btn" onclick="inviteCopy()">نسخ الرابط</button><button class="btn" onclick="inviteQR()">QR</button>' +
    '<button class="btn" onclick="inviteChat()">WhatsApp</button></div></div>');
}

async function inviteCopy() {
  try { await navigator.clipboard.writeText(inviteState.link); toast('تم نسخ الرابط'); } catch (e) { toast('تعذر النسخ', true); }
}

async function inviteShare() {
  if (navigator.share) {
    try {
      await navigator.share({ title: 'MIVAK Employee Activation', text: inviteState.message || 'رابط تفعيل حساب الموظف على MIVAK', url: inviteState.link });
      return;
    } catch (e) {
      if (e && e.name === 'AbortError') return;
    }
  }
  inviteCopy();
}

function inviteQR() {
  let svg = '';
  try {
    const qr = qrcode(0, 'M');
    qr.addData(inviteState.link, 'Byte');
    qr.make();
    svg = qr.createSvgTag(4, 8);
  } catch (e) {
    return toast('تعذر إنشاء QR', true);
  }
  showModal('QR', '<div class="invite-qr">' + svg + '<p class="mono">' + esc(inviteState.link) + '</p>' +
    '<button class="btn" onclick="inviteCopy()">نسخ الرابط</button></div>');
}

function inviteChat() {
  window.open('https://wa.me/?text=' + encodeURIComponent(inviteState.message), '_blank', 'noopener');
}

window.openEmployeeInvite = openEmployeeInvite;
