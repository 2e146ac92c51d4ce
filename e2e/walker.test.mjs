// One walk over every screen, tab and dialog of the admin client and the employee page, in
// the four languages at 1366x768, with a company seeded once in every state the screens
// draw. Each screen fails the walk on: Arabic script outside data on an English, German or
// French page; a raw key or a broken value in visible text; a data value that reads
// differently from its Arabic page; a control out of reach of a 1,366-pixel-wide window;
// a character that no installed font can draw; a toast over a dialog's buttons; a script
// or console error. MIVAK_E2E_SHOTS names a folder for a screenshot of each screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { ADMIN, startService, startSim, call, launchBrowser, newPage, login } from './harness.mjs';

// MIVAK_WALK_LANGS (e.g. "de,fr") and MIVAK_WALK_ONLY (a pattern of screen names) narrow
// the walk while a screen is being worked on.
const LANGS = (process.env.MIVAK_WALK_LANGS || 'ar,en,de,fr').split(',');
const ONLY = new RegExp(process.env.MIVAK_WALK_ONLY || '');
const VIEWPORT = { width: 1366, height: 768 };
const shots = process.env.MIVAK_E2E_SHOTS || '';
const pad = (n) => String(n).padStart(2, '0');
const dayText = (d) => d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate());
const daysAgo = (k) => dayText(new Date(Date.now() - k * 86400000));
const today = daysAgo(0);

// The seeded company. Its Arabic data includes words that are also interface texts of the
// dictionary (a department, a job title, a one-letter initial), which must never be
// translated.
const BRANCHES = ['الفرع الرئيسي', 'فرع إسكندرية'];
const DEPARTMENTS = ['الموارد البشرية', 'المبيعات', 'الإدارة 9-5'];
const JOBS = ['محاسب', 'مندوب مبيعات', 'مدير فرع'];
const NAMES = ['سارة أحمد', 'عمر خالد', 'منى حسن', 'يوسف علي', 'ليلى محمود', 'كريم سمير', 'نور الدين', 'هبة عادل',
  'محمد فتحي', 'رانيا سعيد', 'طارق نبيل', 'دينا مصطفى', 'أحمد رضا', 'Laura Becker', 'سامي'];

// The Arabic data values of the seed, looked for on every screen.
const SEEDED = [...BRANCHES, ...DEPARTMENTS, ...JOBS, ...NAMES.filter((n) => /[\u0621-\u064A]/.test(n)), 'بوابة المصنع', 'مقر القاهرة',
  'الصباحية', 'عيد العمال', 'س'];

/* ---- Namesakes: two employees of one name are told apart by code wherever one is chosen ---- */
const NAMESAKES = [['E902', 'محمد منصور'], ['E932', 'محمد منصور']];
// The employee pickers of the walk's screens, and the cards that stand for an employee.
const PICKERS = {
  'manual punch': '#mpEmployee option', 'report late': '#repEmp option', bonus: '#adjEmp option', 'pay item': '#itEmp option',
  'request on behalf': '#rbEmp option', 'remote access': '#raEmployee option', salaries: '#bulkList label',
  'HR inbox': '.inbox-item.req b, .inbox-item.task[data-kind="holiday_work"] b, .inbox-item.task[data-kind="face_enroll"] b', requests: '.rb-card .rb-head b'
};
async function seedNamesakes(ok) {
  const out = [];
  for (const [code, name] of NAMESAKES) {
    const r = await ok('/api/employees/save', { employee_code: code, name_ar: name, is_active: '1', department: DEPARTMENTS[0], branch: BRANCHES[0], base_salary: '6000' });
    out.push({ id: r.id, code, name });
  }
  // One of them asks for leave, so the board and the inbox show a card for a namesake.
  await ok('/api/requests/create', { employee_id: String(out[1].id), request_type: 'leave', from_date: today, to_date: today, days: '1' });
  return out;
}
// The faults of a screen with pickers: an employee's entry without the code beside the
// name, and the namesakes not both offered where a picker lists every active employee.
async function pickerFaults(page, name, employees) {
  const sel = PICKERS[name];
  if (!sel) return [];
  const entries = await page.$$eval(sel, (els) => els.map((el) => ({ value: el.value === undefined ? '' : String(el.value), text: el.textContent.replace(/\s+/g, ' ').trim() })));
  const byID = new Map(employees.map((e) => [String(e.id), e]));
  const faults = [];
  let namesakes = 0;
  for (const x of entries) {
    // An option is the employee of its value; a card, any employee whose name it shows.
    const whose = x.value ? [byID.get(x.value)].filter(Boolean) : employees.filter((y) => x.text.includes(y.name));
    if (!whose.length) continue;
    if (!whose.some((e) => x.text.includes(e.code))) faults.push(`${name}: the entry "${x.text.slice(0, 50)}" has no code beside the name`);
    if (whose.some((e) => NAMESAKES.some(([c]) => c === e.code))) namesakes++;
  }
  if (!entries.length) faults.push(`${name}: no employee entry found (${sel})`);
  if (/option/.test(sel) && namesakes < NAMESAKES.length) faults.push(`${name}: the namesakes are not both offered`);
  return faults;
}
/* ---- end of namesakes ---- */

