// The assistant page (navigation entry "insights"): a chat over the question routes, with
// a key figure, bars, a table, export buttons and follow-up suggestions per answer, the
// question history in local storage and speech input where the browser has it.

const AI_HIST_KEY = 'mivak_ai_hist';
const AI_EXAMPLES = [
  ['👥', 'مين غايب النهارده؟'], ['⏰', 'مين أكتر واحد اتأخر الشهر ده؟'], ['📊', 'ملخص الحضور الأسبوع ده'],
  ['➕', 'إجمالي الأوفر تايم الشهر ده'], ['🏆', 'أكتر موظف ملتزم الشهر ده'], ['🕵️', 'فيه تلاعب في البصمات؟'],
  ['🚪', 'مين مشي بدري امبارح؟'], ['📉', 'مين غاب أكتر من 3 أيام الشهر ده؟']
];
const ai = { built: false, answers: [], rec: null };

function aiHistory() {
  try {
    const v = JSON.parse(localStorage.getItem(AI_HIST_KEY) || '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
  } catch (e) {
    return [];
  }
}

// The question moves to the end; at most 40 are kept, the oldest dropped first.
function aiRemember(q) {
  const h = aiHistory().filter((x) => x !== q);
  h.push(q);
  while (h.length > 40) h.shift();
  localStorage.setItem(AI_HIST_KEY, JSON.stringify(h));
  aiDrawHistory();
}

function loadInsights() {
  const root = v62ui.mount('insights');
  if (!root) return;
  requestAnimationFrame(aiFit);
  if (ai.built) return;
  ai.built = true;
  root.innerHTML = '<div class="ai-wrap"><aside class="v62-card ai-side"><button type="button" class="btn primary block" id="aiNew" onclick="aiNewChat()">+ <span>محادثة جديدة</span></button>' +
    '<b>أسئلة سابقة</b><div id="aiHist"></div></aside><section class="v62-card ai-main"><div id="aiMsgs" class="ai-msgs"></div>' +
    '<div class="ai-input row"><button type="button" class="btn" id="aiMic" title="اسأل بالكلام" onclick="aiListen()">🎤</button>' +
    '<input id="aiQ" placeholder="اكتب سؤالك هنا..." onkeydown="if(event.key===\'Enter\')aiAsk()">' +
    '<button type="button" class="btn primary" id="aiSend" onclick="aiAsk()">إرسال</button></div></section></div>';
  aiDrawHistory();
  aiNewChat();
  window.addEventListener('resize', aiFit);
}

// The chat's top on the page, so that it fills the window below it whatever the header holds.
function aiFit() {
  const wrap = document.querySelector('#page-insights .ai-wrap');
  const main = $('main');
  if (!wrap || !wrap.offsetParent) return;
  const top = wrap.getBoundingClientRect().top + (main ? main.scrollTop : 0);
  wrap.style.setProperty('--ai-top', Math.max(0, Math.round(top)) + 'px');
}

function aiDrawHistory() {
  const box = $('aiHist');
  if (!box) return;
  const h = aiHistory().slice(-30).reverse();
  box.innerHTML = h.length ? h.map((q) => '<button type="button" class="ai-hist-item" data-q="' + esc(q) + '" onclick="aiAsk(this.dataset.q)">' + uiData(q) + '</button>').join('') :
    '<p class="sub">لسه مسألتش حاجة</p>';
}

function aiNewChat() {
  ai.answers = [];
  $('aiMsgs').innerHTML = '<div class="ai-welcome" id="aiWelcome"><h3><span>أهلًا</span> ' + displayNameHTML(state.user) + ' 👋</h3>' +
    '<p>أنا مساعد MIVAK الذكي، بقرا بيانات شركتك الحقيقية وبرد عليك بالأرقام والرسوم.</p><div class="ai-examples">' +
    AI_EXAMPLES.map((e) => '<button type="button" class="v62-card ai-example" data-q="' + esc(e[1]) + '" onclick="aiAsk(this.dataset.q)"><span>' +
      esc(e[0]) + '</span> <span>' + esc(e[1]) + '</span></button>').join('') + '</div></div>';
}

function aiBubble(cls, html) {
  const d = document.createElement('div');
  d.className = 'ai-msg ' + cls;
  d.innerHTML = html;
  $('aiMsgs').appendChild(d);
  d.scrollIntoView({ block: 'end' });
  return d;
}

function aiIsTamper(q) { return /تلاعب|غش|مريب|anomal/i.test(q); }

function aiGuessReport(q, answer) {
  if (answer && answer.report) return answer.report;
  if (/غا?ي?ب/.test(q)) return 'absence';
  if (/تأخ|اتأخر|متأخر/.test(q)) return 'late';
  if (/بدري|مبكر/.test(q)) return 'early';
  if (/اوفر|إضافي|اضافي/.test(q)) return 'overtime';
  if (/مرتب|راتب|رواتب/.test(q)) return 'payroll';
  return 'summary';
}

async function aiAsk(text) {
  const input = $('aiQ');
  const q = String(text !== undefined ? text : (input ? input.value : '')).trim();
  if (!q) return;
  if (input) input.value = '';
  const w = $('aiWelcome');
  if (w) w.remove();
  const user = aiBubble('user', '');
  user.appendChild(uiDataNode(q));
  const typing = aiBubble('bot typing', '<span class="dots">…</span>');
  aiRemember(q);
  let answer;
  try {
    if (aiIsTamper(q)) {
      const j = await api('/api/insights/anomalies');
      const list = j.anomalies || [];
      answer = {
        kind: 'table', report: 'tamper',
        answerParts: list.length ? ['لقيت', String(list.length), 'مؤشر يستاهل مراجعة:'] : ['مفيش مؤشرات تلاعب واضحة في الفترة الأخيرة ✅'],
        // The kind is the system's word, already in the page's language for the screen and the file.
        rows: list.slice(0, 30).map((a) => ({ 'الموظف': a.employee, 'النوع': uiText(REP_ANOMALY_TITLES[a.kind] || a.title || a.kind), 'التفاصيل': repAnomalyDetail(a) })),
        suggestions: []
      };
    } else {
      answer = await api('/api/insights/ask', 'POST', { q });
    }
  } catch (e) {
    typing.remove();
    const b = aiBubble('bot error', '');
    b.textContent = errorLabel(e.message);
    return;
  }
  typing.remove();
  aiRender(q, answer);
}

// Columns of an answer that hold data (names, codes, places), shown as written.
const AI_DATA_COL = /name|code|department|branch|job|device|^الموظف$/;

// The service's details of a line ("إجمالي 15 دقيقة", "حضر 20 يوم", ...) put together again
// from translated pieces around their figures; the Arabic reads as the service wrote it.
const AI_EXTRA = [
  [/^إجمالي (\d+) دقيقة$/, (m) => uiText('إجمالي') + ' ' + uiCountAsWritten(m[1], 'دقيقة')],
  [/^حضر (\d+) يوم$/, (m) => uiText('حضر') + ' ' + uiCountAsWritten(m[1], 'يوم')],
  [/^(\d+) دقيقة$/, (m) => uiCountAsWritten(m[1], 'دقيقة')],
  [/^حضر (\d+) واتأخر (\d+)$/, (m) => uiText('حضر') + ' ' + m[1] + ' ' + uiText('واتأخر') + ' ' + m[2]]
];
function aiExtra(v) {
  const s = String(v === undefined || v === null ? '' : v).trim();
  for (const [re, build] of AI_EXTRA) {
    const m = re.exec(s);
    if (m) return build(m);
  }
  return s;
}
// Whether a details text is one of the service's sentences (built again from pieces above);
// any other details text is data (a branch, a department, a note) and is shown as written.
function aiExtraIsSentence(v) {
  const s = String(v === undefined || v === null ? '' : v).trim();
  return AI_EXTRA.some(([re]) => re.test(s));
}

function aiValue(key, v) {
  if (key === 'extra') return aiExtra(v);
  return /minutes$/.test(key) ? V62.HM(v) : String(v === undefined || v === null ? '' : v);
}

// The server's metric tables carry name, value and extra; they are shown in that order
// (an object's keys may come in any order), the other keys after them.
const AI_LEAD_COLS = ['name', 'value', 'extra'];

// The columns of the namesakes' answer: which employee is which.
const AI_NAMESAKE_COLS = ['employee_code', 'name', 'department', 'branch'];

function aiOrderedKeys(row) {
  if (row && row.employee_code !== undefined && Object.keys(row).every((k) => AI_NAMESAKE_COLS.includes(k))) return AI_NAMESAKE_COLS.slice();
  const keys = Object.keys(row).filter((k) => !/^(id|employee_id|photo)/.test(k));
  const lead = AI_LEAD_COLS.filter((k) => keys.includes(k));
  return lead.concat(keys.filter((k) => !lead.includes(k)));
}

// The key figure of a metric answer: the sum of the rows' values (absences, late times,
// overtime hours), or the number of rows when they carry no number.
function aiMetricValue(rows) {
  const nums = rows.map((r) => Number(r && r.value)).filter((n) => Number.isFinite(n));
  const total = nums.length ? nums.reduce((x, y) => x + y, 0) : rows.length;
  return String(Math.round(total * 10) / 10);
}

// The heading of an answer's column (screen and export alike): "details" for the extra
// column, the reports library's label for the others.
function aiColumnLabel(c) {
  const labels = Object.assign({}, typeof REP_LABELS === 'object' ? REP_LABELS : {}, { name: 'الموظف', extra: 'التفاصيل' });
  return labels[c] || c;
}

function aiRender(q, a) {
  const idx = ai.answers.push({ q, a }) - 1;
  let html = '<div class="ai-text"></div>';
  const rows = Array.isArray(a.rows) ? a.rows : [];
  if (a.metric) html += v62ui.kpi(a.metric, aiMetricValue(rows), 'ai-metric', a.unit || '');
  if (rows.length) {
    const cols = aiOrderedKeys(rows[0]).slice(0, 6);
    const valueCol = cols.find((k) => k !== 'employee_code' && typeof rows[0][k] === 'number');
    if (rows.length > 1 && valueCol) {
      const labelCol = cols.find((k) => /name/.test(k)) || cols[0];
      const top = rows.slice(0, 8);
      const max = Math.max(1, ...top.map((r) => Number(r[valueCol]) || 0));
      html += '<div class="dash-bars ai-bars">' + top.map((r) => '<div class="bar-row"><span class="bar-label">' + uiData(r[labelCol]) +
        '</span><span class="bar-track"><span class="bar-fill" style="width:' + ((Number(r[valueCol]) || 0) * 100 / max).toFixed(1) +
        '%"></span></span><b class="bar-value">' + esc(aiValue(valueCol, r[valueCol])) + '</b></div>').join('') + '</div>';
    }
    // The value column is headed by the answer's subject (with its unit), the extra column
    // by "details"; the other keys by the reports library's labels.
    const heading = (c) => c === 'value' ? esc(a.metric || 'القيمة') + (a.unit ? ' <small>(' + esc(uiText(a.unit)) + ')</small>' : '') : esc(aiColumnLabel(c));
    html += '<table class="v62-table ai-table"><thead><tr>' + cols.map((c) => '<th>' + heading(c) + '</th>').join('') + '</tr></thead><tbody>' +
      rows.slice(0, 15).map((r) => '<tr>' + cols.map((c) => '<td>' + (c === 'name' || AI_DATA_COL.test(c) || (c === 'extra' && !aiExtraIsSentence(r[c])) ? uiData(aiValue(c, r[c])) : esc(aiValue(c, r[c]))) + '</td>').join('') + '</tr>').join('') + '</tbody></table>';
    if (rows.length > 15) html += '<p class="sub">+' + esc(rows.length - 15) + ' <span>صف كمان في التصدير</span></p>';
    // The namesakes' list is a question back, not a report: it has nothing to open or export.
    if (!a.ambiguous) html += '<div class="row"><button type="button" class="btn" onclick="aiOpenReport(' + idx + ')">📄 <span>افتح التقرير</span></button>' +
      '<button type="button" class="btn" onclick="aiExport(' + idx + ',\'xls\')">⤓ Excel</button><button type="button" class="btn" onclick="aiExport(' + idx + ',\'pdf\')">🖨 PDF</button></div>';
  }
  const sugg = (a.suggestions || []).slice(0, 4);
  if (a.ambiguous) {
    // One question per namesake, named by code: the button shows the employee it asks about.
    html += '<div class="row ai-sugg ai-namesakes">' + (a.suggestions || []).map((s, i) => '<button type="button" class="btn ghost" data-q="' + esc(s) +
      '" onclick="aiAsk(this.dataset.q)">' + uiData(((rows[i] || {}).employee_code || '') + ' · ' + ((rows[i] || {}).name || '')) + '</button>').join('') + '</div>';
  } else if (sugg.length) html += '<div class="row ai-sugg">' + sugg.map((s) => '<button type="button" class="btn ghost" data-q="' + esc(s) + '" onclick="aiAsk(this.dataset.q)">' + esc(s) + '</button>').join('') + '</div>';
  const b = aiBubble('bot', html);
  const t = b.querySelector('.ai-text');
  if (a.ambiguous) {
    t.innerHTML = '<span>الاسم</span> <b>' + uiData(a.ambiguous_name || '') + '</b> <span>بيطابق أكتر من موظف، فمش هختار واحد منهم.</span> ' +
      '<span>اختار الموظف اللي تقصده بالكود:</span>';
  } else if (a.answerParts) {
    a.answerParts.forEach((p, i) => {
      const s = document.createElement('span');
      s.textContent = (i ? ' ' : '') + p;
      t.appendChild(s);
    });
  } else {
    // The assistant answers in Arabic: its sentence is shown as it wrote it, on every page.
    t.setAttribute('translate', 'no');
    t.setAttribute('lang', 'ar');
    t.dir = 'auto';
    t.textContent = String(a.answer || '');
  }
}

function aiOpenReport(i) {
  const it = ai.answers[i];
  if (!it) return;
  go('reports');
  if (typeof window.repOpen === 'function') window.repOpen(aiGuessReport(it.q, it.a), {});
}

function aiExport(i, kind) {
  const it = ai.answers[i];
  if (!it) return;
  const rows = (it.a.rows || []).map((r) => {
    const o = {};
    // Headed as on the screen (the export writes each heading through the dictionary); the
    // values are data and written as stored, the service's own details sentences aside.
    aiOrderedKeys(r).forEach((k) => {
      const head = k === 'value' ? uiText(it.a.metric || 'القيمة') + (it.a.unit ? ' (' + uiText(it.a.unit) + ')' : '') : aiColumnLabel(k);
      o[head] = aiValue(k, r[k]);
    });
    return o;
  });
  v62Export(rows, it.q, kind);
}

function aiListen() {
  const SR = window.SpeechRecognition || window.webkitSpeechRecognition;
  if (!SR) { toast('المتصفح ده مش بيدعم الكلام. جرّب Chrome أو Edge', true); return; }
  const rec = new SR();
  rec.lang = 'ar-EG';
  rec.interimResults = false;
  const mic = $('aiMic');
  mic.classList.add('recording');
  rec.onresult = (ev) => {
    const r = ev.results && ev.results[0] && ev.results[0][0];
    if (r && r.transcript) { $('aiQ').value = r.transcript; aiAsk(); }
  };
  rec.onerror = () => toast('مقدرتش أسمعك، جرّب تاني', true);
  rec.onend = () => mic.classList.remove('recording');
  ai.rec = rec;
  rec.start();
}