async function seed(service) {
  const admin = (await call(service, '/api/auth/login', { username: ADMIN.user, password: ADMIN.pass })).j.token;
  const ok = async (p, form, token = admin) => {
    const r = await call(service, p, form, token);
    assert.equal(r.status, 200, p + ' ' + JSON.stringify(r.j));
    return r.j;
  };
  for (const name of DEPARTMENTS) await ok('/api/departments/save', { id: '0', name });
  const emps = [];
  for (let i = 0; i < NAMES.length; i++) {
    const code = 'E' + (101 + i);
    const r = await ok('/api/employees/save', {
      employee_code: code, name_ar: NAMES[i], biometric_user_id: String(101 + i), is_active: i === 14 ? '0' : '1',
      department: DEPARTMENTS[i % 3], branch: BRANCHES[i % 2], job_title: JOBS[i % 3], phone: '0100000' + (1000 + i),
      base_salary: String(5000 + i * 250), hire_date: '2024-01-' + pad(1 + i)
    });
    emps.push({ id: r.id, code, bio: String(101 + i), name: NAMES[i] });
  }
  await ok('/api/shifts/save', { id: '0', name: 'الصباحية', start_time: '09:00', end_time: '17:00', grace_minutes: '10',
    break_minutes: '30', overtime_after_minutes: '30', work_days: '0,1,2,3,4', is_active: '1' });
  await ok('/api/shifts/save', { id: '0', name: 'Night', start_time: '21:00', end_time: '05:00', grace_minutes: '0',
    break_minutes: '0', overtime_after_minutes: '60', work_days: '0,1,2,3,4,5,6', is_active: '1' });
  const shifts = (await ok('/api/shifts/list', null)).rows || [];
  await ok('/api/shifts/assign', { shift_id: String(shifts[0].id), employee_ids: emps.slice(0, 10).map((e) => e.id).join(',') });

  // A month of terminal punches: some late, some early, some missing.
  const logs = [];
  for (let k = 30; k >= 0; k--) {
    const d = daysAgo(k);
    emps.slice(0, 12).forEach((e, i) => {
      if ((k + i) % 9 === 0) return;
      const late = (k + i) % 5 === 0 ? 40 : 0;
      logs.push({ id: e.bio, time: `${d} ${pad(8 + Math.floor((50 + late) / 60))}:${pad((50 + late) % 60)}:00`, verify: 1, inout: 0 });
      if (k > 0 || i % 2) logs.push({ id: e.bio, time: `${d} ${(k + i) % 7 === 0 ? '15' : '17'}:${pad(5 + i)}:00`, verify: 1, inout: 1 });
    });
  }
  const online = await startSim({ serial: 'SN-WALK-1', users: emps.slice(0, 12).map((e) => ({ id: e.bio, name: 'U' + e.bio, fingers: [1] })), logs }, '127.0.0.64');
  const offline = await startSim({ serial: 'SN-WALK-2', users: [] }, '127.0.0.65');
  const terminals = [[online, 'بوابة المصنع', BRANCHES[0]], [offline, 'Gate B', BRANCHES[1]]];
  for (const [sim, name, branch] of terminals) {
    await ok('/api/devices/pretest', { ip: sim.host, port: String(sim.port) });
    await ok('/api/devices/save', { ip: sim.host, port: String(sim.port), serial_number: sim === online ? 'SN-WALK-1' : 'SN-WALK-2', tested: '1', name, branch });
  }
  offline.stop();
  const devices = (await ok('/api/devices/list', null)).rows;
  await ok('/api/devices/pull-logs-direct', { id: String(devices.find((d) => d.serial_number === 'SN-WALK-1').id) });
  await call(service, '/api/devices/sync-all', { mode: 'logs' }, admin);
  await ok('/api/attendance/manual', { employee_id: String(emps[2].id), punch_time: today + ' 12:00', punch_type: 'out', reason: 'نسي الكارت' });

  // Requests of every type in every state.
  const reqs = [
    ['leave', { from_date: daysAgo(3), to_date: daysAgo(1), days: '3', details: 'إجازة عائلية' }],
    ['permission', { from_date: today, start_time: '10:00', end_time: '11:30', hours: '1.5' }],
    ['out_of_office', { from_date: daysAgo(2), start_time: '12:00', end_time: '14:00', hours: '2' }],
    ['overtime', { from_date: daysAgo(1), start_time: '17:00', end_time: '19:00', hours: '2' }],
    ['other', { details: 'شهادة خبرة' }]
  ];
  for (let i = 0; i < reqs.length; i++) {
    for (const [k, decision] of [[0, ''], [1, 'approved'], [2, 'rejected']]) {
      const r = await ok('/api/requests/create', { employee_id: String(emps[(i + k * 5) % 12].id), request_type: reqs[i][0], ...reqs[i][1] });
      if (decision) await ok('/api/requests/decision', { id: String(r.id), decision, reason: decision === 'rejected' ? 'مش مناسب' : '' });
    }
  }
  await ok('/api/calendar/save', { id: '0', day: daysAgo(10), name: 'عيد العمال', kind: 'official', branch: '' });
  await ok('/api/payroll/adjust', { employee_id: String(emps[0].id), payroll_month: today.slice(0, 7), adjustment_type: 'bonus', amount: '300', notes: 'مكافأة' });

  // Smart attendance: one employee signed in on the portal with an approved face and a
  // smart punch, another with an enrolment waiting for a decision, a third only invited.
  await ok('/api/smart/settings/save', { enabled: '1', require_liveness: '0', location_mode: 'any', reverse_geocode: '0' });
  await ok('/api/smart/sites/save', { id: '0', name: 'مقر القاهرة', address: 'القاهرة', latitude: '30.0444', longitude: '31.2357', radius_m: '150', required_accuracy_m: '50', is_active: '1' });
  const face = JSON.stringify([0.1, ...new Array(127).fill(0)]);
  const photo = 'data:image/jpeg;base64,/9j/4AAQ';
  const portal = [];
  for (const [e, phone] of [[emps[0], 'MOB-1'], [emps[1], 'MOB-2']]) {
    const invite = await ok('/api/employee/invite/create', { employee_id: String(e.id) });
    const act = await ok('/api/employee/activate', { token: new URL(invite.activation_link).searchParams.get('token'), password: 'pass-word-1' }, '');
    const challenge = (await ok('/api/employee/smart/enroll-challenge', null, act.token)).challenge;
    await ok('/api/employee/smart/enroll', { challenge, descriptor1: face, descriptor2: face, descriptor3: face,
      liveness_descriptor: face, liveness_trace: '', mobile_device_id: phone, photo }, act.token);
    portal.push({ ...e, token: act.token, username: act.username, phone });
  }
  await ok('/api/employee/invite/create', { employee_id: String(emps[3].id) });
  await ok('/api/smart/enrollments/decision', { employee_id: String(emps[0].id), decision: 'approved' });
  const sample = { latitude: 30.0444, longitude: 31.2357, accuracy: 10 };
  await ok('/api/employee/smart/punch', { challenge: (await ok('/api/employee/smart/challenge', null, portal[0].token)).challenge,
    mobile_device_id: 'MOB-1', liveness_trace: '', evidence_photo: photo, descriptor: face,
    location_samples: JSON.stringify([sample, sample, sample]), punch_type: 'in' }, portal[0].token);
  await ok('/api/employee/requests/save', { request_type: 'leave', from_date: today, to_date: today, details: 'ظرف طارئ' }, portal[0].token);
  const namesakes = await seedNamesakes(ok);
  return { admin, emps, portal, online, namesakes, everyone: [...emps, ...namesakes] };
}

// What one screen shows, read in the page: texts outside and inside data, the characters
// drawn, and the controls that a 1366x768 window cannot reach.
function readScreen(lang) {
  const ARABIC = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/;
  const ARABIC_LETTER = /[\u0621-\u064A\u0671-\u06D3\uFB50-\uFDFF\uFE70-\uFEFC]/;
  const INDIC_DIGIT = /[\u0660-\u0669\u06F0-\u06F9]/;
  const RAW = /(^|[^\w.@/-])[a-z][a-z0-9]*_[a-z0-9_]*[a-z0-9](?![\w@.-])|\bundefined\b|\bNaN\b|\[object Object\]|\bnull\b/;
  const out = { arabic: [], raw: [], digits: [], texts: [], chars: '', controls: [], toast: [] };
  const DICT = window.MIVAK_I18N && MIVAK_I18N.DICT ? MIVAK_I18N.DICT.en : null;
  const where = (el) => {
    const bits = [];
    for (let e = el; e && e !== document.body && bits.length < 4; e = e.parentElement) {
      bits.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : e.classList.length ? '.' + [...e.classList].slice(0, 2).join('.') : ''));
    }
    return bits.join('>');
  };
  const shown = (el) => el && el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0;
  const inData = (el) => !!el.closest('[translate="no"]');
  const look = (text, el) => {
    const t = text.replace(/\s+/g, ' ').trim();
    if (!t) return;
    out.chars += t;
    // The texts of the screen itself (not the menu or the header), for the data check: data
    // marked as such, any text that is no interface text, and whatever a table cell or a
    // list option shows (where an interface text is data that happens to match one).
    const label = DICT && Object.prototype.hasOwnProperty.call(DICT, t);
    if (ARABIC_LETTER.test(t) && !el.closest('#sidebar, .header') && (inData(el) || !label || el.closest('td, option'))) out.texts.push(t);
    if (inData(el)) return;
    const at = t.slice(0, 80) + ' @' + where(el);
    if (lang !== 'ar' && ARABIC.test(t)) out.arabic.push(at);
    if (RAW.test(t)) out.raw.push(at);
    if (lang === 'ar' && INDIC_DIGIT.test(t) && !el.closest('[data-digits="arab"]')) out.digits.push(at);
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || /^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE|TITLE)$/.test(el.tagName)) continue;
    const sel = el.closest('select');
    if (sel ? !shown(sel) : !shown(el)) continue;
    look(n.nodeValue, el);
  }
  for (const el of document.querySelectorAll('[placeholder], [title], [aria-label], input[type=button], input[type=submit]')) {
    if (!shown(el)) continue;
    for (const a of ['placeholder', 'title', 'aria-label']) if (el.hasAttribute(a)) look(el.getAttribute(a), el);
    if (/^(button|submit)$/.test(el.type) && el.tagName === 'INPUT') look(el.value, el);
  }
  for (const el of document.querySelectorAll('input:not([type]), input[type=text], input[type=search], textarea')) {
    if (shown(el) && el.value) out.chars += el.value;
  }
  // Controls: out of the window to the side, or below it inside a box that does not scroll.
  const W = window.innerWidth, H = window.innerHeight;
  const scrolls = (e, axis) => {
    const s = getComputedStyle(e);
    const o = axis === 'x' ? s.overflowX : s.overflowY;
    return /auto|scroll/.test(o) && (axis === 'x' ? e.scrollWidth > e.clientWidth : e.scrollHeight > e.clientHeight);
  };
  if (document.documentElement.scrollWidth > W + 1) out.controls.push('the page is ' + document.documentElement.scrollWidth + 'px wide');
  for (const el of document.querySelectorAll('button, input:not([type=hidden]), select, textarea, a[href], [role=button], [onclick]')) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    let fixed = false, xBox = false, yBox = false;
    for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
      if (!xBox && scrolls(e, 'x')) xBox = e;
      if (!yBox && scrolls(e, 'y')) yBox = e;
      if (/fixed|sticky/.test(getComputedStyle(e).position)) { fixed = true; break; }
    }
    const boxOK = (b) => { const q = b.getBoundingClientRect(); return q.left >= -1 && q.right <= W + 1; };
    if ((r.right > W + 1 || r.left < -1) && !(xBox && boxOK(xBox))) out.controls.push('off to the side: ' + (el.textContent || el.name || el.id).trim().slice(0, 40) + ' @' + where(el));
    if (fixed && !yBox && r.bottom > H + 1) out.controls.push('below the window: ' + (el.textContent || el.id).trim().slice(0, 40) + ' @' + where(el));
  }
  // A notice over a dialog's buttons.
  const toastEl = document.getElementById('toast');
  const modal = document.querySelector('.modal:not([hidden])');
  if (toastEl && shown(toastEl) && toastEl.textContent.trim() && modal && shown(modal)) {
    const t = toastEl.getBoundingClientRect();
    for (const b of modal.querySelectorAll('button')) {
      if (!shown(b)) continue;
      const q = b.getBoundingClientRect();
      if (q.left < t.right && q.right > t.left && q.top < t.bottom && q.bottom > t.top) out.toast.push(b.textContent.trim().slice(0, 40));
    }
  }
  return out;
}

// The characters some installed font can draw, as fontconfig tells them.
function fontCoverage() {
  const text = execFileSync('fc-list', ['--format', '%{charset}\n'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const ranges = [];
  for (const line of text.split('\n')) {
    for (const part of line.trim().split(/\s+/)) {
      if (!part) continue;
      const [a, b] = part.split('-').map((h) => parseInt(h, 16));
      if (Number.isFinite(a)) ranges.push([a, Number.isFinite(b) ? b : a]);
    }
  }
  return (cp) => ranges.some(([a, b]) => cp >= a && cp <= b);
}
// Characters that are never drawn as glyphs of their own.
const UNDRAWN = /[\s\u00AD\u061C\u200B-\u200F\u202A-\u202E\u2060-\u2069\uFE00-\uFE0F\uFEFF]|[\u{1F3FB}-\u{1F3FF}\u{E0020}-\u{E007F}]/u;

// Waits until the page has no call running for a moment.
async function settle(page) {
  await page.evaluate(() => new Promise((resolve, reject) => {
    const start = Date.now();
    let quietSince = 0;
    const tick = () => {
      const now = Date.now();
      if ((window.__walkCalls || 0) > 0) quietSince = 0;
      else if (!quietSince) quietSince = now;
      if (quietSince && now - quietSince >= 80) return resolve();
      if (now - start > 20000) return reject(new Error('calls still running'));
      setTimeout(tick, 20);
    };
    tick();
  }));
}
function countCalls() {
  const f = window.fetch;
  window.__walkCalls = 0;
  // A call counts until its whole body has arrived (answers may come in pieces, after the
  // head), and a moment longer, so the page's own code that reads it has run.
  const done = () => setTimeout(() => { window.__walkCalls--; }, 0);
  window.fetch = async (...a) => {
    window.__walkCalls++;
    let r;
    try { r = await f(...a); } catch (e) { done(); throw e; }
    try { r.clone().arrayBuffer().then(done, done); } catch (e) { done(); }
    return r;
  };
}

/* ---- Browser dialogs: each one a screen opens is recorded and dismissed (a confirmation
   answered "no" changes nothing); on an English, German or French page its text must hold
   no Arabic. A screen that names `dialog` must open one. ---- */
function watchDialogs(page) {
  page.__walkDialogs = [];
  page.on('dialog', (d) => {
    page.__walkDialogs.push(d.type() + ': ' + d.message());
    d.dismiss().catch(() => {});
  });
}
function dialogFaults(page, lang, name, opts) {
  const seen = page.__walkDialogs.splice(0);
  const out = [];
  if (opts.dialog && !seen.length) out.push(`${lang} ${name}: no browser dialog opened`);
  if (lang !== 'ar') for (const d of seen) if (/[\u0600-\u06FF]/.test(d)) out.push(`${lang} ${name}: Arabic in a browser dialog: ${d.slice(0, 120)}`);
  return out;
}
/* ---- end of browser dialogs ---- */

/* ---- Numbers in the page's language: no number in another language's style (English
   grouping on a German or French page, German on an English one); a screen that names
   `money` (a whole amount of the seed) shows it as its language writes money: en 5,000.00,
   de 5.000,00, fr 5 000,00 (a no-break space, narrow or not, as Intl gives), ar 5,000.00 in
   Latin digits. The Arabic dashboard's range line keeps its Arabic-Indic digits. ---- */
const groupText = (n, sep) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, sep);
const MONEY_TEXT = {
  en: (n) => groupText(n, ',') + '\\.00',
  de: (n) => groupText(n, '\\.') + ',00',
  fr: (n) => groupText(n, '[\u00A0\u202F]') + ',00',
  ar: (n) => groupText(n, ',') + '\\.00'
};
const FOREIGN_NUMBER = {
  en: /(^|[^\d.,])\d{1,3}(?:\.\d{3})+,\d{1,2}(?!\d)/,
  de: /(^|[^\d.,])\d{1,3}(?:,\d{3})+(?:\.\d+)?(?![\d,])/,
  fr: /(^|[^\d.,])\d{1,3}(?:,\d{3})+(?:\.\d+)?(?![\d,])/
};
async function numberFaults(page, lang, name, opts) {
  const [text, range] = await page.evaluate(() => {
    const r = document.querySelector('.dash-range[data-digits="arab"]');
    return [document.body.innerText, r && r.checkVisibility() ? r.textContent : null];
  });
  const out = [];
  const foreign = FOREIGN_NUMBER[lang];
  if (foreign) {
    for (const line of text.split('\n')) {
      const m = foreign.exec(line);
      if (m) out.push(`${lang} ${name}: a number in another language's style: ${line.trim().slice(0, 80)}`);
    }
  }
  if (opts.money !== undefined && !new RegExp('(^|[^\\d.,])' + MONEY_TEXT[lang](opts.money)).test(text)) {
    out.push(`${lang} ${name}: the amount ${opts.money} is not written as ${lang} money (${MONEY_TEXT[lang](opts.money)})`);
  }
  out.push(...pluralFaults(text, lang, name));
  if (lang === 'ar' && range !== null && !/[\u0660-\u0669]/.test(range)) out.push(`${lang} ${name}: the range line lost its Arabic-Indic digits: ${range}`);
  return out;
}
// A count of one (French: zero or one) with a plural word after it, on each language's
// page: "1 punches", "1 Buchungen", "1 pointages", "1/1 terminals online".
const ONE_PLURAL = {
  en: /(^|[^\d.,])1(?:\/1)? (?:mobile )?(?:employees|days|hours|minutes|punches|fingerprints|cards|terminals|requests|times|errors)\b/,
  de: /(^|[^\d.,])1(?:\/1)? (?:mobile )?(?:Tage|Stunden|Minuten|Buchungen|Fingerabdrücke|Karten|Terminals|Anträge|Aufgaben)\b/,
  fr: /(^|[^\d.,])[01](?:\/1)? (?:employés|jours|heures|minutes|pointages|empreintes|cartes|pointeuses|demandes|tâches)\b/
};
// The Arabic page: a unit of the system's own after 3 to 10 takes its plural ("4 موظفين",
// never "4 موظف"); a phrase that goes on after the unit ("موظف نشط") is written as given, and
// so is the assistant's own sentence ("...: 3 موظف."), which its answer gives as written.
const AR_FEW_SINGULAR = /(^|[^\d.,])(?:[3-9]|10) (?:موظف|بصمة|كارت|ساعة|دقيقة)(?![\u0600-\u06FF]| [\u0600-\u06FF])/;
function pluralFaults(text, lang, name) {
  if (lang === 'ar') {
    return text.split('\n').filter((line) => AR_FEW_SINGULAR.test(line) && !/\(\d{4}-\d\d-\d\d → \d{4}-\d\d-\d\d\): \d+ موظف\./.test(line))
      .map((line) => `ar ${name}: a singular after a count from 3 to 10: ${line.trim().slice(0, 80)}`);
  }
  const re = ONE_PLURAL[lang];
  return re ? text.split('\n').filter((line) => re.test(line)).map((line) => `${lang} ${name}: a plural after a count of one: ${line.trim().slice(0, 80)}`) : [];
}
/* ---- end of numbers per language ---- */

const fn = (name, ...args) => (page) => page.evaluate(([n, a]) => window[n](...a), [name, args]);
const go = (key) => fn('go', key);
const then = (...steps) => async (page) => {
  for (let i = 0; i < steps.length; i++) {
    await steps[i](page);
    if (i < steps.length - 1) await settle(page);
  }
};
const click = (sel) => (page) => page.click(sel);
const ask = (q) => (page) => page.evaluate((t) => aiAsk(t), q);

// The admin client's screens: every menu entry, tab and dialog.
function adminScreens(ctx) {
  const emp = ctx.emps[0];
  return [
    ['dashboard', go('dashboard')],
    ['contact', then(go('dashboard'), fn('showContact'))],
    ['employees', go('employees'), { fits: '#empTable' }],
    ...['basic', 'bio', 'pay', 'photo'].map((t) => ['employee form ' + t, then(go('employees'), fn('openEmployeeForm', emp.id), fn('empTab', t))]),
    ['new employee', then(go('employees'), fn('openEmployeeForm', 0))],
    ['departments', then(go('employees'), fn('openDepartments'))],
    ['bulk upload', then(go('employees'), fn('openBulkSync'))],
    ['invitation', then(go('employees'), (p) => p.evaluate((id) => openEmployeeInvite((state.employees || []).find((e) => Number(e.id) === id) || { id }), ctx.emps[4].id))],
    ['invitation QR', then(go('employees'), (p) => p.evaluate((id) => openEmployeeInvite((state.employees || []).find((e) => Number(e.id) === id) || { id }), ctx.emps[4].id), fn('inviteQR'))],
    ['branches', go('devices')],
    ...['employees', 'terminals', 'mobile', 'perms', 'settings'].map((t) => ['branch ' + t, then(go('devices'), fn('brDetail', BRANCHES[0], t))]),
    ['branch name', then(go('devices'), fn('brNameDialog', BRANCHES[1]))],
    ['new terminal', then(go('devices'), fn('deviceModal', 0))],
    ['terminal', then(go('devices'), (p) => p.evaluate(() => deviceModal(state.devices[0].id)))],
    ['terminal search', then(go('devices'), fn('discoverDevices'))],
    ['live', go('attendance')],
    ['live log', then(go('attendance'), fn('liveSetView', 'log'))],
    ['live month', then(go('attendance'), fn('liveQuick', 'month'))],
    ['manual punch', then(go('attendance'), fn('liveManualDialog'))],
    ['shifts', go('shifts')],
    ['shift', then(go('shifts'), fn('openShiftDialog', 0))],
    ['shift board', then(go('shifts'), fn('openShiftBoard'))],
    ['reports', go('reports')],
    ...['daily', 'movements', 'late', 'early', 'absence', 'overtime', 'summary', 'emp_card', 'by_dept', 'worked_req', 'consec',
      'mobile', 'tamper', 'leaves', 'payroll', 'employees', 'devices', 'shifts'].map((k) => ['report ' + k, then(go('reports'), fn('repOpen', k))]),
    ['assistant', go('insights')],
    ['assistant answer', then(go('insights'), ask('مين اتأخر النهارده؟'))],
    ['payroll sheet', then(go('payroll'), fn('hubTab', 'sheet')), { money: 5000 }],
    ['payslip', then(go('payroll'), fn('hubTab', 'sheet'), fn('payDetail', emp.code)), { money: 5000 }],
    ['bonus', then(go('payroll'), fn('hubTab', 'sheet'), fn('payAdjustDialog'))],
    ['pay item', then(go('payroll'), fn('hubTab', 'sheet'), fn('payItemDialog'))],
    ['salaries', then(go('payroll'), fn('hubTab', 'sheet'), fn('payBulkDialog'))],
    ['HR inbox', then(go('payroll'), fn('hubTab', 'inbox'))],
    ['calendar', then(go('payroll'), fn('hubTab', 'calendar'))],
    ['holiday', then(go('payroll'), fn('hubTab', 'calendar'), fn('calDialog', null, today))],
    ['HR settings', then(go('payroll'), fn('hubTab', 'settings'))],
    ['requests', go('requests')],
    ['request on behalf', then(go('requests'), fn('rbOnBehalf'))],
    ['remote access', go('mobile')],
    ['smart', go('smart')],
    ['site editor', then(go('smart'), fn('smOpenEditor', 0, BRANCHES[0]))],
    ['users', go('users')],
    ['user', then(go('users'), fn('openUserDialog', 0))],
    ['new user', then(go('users'), fn('openUserDialog', -1))],
    ['user password', then(go('users'), fn('openUserPassword', 0))],
    ['audit', go('audit')],
    ['terminal delete question', then(go('devices'), (p) => p.evaluate(() => deleteDevice(state.devices[0].id))), { dialog: true }],
    ['request rejection reason', then(go('requests'), (p) => p.evaluate(() => rbDecide(rbState.rows.find((r) => r.status === 'pending').id, 'rejected'))), { dialog: true }],
    ...['org', 'look', 'sync', 'backup', 'lic', 'me', 'about'].map((t) => ['settings ' + t, then(go('settings'), fn('stGo', t))]),
    ['notice over a dialog', then(go('employees'), fn('openEmployeeForm', emp.id), (p) => p.evaluate(() => toast('تم الحفظ')))]
  ];
}

// The employee page's tabs and its request form.
const EMPLOYEE_SCREENS = [
  ['employee home', click('[data-tab="home"]')],
  ['employee attendance', click('[data-tab="smart"]')],
  ['employee requests', click('[data-tab="requests"]')],
  ['employee new request', then(click('[data-tab="requests"]'), click('#tab-requests [data-new-request]'))],
  ['employee payslip', click('[data-tab="payroll"]')],
  ['employee profile', click('[data-tab="profile"]')],
  ['employee cancel question', then(click('[data-tab="requests"]'), click('#tab-requests [data-cancel]')), { dialog: true }],
  ['employee install hint', async (p) => { await p.waitForSelector('#installBanner .btn.primary'); await p.click('#installBanner .btn.primary'); }, { dialog: true }]
];

test('every screen in the four languages', { timeout: 900000 }, async () => {
  const service = await startService();
  const browser = await launchBrowser();
  let ctx;
  try {
    ctx = await seed(service);
    const covered = fontCoverage();
    const faults = [];
    const dataByScreen = new Map();  // "lang screen" -> the Arabic texts of the screen
    const chars = new Map();
    const visit = async (page, lang, name, step, opts = {}) => {
      try {
        await step(page);
        await settle(page);
      } catch (e) {
        faults.push(`${lang} ${name}: could not open (${String(e.message).split('\n')[0]})`);
        return;
      }
      if (process.env.MIVAK_WALK_REPORT) console.error(`${new Date().toISOString().slice(11, 19)} ${lang} ${name}`);
      const seen = await page.evaluate(readScreen, lang);
      // A table that must fit its box without scrolling sideways.
      if (opts.fits) {
        const [w, box] = await page.$eval(opts.fits, (t) => [t.offsetWidth, t.parentElement.clientWidth]);
        if (w > box) seen.controls.push(`${opts.fits} is ${w}px wide in a box of ${box}px`);
      }
      for (const [what, list] of [['Arabic outside data', seen.arabic], ['raw text', seen.raw], ['Arabic-Indic digits', seen.digits],
        ['out of reach', seen.controls], ['notice over the buttons', seen.toast]]) {
        for (const x of new Set(list)) faults.push(`${lang} ${name}: ${what}: ${x}`);
      }
      for (const ch of seen.chars) if (!chars.has(ch)) chars.set(ch, `${lang} ${name}`);
      dataByScreen.set(lang + ' ' + name, seen.texts);
      for (const f of await pickerFaults(page, name, ctx.everyone)) faults.push(`${lang} ${f}`);
      if (shots) await page.screenshot({ path: path.join(shots, `${name.replace(/\W+/g, '_')}-${lang}.png`) });
      for (const e of page.__walkErrors.splice(0)) faults.push(`${lang} ${name}: console: ${e}`);
      faults.push(...dialogFaults(page, lang, name, opts));
      faults.push(...await numberFaults(page, lang, name, opts));
    };
    const prepare = async (page) => {
      page.__walkErrors = [];
      watchDialogs(page);
      page.on('pageerror', (e) => page.__walkErrors.push(String(e)));
      page.on('console', (m) => { if (m.type() === 'error') page.__walkErrors.push(m.text()); });
      // Nothing leaves loopback: map tiles and the like get an empty answer.
      await page.context().route((url) => !/^https?:\/\/127\./.test(url.href), (r) => r.fulfill({ status: 204, body: '' }));
      await page.route('**/api/devices/discover*', (r) => r.fulfill({ contentType: 'application/json',
        body: JSON.stringify({ ok: true, rows: [{ ip: ctx.online.host, port: ctx.online.port, serial_number: 'SN-WALK-1', registered: true, name: 'بوابة المصنع' }], prefixes: ['127.0.0'] }) }));
      await page.context().addInitScript(countCalls);
    };
    // The languages walk side by side, each in a context of its own of the one browser.
    await Promise.all(LANGS.map(async (lang) => {
      const page = await newPage(browser, { lang, viewport: VIEWPORT });
      await prepare(page);
      await login(page, service.url);
      for (const [name, step, opts] of adminScreens(ctx).filter(([n]) => ONLY.test(n))) {
        await page.evaluate(() => { if (typeof closeModal === 'function') closeModal(); });
        await visit(page, lang, name, step, opts);
      }
      await page.context().close();

      const emp = await newPage(browser, { lang, viewport: VIEWPORT });
      await prepare(emp);
      await emp.goto(service.url + '/employee.html');
      await emp.fill('#empUser', ctx.portal[0].username);
      await emp.fill('#empPass', 'pass-word-1');
      await emp.click('#empLoginBtn');
      await emp.waitForSelector('#app:not([hidden])');
      for (const [name, step, opts] of EMPLOYEE_SCREENS.filter(([n]) => ONLY.test(n))) {
        await emp.evaluate(() => { const m = document.getElementById('reqModal'); if (m) m.hidden = true; });
        await visit(emp, lang, name, step, opts);
      }
      await emp.context().close();
    }));
    // A seeded value that the Arabic screen shows on its own is shown as it is in every
    // language, marked as data or not.
    for (const [key, arTexts] of dataByScreen) {
      if (!key.startsWith('ar ')) continue;
      const name = key.slice(3);
      const shown = SEEDED.filter((v) => arTexts.includes(v));
      for (const lang of LANGS.filter((l) => l !== 'ar')) {
        const other = dataByScreen.get(lang + ' ' + name);
        if (!other) continue;
        // Shown as written: the whole value within one text (a terminal's option carries its
        // branch and address beside its name).
        const lost = shown.filter((v) => !other.some((t) => t.includes(v)));
        if (lost.length) {
          faults.push(`${lang} ${name}: data not shown as written: ${lost.join(' | ')} (the screen shows: ${other.slice(0, 8).join(' | ').slice(0, 300)})`);
        }
      }
    }
    faults.sort();
    for (const [ch, at] of chars) {
      const cp = ch.codePointAt(0);
      if (!UNDRAWN.test(ch) && !covered(cp)) faults.push(`${at}: no installed font draws "${ch}" (U+${cp.toString(16).toUpperCase().padStart(4, '0')})`);
    }
    if (process.env.MIVAK_WALK_REPORT) writeFileSync(process.env.MIVAK_WALK_REPORT, faults.join('\n') + '\n');
    assert.equal(faults.length, 0, faults.length + ' faults:\n' + faults.join('\n'));
  } finally {
    await browser.close();
    await service.stop();
    if (ctx) ctx.online.stop();
  }
});
