// Run-time translation of the admin client. The pages are written in Arabic; this file
// replaces their texts in the live document with English, German or French ones: the
// static markup, every text the scripts write later, and the placeholder, title and
// accessibility label of every element. Lookups are exact on the trimmed text.
//
// One Arabic word can mean two things ("دخول" is the sign-in button and the punch type
// "in"). Such a text gets rows of its own under a context name, added with
// `_addRows(rows, 'punch')`; an element marked `data-i18n-ctx="punch"` (and everything
// inside it) reads those rows first, as does `tr(text, lang, 'punch')` in script code.
// Texts without a row in that context fall back to the ordinary rows.
//
// Data (names, departments, branches, job titles, initials, notes, terminal and site
// names, codes) is never translated, even when it equals a dictionary entry: the element
// that holds it carries the standard attribute `translate="no"`, and the walk leaves its
// texts and attributes alone (a `translate="yes"` inside it turns the translation back
// on). Scripts write a data value through `uiData(value)`, an escaped `<bdi translate="no">`
// that also isolates the value's own direction from the sentence around it; `uiDataNode`
// is the same as an element, for code that builds nodes.
(function (global) {
  'use strict';

  var STORE_KEY = 'mivak_ui_language';
  var LANGS = {
    ar: { name: 'العربية', dir: 'rtl', locale: 'ar-EG' },
    en: { name: 'English', dir: 'ltr', locale: 'en-GB' },
    de: { name: 'Deutsch', dir: 'ltr', locale: 'de-DE' },
    fr: { name: 'Français', dir: 'ltr', locale: 'fr-FR' }
  };
  var ORDER = ['ar', 'en', 'de', 'fr'];
  var ARABIC = /[\u0600-\u06FF]/;
  var ATTRS = ['placeholder', 'title', 'aria-label'];

  var CTX_ATTR = 'data-i18n-ctx';
  function has(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

  // Each row: Arabic source, English, German, French. The rows live in the dictionary
  // section at the end of this file and in the screens' dictionary files.
  var ROWS = [];
  var DICT = { ar: {}, en: {}, de: {}, fr: {} };
  // Context name -> a dictionary of the same shape, for the texts whose meaning depends
  // on where they stand.
  var CONTEXTS = {};
  // The Arabic texts that have a row in some context: only those make the walk look for
  // the context of the node they stand in.
  var IN_CONTEXT = {};

  function newDict() { return { ar: {}, en: {}, de: {}, fr: {} }; }

  function addRows(rows, ctx) {
    var d = DICT;
    if (ctx !== undefined && ctx !== null && ctx !== '') {
      ctx = String(ctx);
      d = has(CONTEXTS, ctx) ? CONTEXTS[ctx] : (CONTEXTS[ctx] = newDict());
    } else {
      ctx = '';
    }
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      var src = String(r[0]).trim();
      ROWS.push(ctx ? { ctx: ctx, row: r } : r);
      d.ar[src] = src;
      d.en[src] = r[1];
      d.de[src] = r[2];
      d.fr[src] = r[3];
      if (ctx) IN_CONTEXT[src] = true;
    }
  }

  // Texts with numbers, translated by pattern; the digits are taken over unchanged.
  var D = '([0-9\u0660-\u0669]+)';
  var PATTERNS = [
    { re: new RegExp('^' + D + '\\s*حركة اليوم$'),
      en: function (m) { return m[1] + ' ' + plural(Number(m[1]), 'حركة اليوم', 'en'); },
      de: function (m) { return m[1] + ' ' + plural(Number(m[1]), 'حركة اليوم', 'de'); },
      fr: function (m) { return m[1] + ' ' + plural(Number(m[1]), 'حركة اليوم', 'fr'); } },
    { re: new RegExp('^إجمالي السجلات:\\s*' + D + '$'),
      en: function (m) { return 'Total records: ' + m[1]; },
      de: function (m) { return 'Datensätze insgesamt: ' + m[1]; },
      fr: function (m) { return 'Total des enregistrements : ' + m[1]; } },
    { re: new RegExp('^قراءة الوجه\\s*' + D + '\\s*من\\s*' + D),
      en: function (m) { return 'Face sample ' + m[1] + ' of ' + m[2]; },
      de: function (m) { return 'Gesichtsaufnahme ' + m[1] + ' von ' + m[2]; },
      fr: function (m) { return 'Échantillon du visage ' + m[1] + ' sur ' + m[2]; } },
    { re: new RegExp('^تثبيت بصمة الوجه\\s*' + D + '\\s*من\\s*' + D),
      en: function (m) { return 'Face enrollment ' + m[1] + ' of ' + m[2] + ' — look naturally at the camera'; },
      de: function (m) { return 'Gesichtserfassung ' + m[1] + ' von ' + m[2] + ' — schauen Sie ganz natürlich in die Kamera'; },
      fr: function (m) { return 'Enregistrement du visage ' + m[1] + ' sur ' + m[2] + ' — regardez naturellement la caméra'; } },
    { re: new RegExp('^' + D + '\\s*قراءات$'),
      en: function (m) { return m[1] + ' samples'; },
      de: function (m) { return m[1] + ' Aufnahmen'; },
      fr: function (m) { return m[1] + ' échantillons'; } }
  ];

  // Words whose form follows a count ("1 day", "3 days"): per language the forms by the
  // language's plural category (Intl.PluralRules: one, two, few, many, other), "other" the
  // fallback. A row gives [one, other] or an object of categories; Arabic keeps its source
  // word unless the row gives Arabic forms of its own (the dual for 2, "two"; the plural
  // after 3 to 10, "few"). A sentence whose Arabic words are fixed as written (a count
  // inside a given phrase) asks for its Arabic as written: the source word, but the dual
  // for 2, since "2 ساعة" is no Arabic anyone writes.
  var PLURALS = {};

  function formsOf(f) {
    if (f === undefined || f === null) return null;
    if (Array.isArray(f)) return f.length > 1 ? { one: f[0], other: f[1] } : { other: f[0] };
    if (typeof f === 'string') return { other: f };
    return f;
  }

  function addPlurals(rows) {
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      var src = String(r[0]).trim();
      PLURALS[src] = { ar: formsOf(r[4]) || { other: src }, en: formsOf(r[1]), de: formsOf(r[2]), fr: formsOf(r[3]) };
    }
  }

  var pluralRules = {};
  function category(n, l) {
    try {
      if (!pluralRules[l]) pluralRules[l] = new Intl.PluralRules(LANGS[l].locale);
      return pluralRules[l].select(Number(n));
    } catch (e) {
      return Number(n) === 1 ? 'one' : 'other';
    }
  }

  // The form of the Arabic word `src` for count `n` in language `l`; a word without plural
  // forms is translated as an ordinary text.
  function plural(n, src, l, asWritten) {
    l = l || get();
    if (!LANGS[l]) l = 'ar';
    var key = String(src).trim();
    var forms = has(PLURALS, key) ? PLURALS[key][l] : null;
    if (asWritten && l === 'ar') return forms && has(forms, 'two') && category(n, l) === 'two' ? forms.two : String(src);
    if (!forms) return tr(src, l);
    var c = category(n, l);
    return has(forms, c) ? forms[c] : forms.other;
  }

  // A number in the page's language: its grouping and decimal signs; Latin digits on every
  // page (the Arabic page writes its numbers in Latin digits throughout).
  function formatNumber(n, opts, l) {
    l = l || get();
    var v = Number(n);
    if (!isFinite(v)) v = 0;
    var locale = l === 'ar' || !LANGS[l] ? 'en-US' : LANGS[l].locale;
    try { return v.toLocaleString(locale, opts || {}); } catch (e) { return String(v); }
  }

  // An amount of money: English, German and French write it their own way with two decimals
  // (677,233.01; 677.233,01; 677 233,01); the Arabic page keeps English grouping in Latin
  // digits, two decimals too (5,000.00; 1,234.50), so amounts side by side line up.
  function formatMoney(v, l) {
    l = l || get();
    var n = Number(v === undefined || v === null || v === '' ? 0 : v);
    if (!isFinite(n)) n = 0;
    return formatNumber(n, { minimumFractionDigits: 2, maximumFractionDigits: 2 }, LANGS[l] ? l : 'ar');
  }

  // Browser dialogs read the page's language like every other text: each line of the message
  // is looked up on its own (a question is often a sentence and a hint below it). A message a
  // script already translated has no Arabic row and passes unchanged. The default value of
  // a prompt is the user's data (a name to rename) and stays as given.
  function dialogText(msg) {
    if (msg === undefined || msg === null) return msg;
    var lines = String(msg).split('\n');
    for (var i = 0; i < lines.length; i++) lines[i] = tr(lines[i]);
    return lines.join('\n');
  }

  function wrapDialogs() {
    ['alert', 'confirm', 'prompt'].forEach(function (name) {
      var inner = global[name];
      if (typeof inner !== 'function' || inner.__mivakTranslated) return;
      var outer = function (msg) {
        var args = Array.prototype.slice.call(arguments);
        if (args.length) args[0] = dialogText(msg);
        return inner.apply(global, args);
      };
      outer.__mivakTranslated = true;
      global[name] = outer;
    });
  }

  function storage() {
    try { return global.localStorage; } catch (e) { return null; }
  }

  function get() {
    var ls = storage();
    var v = ls ? ls.getItem(STORE_KEY) : null;
    return v && Object.prototype.hasOwnProperty.call(LANGS, v) ? v : 'ar';
  }

  function byPattern(t, l) {
    for (var i = 0; i < PATTERNS.length; i++) {
      var m = PATTERNS[i].re.exec(t);
      if (m && PATTERNS[i][l]) return PATTERNS[i][l](m);
    }
    return null;
  }

  // The rows of context `ctx` in language `l` that hold text `t`, or null.
  function contextRows(t, l, ctx) {
    if (!ctx || !has(CONTEXTS, ctx)) return null;
    var d = CONTEXTS[ctx][l];
    return d && has(d, t) ? d : null;
  }

  // `ctx` (optional) names the context whose rows are read before the ordinary ones.
  function tr(s, l, ctx) {
    if (s === undefined || s === null) return s;
    s = String(s);
    l = l || get();
    if (l === 'ar' || !DICT[l]) return s;
    var t = s.trim();
    if (!t) return s;
    var c = contextRows(t, l, ctx);
    var out = c ? c[t] : has(DICT[l], t) ? DICT[l][t] : byPattern(t, l);
    if (out === null || out === undefined) return s;
    var start = s.indexOf(t);
    return s.slice(0, start) + out + s.slice(start + t.length);
  }

  function translatable(s, ctx) {
    if (!s || !ARABIC.test(s)) return false;
    var t = s.trim();
    return has(DICT.en, t) || contextRows(t, 'en', ctx) !== null || byPattern(t, 'en') !== null;
  }

  // The context a text of element `el` stands in: the nearest `data-i18n-ctx` of the
  // element or its ancestors. Looked up only for texts that have a context row.
  function contextOf(src, el) {
    if (!src || !has(IN_CONTEXT, String(src).trim())) return '';
    var m = el && el.closest ? el.closest('[' + CTX_ATTR + ']') : null;
    return m ? m.getAttribute(CTX_ATTR) : '';
  }

  var sources = typeof WeakMap === 'function' ? new WeakMap() : null;

  function skipParent(node) {
    var p = node.parentNode;
    var tag = p && p.nodeName;
    return tag === 'SCRIPT' || tag === 'STYLE' || tag === 'TEXTAREA';
  }

  // Whether element `el` stands in data: its nearest `translate` attribute (its own or an
  // ancestor's) says "no".
  function isData(el) {
    var m = el && el.closest ? el.closest('[translate]') : null;
    return !!m && String(m.getAttribute('translate')).trim().toLowerCase() === 'no';
  }

  // Whether `text` is how `src` reads in one of the languages (a text this layer wrote).
  function renders(src, text, ctx) {
    for (var i = 0; i < ORDER.length; i++) if (tr(src, ORDER[i], ctx) === text) return true;
    return false;
  }

  // A script wrote a new text over a remembered one: a new Arabic text, or any text that is
  // none of the remembered source's translations (a name in Latin letters must stay).
  function rewritten(src, cur, l, ctx) {
    return cur !== tr(src, l, ctx) && (ARABIC.test(cur) || !renders(src, cur, ctx));
  }

  function treatText(node, l) {
    if (!sources || skipParent(node) || isData(node.parentNode)) return;
    var cur = node.nodeValue;
    var src = sources.get(node);
    var el = node.parentNode;
    if (src === undefined || rewritten(src, cur, l, contextOf(src, el))) {
      src = cur;
      sources.set(node, src);
    }
    var ctx = contextOf(src, el);
    if (!translatable(src, ctx)) return;
    var want = tr(src, l, ctx);
    if (cur !== want) node.nodeValue = want;
  }

  function srcKey(attr) { return 'i18nSrc' + attr.replace('-', ''); }

  function treatElement(el, l) {
    if (isData(el)) return;
    for (var i = 0; i < ATTRS.length; i++) {
      var a = ATTRS[i];
      if (!el.hasAttribute(a)) continue;
      var v = el.getAttribute(a);
      var key = srcKey(a);
      if (el.dataset[key] === undefined || rewritten(el.dataset[key], v, l, contextOf(el.dataset[key], el))) el.dataset[key] = v;
      var src = el.dataset[key];
      var ctx = contextOf(src, el);
      if (translatable(src, ctx)) {
        var want = tr(src, l, ctx);
        if (v !== want) el.setAttribute(a, want);
      }
    }
    for (var c = el.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) treatText(c, l);
    }
  }

  function treatTree(root, l) {
    if (root.nodeType === 3) { treatText(root, l); return; }
    if (root.nodeType !== 1) return;
    if (root.nodeName === 'SCRIPT' || root.nodeName === 'STYLE') return;
    treatElement(root, l);
    var all = root.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) {
      var n = all[i].nodeName;
      if (n !== 'SCRIPT' && n !== 'STYLE') treatElement(all[i], l);
    }
  }

  function setDocumentLanguage(l) {
    if (typeof document === 'undefined') return;
    var info = LANGS[l];
    var roots = [document.documentElement, document.body];
    for (var i = 0; i < roots.length; i++) {
      if (!roots[i]) continue;
      roots[i].setAttribute('lang', l);
      roots[i].setAttribute('dir', info.dir);
    }
  }

  var observer = null;
  var applying = false;

  function handleRecords(records, l) {
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.type === 'characterData') {
        treatText(r.target, l);
      } else if (r.type === 'childList') {
        for (var k = 0; k < r.addedNodes.length; k++) {
          var n = r.addedNodes[k];
          if (n.nodeType === 3) treatText(n, l);
          else if (n.nodeType === 1) treatTree(n, l);
        }
      }
    }
  }

  function apply(root) {
    if (applying || typeof document === 'undefined') return;
    applying = true;
    try {
      var l = get();
      // Changes the scripts made before this call are handled first; those this call
      // makes itself are then dropped.
      if (observer) handleRecords(observer.takeRecords(), l);
      setDocumentLanguage(l);
      root = root || document.body;
      if (root) treatTree(root, l);
      var sels = document.querySelectorAll('[data-mivak-lang-select]');
      for (var i = 0; i < sels.length; i++) sels[i].value = l;
      if (observer) observer.takeRecords();
    } finally {
      applying = false;
    }
  }

  function set(key, reload) {
    if (!Object.prototype.hasOwnProperty.call(LANGS, key)) return;
    var ls = storage();
    if (ls) ls.setItem(STORE_KEY, key);
    if (reload) global.location.reload();
    else apply();
  }

  function selectHTML(cls) {
    var cur = get();
    var h = '<select class="' + String(cls || '').replace(/[^\w -]/g, '') +
      '" data-mivak-lang-select onchange="MIVAK_I18N.set(this.value, true)">';
    for (var i = 0; i < ORDER.length; i++) {
      var k = ORDER[i];
      h += '<option value="' + k + '" lang="' + k + '" translate="no"' + (k === cur ? ' selected' : '') + '>' + LANGS[k].name + '</option>';
    }
    return h + '</select>';
  }

  function start() {
    apply(document.body);
    if (typeof MutationObserver !== 'function') return;
    observer = new MutationObserver(function (records) {
      if (applying) return;
      applying = true;
      try {
        handleRecords(records, get());
        observer.takeRecords();
      } finally {
        applying = false;
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  }

  function escapeHTML(v) {
    return String(v === undefined || v === null ? '' : v)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  // A data value as markup: escaped, never translated, its direction kept apart from the
  // text around it ("الإدارة 9-5" and "17:00 - 09:00" read as written in every language).
  function dataHTML(v) {
    return '<bdi translate="no">' + escapeHTML(v) + '</bdi>';
  }

  // The same as an element, for code that builds nodes.
  function dataNode(v) {
    var b = document.createElement('bdi');
    b.setAttribute('translate', 'no');
    b.textContent = String(v === undefined || v === null ? '' : v);
    return b;
  }

  global.uiData = dataHTML;
  global.uiDataNode = dataNode;
  // The text a piece of the client's markup reads on screen in the page's language: its
  // words translated as the page translates them, its data as written. An export built
  // from it says what the screen says.
  global.uiTextOf = function (html) {
    if (typeof document === 'undefined') return String(html || '');
    var box = document.createElement('div');
    box.innerHTML = String(html === undefined || html === null ? '' : html);
    treatTree(box, get());
    return box.textContent;
  };
  // A count with its word in the page's language: uiCount(3, 'يوم') reads "3 days".
  global.uiCount = function (n, src, opts) { return formatNumber(n, opts) + ' ' + plural(n, src); };
  // The same for a phrase whose Arabic stands as written ("حضر 4 يوم"): the Arabic page
  // keeps the source word, the other languages take their plural forms.
  global.uiCountAsWritten = function (n, src, opts) { return formatNumber(n, opts) + ' ' + plural(n, src, undefined, true); };
  // The form of a text that goes with count n, for sentences built around a count.
  global.uiPlural = function (n, src, asWritten) { return plural(n, src, undefined, asWritten); };
  // When a held sign-in may be tried again ("retry_after" of the service, in seconds): in
  // seconds up to two minutes, in whole minutes beyond.
  global.uiRetryAfter = function (seconds) {
    var s = Math.max(1, Math.ceil(Number(seconds) || 0));
    var minutes = s >= 120;
    return tr('جرّب تاني بعد') + ' ' + global.uiCount(minutes ? Math.ceil(s / 60) : s, minutes ? 'دقيقة' : 'ثانية') + '.';
  };
  wrapDialogs();

  global.MIVAK_I18N = {
    get: get,
    locale: function () { return LANGS[get()].locale; },
    dir: function () { return LANGS[get()].dir; },
    set: set,
    tr: tr,
    apply: apply,
    selectHTML: selectHTML,
    LANGS: LANGS,
    DICT: DICT,
    CONTEXTS: CONTEXTS,
    CTX_ATTR: CTX_ATTR,
    isData: isData,
    plural: plural,
    number: formatNumber,
    money: formatMoney,
    dialogText: dialogText,
    PLURALS: PLURALS,
    // Used by the dictionary section below.
    _addRows: addRows,
    _addPlurals: addPlurals
  };

  if (typeof document !== 'undefined') {
    setDocumentLanguage(get());
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  }
})(typeof window !== 'undefined' ? window : this);

/* ---------------- Dictionary: Arabic source, English, German, French ---------------- */
MIVAK_I18N._addRows([
  // Login screen
  ["تسجيل الدخول", "Sign in", "Anmelden", "Connexion"],
  ["اسم المستخدم", "User name", "Benutzername", "Nom d’utilisateur"],
  ["كلمة المرور", "Password", "Passwort", "Mot de passe"],
  ["إظهار كلمة المرور", "Show password", "Passwort anzeigen", "Afficher le mot de passe"],
  ["افتكر اسم المستخدم", "Remember my user name", "Benutzernamen merken", "Mémoriser mon nom d’utilisateur"],
  ["دخول", "Sign in", "Anmelden", "Se connecter"],
  ["⇪ زرار الحروف الكبيرة (Caps Lock) شغال", "⇪ Caps Lock is on", "⇪ Die Feststelltaste (Caps Lock) ist aktiv", "⇪ La touche Verr. Maj (Caps Lock) est activée"],
  ["نسيت كلمة المرور؟ كلّم مدير النظام أو الدعم الفني:", "Forgot your password? Contact your system administrator or technical support:", "Passwort vergessen? Wenden Sie sich an Ihren Systemadministrator oder den technischen Support:", "Mot de passe oublié ? Contactez votre administrateur système ou le support technique :"],
  ["حضور وانصراف وموارد بشرية في مكان واحد", "Time attendance and HR in one place", "Zeiterfassung und Personalwesen an einem Ort", "Pointage et ressources humaines au même endroit"],
  ["🖐️ ربط مباشر مع أجهزة البصمة", "🖐️ Direct connection to your fingerprint terminals", "🖐️ Direkte Anbindung an Ihre Fingerabdruck-Terminals", "🖐️ Connexion directe à vos pointeuses biométriques"],
  ["📊 تقارير ومرتبات جاهزة في دقايق", "📊 Reports and payroll ready in minutes", "📊 Berichte und Gehaltsabrechnung in wenigen Minuten", "📊 Rapports et paie prêts en quelques minutes"],
  ["📲 متابعة الشركة من أي مكان", "📲 Keep an eye on your company from anywhere", "📲 Behalten Sie Ihr Unternehmen von überall im Blick", "📲 Suivez votre entreprise où que vous soyez"],
  ["اكتب كلمة المرور الأول 😉", "Please enter your password first 😉", "Bitte geben Sie zuerst Ihr Passwort ein 😉", "Veuillez d’abord saisir votre mot de passe 😉"],
  ["جاري التحقق...", "Checking…", "Wird geprüft …", "Vérification…"],
  ["❌ اسم المستخدم أو كلمة المرور غلط. جرّب تاني.", "❌ Wrong user name or password. Please try again.", "❌ Benutzername oder Passwort ist falsch. Bitte versuchen Sie es erneut.", "❌ Nom d’utilisateur ou mot de passe incorrect. Veuillez réessayer."],
  ["⛔ الحساب ده موقوف.", "⛔ This account is disabled.", "⛔ Dieses Konto ist gesperrt.", "⛔ Ce compte est désactivé."],

  // Shell: navigation, header, user menu
  ["تصغير القائمة", "Collapse menu", "Menü einklappen", "Réduire le menu"],
  ["لوحة التحكم", "Dashboard", "Dashboard", "Tableau de bord"],
  ["التشغيل", "Operations", "Betrieb", "Exploitation"],
  ["الموظفون", "Employees", "Mitarbeiter", "Employés"],
  ["أجهزة البصمة", "Fingerprint terminals", "Fingerabdruck-Terminals", "Pointeuses biométriques"],
  ["سجل الحضور", "Attendance log", "Anwesenheitsprotokoll", "Journal des présences"],
  ["المواعيد", "Schedules", "Arbeitszeiten", "Horaires"],
  ["التقارير والموارد البشرية", "Reports and HR", "Berichte und Personal", "Rapports et RH"],
  ["التقارير", "Reports", "Berichte", "Rapports"],
  ["المساعد الذكي", "Smart assistant", "Intelligenter Assistent", "Assistant intelligent"],
  ["الموارد البشرية", "Human resources", "Personalwesen", "Ressources humaines"],
  ["طلبات الموظفين", "Employee requests", "Mitarbeiteranträge", "Demandes des employés"],
  ["الإدارة", "Administration", "Verwaltung", "Administration"],
  ["الموبايل", "Mobile", "Mobil", "Mobile"],
  ["الحضور الذكي", "Smart attendance", "Smarte Zeiterfassung", "Pointage intelligent"],
  ["المستخدمين", "Users", "Benutzer", "Utilisateurs"],
  ["المستخدمون", "Users", "Benutzer", "Utilisateurs"],
  ["سجل النشاط", "Activity log", "Aktivitätsprotokoll", "Journal d’activité"],
  ["الإعدادات", "Settings", "Einstellungen", "Paramètres"],
  ["تواصل معنا", "Contact us", "Kontakt", "Nous contacter"],
  ["تشغيل محلي", "Local", "Lokal", "Local"],
  ["وصول عن بعد", "Remote", "Fernzugriff", "À distance"],
  ["اللغة", "Language", "Sprache", "Langue"],
  ["الوضع الليلي", "Dark mode", "Dunkler Modus", "Mode sombre"],
  ["الوضع الفاتح", "Light mode", "Heller Modus", "Mode clair"],
  ["تسجيل الخروج", "Sign out", "Abmelden", "Se déconnecter"],
  ["إغلاق", "Close", "Schließen", "Fermer"],
  ["مدير النظام", "System administrator", "Systemadministrator", "Administrateur système"],
  ["موظف", "Employee", "Mitarbeiter", "Employé"],
  ["مستخدم", "User", "Benutzer", "Utilisateur"],

  // Page titles and subtitles
  ["نظرة سريعة على حضور النهارده", "Today’s attendance at a glance", "Die heutige Anwesenheit auf einen Blick", "Les présences du jour en un coup d’œil"],
  ["بيانات الموظفين والأقسام", "Employees and departments", "Mitarbeiter und Abteilungen", "Employés et services"],
  ["الأجهزة المتصلة وحالتها", "Connected terminals and their status", "Verbundene Terminals und ihr Status", "Pointeuses connectées et leur état"],
  ["حركات الحضور والانصراف", "Check-ins and check-outs", "Kommen- und Gehen-Buchungen", "Entrées et sorties"],
  ["الورديات", "Shifts", "Schichten", "Équipes"],
  ["مواعيد العمل وتوزيعها", "Working hours and their assignment", "Arbeitszeiten und ihre Zuordnung", "Horaires de travail et leur affectation"],
  ["تقارير الحضور والتأخير", "Attendance and lateness reports", "Berichte zu Anwesenheit und Verspätungen", "Rapports de présence et de retards"],
  ["المرتبات", "Payroll", "Gehaltsabrechnung", "Paie"],
  ["كشف المرتبات الشهري", "Monthly payroll sheet", "Monatliche Gehaltsliste", "Feuille de paie mensuelle"],
  ["الطلبات", "Requests", "Anträge", "Demandes"],
  ["طلبات الإجازات والأذونات", "Leave and permission requests", "Urlaubs- und Freistellungsanträge", "Demandes de congé et d’autorisation d’absence"],
  ["الدخول من الموبايل", "Access from mobile phones", "Zugriff vom Smartphone", "Accès depuis le mobile"],
  ["البصمة من الموبايل", "Clocking in from mobile phones", "Stempeln per Smartphone", "Pointage depuis le mobile"],
  ["المساعد", "Assistant", "Assistent", "Assistant"],
  ["اسأل عن الحضور", "Ask about attendance", "Fragen zur Anwesenheit stellen", "Posez vos questions sur les présences"],
  ["حسابات الدخول والصلاحيات", "Login accounts and permissions", "Anmeldekonten und Berechtigungen", "Comptes de connexion et autorisations"],
  ["كل العمليات اللي اتعملت", "Every action that was carried out", "Alle durchgeführten Aktionen", "Toutes les opérations effectuées"],
  ["إعدادات البرنامج", "Program settings", "Programmeinstellungen", "Paramètres du programme"],
  ["الفروع", "Branches", "Filialen", "Agences"],
  ["الفروع وأجهزة البصمة وحالتها", "Branches, fingerprint terminals and their status", "Filialen, Fingerabdruck-Terminals und ihr Status", "Agences, pointeuses biométriques et leur état"],
  ["الحضور المباشر", "Live attendance", "Live-Anwesenheit", "Présences en direct"],
  ["مين حاضر ومين غايب النهارده", "Who is in and who is absent today", "Wer heute da ist und wer fehlt", "Qui est présent et qui est absent aujourd’hui"],
  ["مواعيد العمل وتوزيع الموظفين عليها", "Working hours and the employees assigned to them", "Arbeitszeiten und die zugeordneten Mitarbeiter", "Horaires de travail et employés affectés"],
  ["مكتبة تقارير الحضور والمرتبات", "Library of attendance and payroll reports", "Bibliothek der Anwesenheits- und Gehaltsberichte", "Bibliothèque des rapports de présence et de paie"],
  ["المرتبات والإجازات ومهام الموارد البشرية", "Payroll, leave and HR tasks", "Gehälter, Urlaub und Personalaufgaben", "Paie, congés et tâches RH"],
  ["الوصول عن بعد", "Remote access", "Fernzugriff", "Accès à distance"],
  ["افتح البرنامج من أي مكان", "Open the program from anywhere", "Öffnen Sie das Programm von überall", "Ouvrez le programme où que vous soyez"],
  ["اسأل عن الحضور بالعربي", "Ask about attendance in Arabic", "Fragen zur Anwesenheit auf Arabisch stellen", "Posez vos questions sur les présences en arabe"],
  ["البصمة من الموبايل بالوجه والموقع", "Mobile clock-in with face and location checks", "Stempeln per Smartphone mit Gesichts- und Standortprüfung", "Pointage mobile avec contrôle du visage et de la position"],
  ["كل العمليات اللي اتعملت على النظام", "Every action carried out in the system", "Alle im System durchgeführten Aktionen", "Toutes les opérations effectuées dans le système"],
  ["بيانات المنشأة والمظهر والنسخ الاحتياطي", "Company details, appearance and backups", "Firmendaten, Darstellung und Datensicherung", "Données de l’entreprise, apparence et sauvegardes"],

  // Form fields of the pages
  ["من", "From", "Von", "Du"],
  ["إلى", "To", "Bis", "Au"],
  ["الموظف", "Employee", "Mitarbeiter", "Employé"],
  ["الشهر", "Month", "Monat", "Mois"],
  ["كل الموظفين", "All employees", "Alle Mitarbeiter", "Tous les employés"],
  ["جاري تحميل البيانات...", "Loading data…", "Daten werden geladen …", "Chargement des données…"],

  // Permissions
  ["عرض لوحة التحكم", "View dashboard", "Dashboard anzeigen", "Voir le tableau de bord"],
  ["عرض الموظفين", "View employees", "Mitarbeiter anzeigen", "Voir les employés"],
  ["إدارة الموظفين", "Manage employees", "Mitarbeiter verwalten", "Gérer les employés"],
  ["عرض الأجهزة", "View terminals", "Terminals anzeigen", "Voir les pointeuses"],
  ["إدارة الأجهزة", "Manage terminals", "Terminals verwalten", "Gérer les pointeuses"],
  ["عرض الحضور", "View attendance", "Anwesenheit anzeigen", "Voir les présences"],
  ["إدارة الحضور", "Manage attendance", "Anwesenheit verwalten", "Gérer les présences"],
  ["عرض الورديات", "View shifts", "Schichten anzeigen", "Voir les équipes"],
  ["إدارة الورديات", "Manage shifts", "Schichten verwalten", "Gérer les équipes"],
  ["عرض التقارير", "View reports", "Berichte anzeigen", "Voir les rapports"],
  ["عرض المرتبات", "View payroll", "Gehaltsabrechnung anzeigen", "Voir la paie"],
  ["إدارة المرتبات", "Manage payroll", "Gehaltsabrechnung verwalten", "Gérer la paie"],
  ["عرض الطلبات", "View requests", "Anträge anzeigen", "Voir les demandes"],
  ["إدارة الطلبات", "Manage requests", "Anträge verwalten", "Gérer les demandes"],
  ["عرض الإعدادات", "View settings", "Einstellungen anzeigen", "Voir les paramètres"],
  ["إدارة الإعدادات", "Manage settings", "Einstellungen verwalten", "Gérer les paramètres"],
  ["إدارة النسخ الاحتياطي", "Manage backups", "Datensicherungen verwalten", "Gérer les sauvegardes"],
  ["عرض سجل النشاط", "View activity log", "Aktivitätsprotokoll anzeigen", "Voir le journal d’activité"],

  // Status words
  ["نشط", "Active", "Aktiv", "Actif"],
  ["غير نشط", "Inactive", "Inaktiv", "Inactif"],
  ["موقوف", "Suspended", "Gesperrt", "Suspendu"],
  ["متصل", "Online", "Online", "En ligne"],
  ["غير متصل", "Offline", "Offline", "Hors ligne"],
  ["حضور", "Check-in", "Kommen", "Entrée"],
  ["انصراف", "Check-out", "Gehen", "Sortie"],
  ["قيد المراجعة", "Under review", "In Prüfung", "En cours d’examen"],
  ["مقبول", "Approved", "Genehmigt", "Approuvé"],
  ["مرفوض", "Rejected", "Abgelehnt", "Refusé"],
  ["متاح", "Reachable", "Erreichbar", "Joignable"],
  ["خطأ", "Error", "Fehler", "Erreur"],
  ["رجوع استراحة", "Back from break", "Pausenende", "Retour de pause"],
  ["خروج استراحة", "Break start", "Pausenbeginn", "Début de pause"],
  ["دخول إضافي", "Overtime in", "Überstunden Beginn", "Début d’heures supplémentaires"],
  ["خروج إضافي", "Overtime out", "Überstunden Ende", "Fin d’heures supplémentaires"],

  // Contact dialog and copying
  ["واتساب", "WhatsApp", "WhatsApp", "WhatsApp"],
  ["تليفون", "Telephone", "Telefon", "Téléphone"],
  ["البريد الإلكتروني", "E-mail", "E-Mail", "E-mail"],
  ["الموقع", "Website", "Website", "Site web"],
  ["نسخ بيانات النسخة", "Copy version details", "Versionsangaben kopieren", "Copier les informations de version"],
  ["تم النسخ", "Copied", "Kopiert", "Copié"],

  // Busy labels and notices
  ["جاري سحب البيانات من الأجهزة...", "Pulling data from the terminals…", "Daten werden von den Terminals abgerufen …", "Récupération des données des pointeuses…"],
  ["جاري عمل نسخة احتياطية...", "Creating a backup…", "Datensicherung wird erstellt …", "Création d’une sauvegarde…"],
  ["جاري تجهيز التقرير...", "Preparing the report…", "Bericht wird erstellt …", "Préparation du rapport…"],
  ["جاري حفظ التغييرات...", "Saving changes…", "Änderungen werden gespeichert …", "Enregistrement des modifications…"],
  ["تم تنفيذ العملية بنجاح", "Done successfully", "Erfolgreich ausgeführt", "Opération réussie"],
  ["المتصفح منع فتح نافذة الطباعة. اسمح بالنوافذ المنبثقة وجرّب تاني.", "The browser blocked the print window. Allow pop-ups and try again.", "Der Browser hat das Druckfenster blockiert. Erlauben Sie Pop-ups und versuchen Sie es erneut.", "Le navigateur a bloqué la fenêtre d’impression. Autorisez les fenêtres pop-up et réessayez."],

  // Smart attendance errors
  ["الحضور الذكي مش مفعّل في الشركة دي.", "Smart attendance is not enabled for this company.", "Die smarte Zeiterfassung ist für dieses Unternehmen nicht aktiviert.", "Le pointage intelligent n’est pas activé pour cette entreprise."],
  ["لازم تسجّل وشّك الأول قبل البصمة من الموبايل.", "You need to register your face before clocking in from your phone.", "Sie müssen Ihr Gesicht registrieren, bevor Sie per Smartphone stempeln können.", "Vous devez enregistrer votre visage avant de pointer depuis votre téléphone."],
  ["بيانات الوش اللي اتبعتت مش سليمة. جرّب تاني.", "The face data that was sent is not valid. Please try again.", "Die übermittelten Gesichtsdaten sind ungültig. Bitte versuchen Sie es erneut.", "Les données du visage envoyées ne sont pas valides. Veuillez réessayer."],
  ["مش قادرين نشوف وشّك. خلي الإضاءة كويسة وبص للكاميرا.", "We cannot see your face. Make sure the lighting is good and look at the camera.", "Ihr Gesicht ist nicht zu erkennen. Sorgen Sie für gutes Licht und schauen Sie in die Kamera.", "Nous ne voyons pas votre visage. Assurez-vous d’un bon éclairage et regardez la caméra."],
  ["الوش مش مطابق للوش المسجّل.", "The face does not match the registered face.", "Das Gesicht stimmt nicht mit dem registrierten Gesicht überein.", "Le visage ne correspond pas au visage enregistré."],
  ["اختبار الحركة ما نجحش. اتبع التعليمات وجرّب تاني.", "The liveness check failed. Follow the instructions and try again.", "Die Lebendprüfung ist fehlgeschlagen. Folgen Sie den Anweisungen und versuchen Sie es erneut.", "Le contrôle de présence réelle a échoué. Suivez les instructions et réessayez."],
  ["لازم تسمح بتحديد الموقع عشان تبصم.", "You need to allow location access to clock in.", "Sie müssen den Standortzugriff erlauben, um zu stempeln.", "Vous devez autoriser l’accès à votre position pour pointer."],
  ["مفيش مواقع مسموح البصمة منها لحد دلوقتي.", "No locations have been approved for clocking in yet.", "Es wurden noch keine Standorte zum Stempeln freigegeben.", "Aucun lieu n’est encore autorisé pour le pointage."],
  ["إنت برّه المكان المسموح بالبصمة منه.", "You are outside the area where clocking in is allowed.", "Sie befinden sich außerhalb des Bereichs, in dem gestempelt werden darf.", "Vous êtes en dehors de la zone où le pointage est autorisé."],
  ["دقة الموقع ضعيفة. استنى شوية أو اطلع في مكان مفتوح.", "Your location is not accurate enough. Wait a moment or move to an open area.", "Ihr Standort ist zu ungenau. Warten Sie einen Moment oder gehen Sie an einen offenen Ort.", "Votre position n’est pas assez précise. Patientez un instant ou allez dans un endroit dégagé."],
  ["لازم تبدأ خطوة التحقق الأول.", "You need to start the verification step first.", "Sie müssen zuerst den Prüfschritt starten.", "Vous devez d’abord lancer l’étape de vérification."],
  ["خطوة التحقق مش سليمة. ابدأ من جديد.", "The verification step is not valid. Please start again.", "Der Prüfschritt ist ungültig. Bitte beginnen Sie von vorn.", "L’étape de vérification n’est pas valide. Veuillez recommencer."],
  ["خطوة التحقق دي اتستخدمت قبل كده. ابدأ من جديد.", "This verification step has already been used. Please start again.", "Dieser Prüfschritt wurde bereits verwendet. Bitte beginnen Sie von vorn.", "Cette étape de vérification a déjà été utilisée. Veuillez recommencer."],
  ["وقت خطوة التحقق خلص. ابدأ من جديد.", "The verification step has expired. Please start again.", "Der Prüfschritt ist abgelaufen. Bitte beginnen Sie von vorn.", "L’étape de vérification a expiré. Veuillez recommencer."],
  ["لازم صورة إثبات مع البصمة.", "A proof photo is required with the clock-in.", "Zum Stempeln ist ein Nachweisfoto erforderlich.", "Une photo justificative est requise pour le pointage."],
  ["صورة الإثبات مش موجودة.", "The proof photo was not found.", "Das Nachweisfoto wurde nicht gefunden.", "La photo justificative est introuvable."],
  ["بيانات الموقع مش سليمة.", "The location data is not valid.", "Die Standortdaten sind ungültig.", "Les données de position ne sont pas valides."],
  ["قراءات الموقع مش كفاية. استنى ثواني وجرّب تاني.", "Not enough location readings. Wait a few seconds and try again.", "Nicht genügend Standortmessungen. Warten Sie einige Sekunden und versuchen Sie es erneut.", "Relevés de position insuffisants. Patientez quelques secondes et réessayez."],
  ["قراءات الموقع مش متسقة مع بعض. جرّب تاني.", "The location readings do not agree with each other. Please try again.", "Die Standortmessungen passen nicht zusammen. Bitte versuchen Sie es erneut.", "Les relevés de position ne concordent pas. Veuillez réessayer."],
  ["لازم نتعرّف على الموبايل ده الأول.", "This phone must be identified first.", "Dieses Smartphone muss zuerst erkannt werden.", "Ce téléphone doit d’abord être identifié."],
  ["الموبايل ده مش مسموح له بالبصمة.", "This phone is not authorized for clocking in.", "Dieses Smartphone ist nicht zum Stempeln berechtigt.", "Ce téléphone n’est pas autorisé à pointer."],
  ["إنت لسه باصم من شوية. استنى شوية وجرّب تاني.", "You clocked in only a moment ago. Wait a little and try again.", "Sie haben gerade erst gestempelt. Warten Sie kurz und versuchen Sie es erneut.", "Vous venez de pointer. Patientez un peu et réessayez."],
  ["صور الوش مش متشابهة كفاية. سجّل وشّك من جديد.", "The face photos are not similar enough. Please register your face again.", "Die Gesichtsfotos ähneln sich nicht genug. Bitte registrieren Sie Ihr Gesicht erneut.", "Les photos du visage ne se ressemblent pas assez. Veuillez enregistrer à nouveau votre visage."],

  // Error labels: sessions, permissions and forms
  ["انتهت جلسة تسجيل الدخول", "Your session has expired", "Ihre Sitzung ist abgelaufen", "Votre session a expiré"],
  ["ليس لديك صلاحية لتنفيذ هذه العملية", "You do not have permission to do this", "Sie haben keine Berechtigung für diese Aktion", "Vous n’avez pas l’autorisation d’effectuer cette opération"],
  ["هذه العملية لمدير النظام فقط", "Only the system administrator can do this", "Diese Aktion ist nur dem Systemadministrator vorbehalten", "Cette opération est réservée à l’administrateur système"],
  ["أكمل الحقول المطلوبة", "Please fill in the required fields", "Bitte füllen Sie die Pflichtfelder aus", "Veuillez remplir les champs obligatoires"],
  ["اسم المستخدم أو كلمة المرور غلط.", "Wrong user name or password.", "Benutzername oder Passwort ist falsch.", "Nom d’utilisateur ou mot de passe incorrect."],
  ["الحساب ده موقوف. كلّم مدير النظام.", "This account is disabled. Contact your system administrator.", "Dieses Konto ist gesperrt. Wenden Sie sich an Ihren Systemadministrator.", "Ce compte est désactivé. Contactez votre administrateur système."],
  ["كلمة المرور لازم تكون 6 حروف على الأقل.", "The password must be at least 6 characters long.", "Das Passwort muss mindestens 6 Zeichen lang sein.", "Le mot de passe doit comporter au moins 6 caractères."],
  ["كلمة المرور لازم تكون 8 حروف على الأقل.", "The password must be at least 8 characters long.", "Das Passwort muss mindestens 8 Zeichen lang sein.", "Le mot de passe doit comporter au moins 8 caractères."],
  ["كلمة المرور الحالية غلط.", "The current password is wrong.", "Das aktuelle Passwort ist falsch.", "Le mot de passe actuel est incorrect."],
  ["كلمة المرور دي هي كلمة السر الافتراضية للبرنامج، وأي حد عنده البرنامج يعرفها. اختار كلمة مرور تانية.", "This is the program's default password, which anyone who has the program knows. Choose another password.", "Das ist das Standardpasswort des Programms, das jeder kennt, der das Programm hat. Wählen Sie ein anderes Passwort.", "C’est le mot de passe par défaut du programme, que connaît quiconque possède le programme. Choisissez un autre mot de passe."],
  ["مينفعش تمسح الحساب اللي إنت داخل بيه.", "You cannot delete the account you are signed in with.", "Sie können das Konto, mit dem Sie angemeldet sind, nicht löschen.", "Vous ne pouvez pas supprimer le compte avec lequel vous êtes connecté."],
  ["مينفعش تشيل آخر مدير للنظام.", "You cannot remove the last system administrator.", "Der letzte Systemadministrator kann nicht entfernt werden.", "Vous ne pouvez pas retirer le dernier administrateur système."],
  ["الصفحة دي لحسابات الموظفين بس.", "This page is for employee accounts only.", "Diese Seite ist nur für Mitarbeiterkonten.", "Cette page est réservée aux comptes des employés."],
  ["لازم تأكد العملية الأول.", "Please confirm the operation first.", "Bitte bestätigen Sie den Vorgang zuerst.", "Veuillez d’abord confirmer l’opération."],
  ["حصلت مشكلة في الخدمة. جرّب تاني بعد شوية.", "The service ran into a problem. Please try again shortly.", "Im Dienst ist ein Problem aufgetreten. Bitte versuchen Sie es gleich noch einmal.", "Le service a rencontré un problème. Veuillez réessayer dans un instant."],
  ["الخدمة مشغولة بعملية على جهاز البصمة وما ردّتش في الوقت. استنى لحد ما تخلص وجرّب تاني.", "The service is busy with a terminal operation and did not answer in time. Wait until it has finished, then try again.", "Der Dienst ist mit einem Terminalvorgang beschäftigt und hat nicht rechtzeitig geantwortet. Warten Sie, bis er abgeschlossen ist, und versuchen Sie es dann erneut.", "Le service est occupé par une opération sur une pointeuse et n’a pas répondu à temps. Attendez qu’elle se termine, puis réessayez."],

  // Error labels: remote access
  ["نظام الشركة بطيء في الرد دلوقتي. جرّب تاني بعد شوية.", "The company system is slow to respond right now. Please try again shortly.", "Das Firmensystem antwortet gerade nur langsam. Bitte versuchen Sie es gleich noch einmal.", "Le système de l’entreprise répond lentement en ce moment. Veuillez réessayer dans un instant."],
  ["جرّب تاني بعد", "Try again in", "Versuchen Sie es erneut in", "Réessayez dans"],
  ["محاولات دخول غلط كتير على الحساب ده. الدخول عن بعد متوقف شوية.", "Too many failed sign-ins on this account. Remote sign-in is paused for a while.", "Zu viele fehlgeschlagene Anmeldungen bei diesem Konto. Die Anmeldung aus der Ferne ist eine Weile gesperrt.", "Trop de connexions échouées sur ce compte. La connexion à distance est suspendue un moment."],
  ["كلمة سر مدير النظام لسه هي كلمة السر الافتراضية للبرنامج. غيّرها الأول، وبعدين شغّل الوصول عن بعد.", "The administrator's password is still the program's default password. Change it first, then turn remote access on.", "Das Passwort des Administrators ist noch das Standardpasswort des Programms. Ändern Sie es zuerst und schalten Sie dann den Fernzugriff ein.", "Le mot de passe de l’administrateur est toujours celui par défaut du programme. Changez-le d’abord, puis activez l’accès à distance."],
  ["الطلب ده فيه بيانات في رأسه مش مسموحة من خلال الوصول عن بعد.", "This request carries headers that are not allowed through remote access.", "Diese Anfrage enthält Kopfzeilen, die über den Fernzugriff nicht erlaubt sind.", "Cette requête contient des en-têtes non autorisés via l’accès à distance."],
  ["رقم الشركة ده مش متسجّل عند خادم الوصول عن بعد. اتأكد من الرابط أو من رقم الشركة.", "This company ID is not known to the remote access server. Check the link or the company ID.", "Diese Firmen-ID ist dem Fernzugriffsserver nicht bekannt. Prüfen Sie den Link oder die Firmen-ID.", "Cet identifiant d’entreprise est inconnu du serveur d’accès à distance. Vérifiez le lien ou l’identifiant."],
  ["طلبات كتير في وقت قصير. استنى شوية وجرّب تاني.", "Too many requests in a short time. Wait a moment and try again.", "Zu viele Anfragen in kurzer Zeit. Warten Sie einen Moment und versuchen Sie es erneut.", "Trop de requêtes en peu de temps. Patientez un instant et réessayez."],
  ["نظام الشركة غير متصل الآن. تأكد أن جهاز MIVAK في الشركة شغال ومتوصل بالإنترنت.", "The company system is offline. Make sure the MIVAK computer at the company is running and connected to the internet.", "Das Firmensystem ist nicht erreichbar. Stellen Sie sicher, dass der MIVAK-Rechner im Unternehmen läuft und mit dem Internet verbunden ist.", "Le système de l’entreprise est hors ligne. Vérifiez que l’ordinateur MIVAK de l’entreprise est allumé et connecté à Internet."],
  ["الطلب ده مش مسموح من خلال الوصول عن بعد.", "This request is not allowed through remote access.", "Diese Anfrage ist über den Fernzugriff nicht erlaubt.", "Cette requête n’est pas autorisée via l’accès à distance."],
  ["سر الربط بتاع التثبيت ده مش ممكن يتقري هنا.", "The relay secret of this installation cannot be read here.", "Das Relay-Geheimnis dieser Installation kann hier nicht gelesen werden.", "Le secret de relais de cette installation ne peut pas être lu ici."],

  // Error labels: employees, departments, shifts and the workbook
  ["اختار موظف الأول.", "Please choose an employee first.", "Bitte wählen Sie zuerst einen Mitarbeiter aus.", "Veuillez d’abord choisir un employé."],
  ["الموظف ده غير نشط.", "This employee is inactive.", "Dieser Mitarbeiter ist inaktiv.", "Cet employé est inactif."],
  ["اختار موظف واحد على الأقل.", "Please choose at least one employee.", "Bitte wählen Sie mindestens einen Mitarbeiter aus.", "Veuillez choisir au moins un employé."],
  ["تعذر تحميل قائمة الموظفين.", "The employee list could not be loaded.", "Die Mitarbeiterliste konnte nicht geladen werden.", "Impossible de charger la liste des employés."],
  ["تعذر تحميل بيانات الموظف.", "The employee’s details could not be loaded.", "Die Mitarbeiterdaten konnten nicht geladen werden.", "Impossible de charger les données de l’employé."],
  ["الموظف مش موجود.", "Employee not found.", "Mitarbeiter nicht gefunden.", "Employé introuvable."],
  ["اختار فرع الموظف.", "Please choose the employee’s branch.", "Bitte wählen Sie die Filiale des Mitarbeiters aus.", "Veuillez choisir l’agence de l’employé."],
  ["اكتب اسم القسم.", "Please enter the department name.", "Bitte geben Sie den Namen der Abteilung ein.", "Veuillez saisir le nom du service."],
  ["القسم مش موجود.", "Department not found.", "Abteilung nicht gefunden.", "Service introuvable."],
  ["فيه قسم تاني بالاسم ده. اختار اسم تاني.", "Another department has this name. Choose another name.", "Eine andere Abteilung trägt diesen Namen. Wählen Sie einen anderen Namen.", "Un autre service porte ce nom. Choisissez un autre nom."],
  ["الوردية مش موجودة.", "Shift not found.", "Schicht nicht gefunden.", "Équipe introuvable."],
  ["بعض الموظفين ما اتزامنوش مع الأجهزة. راجع حالتهم وجرّب تاني.", "Some employees were not synchronized with the terminals. Check their status and try again.", "Einige Mitarbeiter wurden nicht mit den Terminals synchronisiert. Prüfen Sie ihren Status und versuchen Sie es erneut.", "Certains employés n’ont pas été synchronisés avec les pointeuses. Vérifiez leur état et réessayez."],
  ["تسجيل الحضور اليدوي مقفول.", "Manual attendance entry is switched off.", "Die manuelle Anwesenheitserfassung ist ausgeschaltet.", "La saisie manuelle des présences est désactivée."],
  ["اختار ملف Excel الأول.", "Please choose an Excel file first.", "Bitte wählen Sie zuerst eine Excel-Datei aus.", "Veuillez d’abord choisir un fichier Excel."],
  ["ملف Excel مش سليم.", "The Excel file is not valid.", "Die Excel-Datei ist ungültig.", "Le fichier Excel n’est pas valide."],
  ["ملف Excel مش سليم أو حجمه كبير.", "The Excel file is not valid or is too large.", "Die Excel-Datei ist ungültig oder zu groß.", "Le fichier Excel n’est pas valide ou est trop volumineux."],
  ["ورقة الموظفين في الملف مش سليمة.", "The employee sheet in the file is not valid.", "Das Mitarbeiterblatt in der Datei ist ungültig.", "La feuille des employés du fichier n’est pas valide."],
  ["عناوين الأعمدة في الملف مش مطابقة للنموذج.", "The column headings in the file do not match the template.", "Die Spaltenüberschriften der Datei entsprechen nicht der Vorlage.", "Les en-têtes de colonnes du fichier ne correspondent pas au modèle."],
  ["الملف فاضي.", "The file is empty.", "Die Datei ist leer.", "Le fichier est vide."],
  ["في الملف أخطاء. صلّحها وارفعه تاني.", "The file contains errors. Correct them and upload it again.", "Die Datei enthält Fehler. Korrigieren Sie sie und laden Sie die Datei erneut hoch.", "Le fichier contient des erreurs. Corrigez-les et importez-le à nouveau."],
  ["تعذر تصدير ملف Excel.", "The Excel file could not be exported.", "Die Excel-Datei konnte nicht exportiert werden.", "Impossible d’exporter le fichier Excel."],

  // Error labels: portal and requests
  ["رابط الدعوة مش سليم.", "The invitation link is not valid.", "Der Einladungslink ist ungültig.", "Le lien d’invitation n’est pas valide."],
  ["رابط الدعوة ده اتستخدم قبل كده.", "This invitation link has already been used.", "Dieser Einladungslink wurde bereits verwendet.", "Ce lien d’invitation a déjà été utilisé."],
  ["رابط الدعوة انتهت صلاحيته.", "The invitation link has expired.", "Der Einladungslink ist abgelaufen.", "Le lien d’invitation a expiré."],
  ["نوع الطلب مش سليم.", "The request type is not valid.", "Die Antragsart ist ungültig.", "Le type de demande n’est pas valide."],
  ["التواريخ مش سليمة.", "The dates are not valid.", "Die Datumsangaben sind ungültig.", "Les dates ne sont pas valides."],
  ["الأوقات مش سليمة.", "The times are not valid.", "Die Uhrzeiten sind ungültig.", "Les heures ne sont pas valides."],
  ["اكتب تفاصيل الطلب.", "Please enter the details of the request.", "Bitte geben Sie die Einzelheiten des Antrags ein.", "Veuillez saisir le détail de la demande."],
  ["الطلب ده اتاخد فيه قرار قبل كده.", "A decision has already been made on this request.", "Über diesen Antrag wurde bereits entschieden.", "Une décision a déjà été prise sur cette demande."],
  ["الطلب مش موجود.", "Request not found.", "Antrag nicht gefunden.", "Demande introuvable."],
  ["المرفق مش موجود.", "Attachment not found.", "Anhang nicht gefunden.", "Pièce jointe introuvable."],
  ["القرار مش سليم.", "The decision is not valid.", "Die Entscheidung ist ungültig.", "La décision n’est pas valide."],

  // Error labels: terminals
  ["الجهاز ما أكدش حفظ بيانات الموظف. جرّب تاني.", "The terminal did not confirm that it saved the employee. Please try again.", "Das Terminal hat das Speichern des Mitarbeiters nicht bestätigt. Bitte versuchen Sie es erneut.", "La pointeuse n’a pas confirmé l’enregistrement de l’employé. Veuillez réessayer."],
  ["الجهاز ما بدأش تسجيل البصمة. جرّب تاني.", "The terminal did not start the fingerprint enrollment. Please try again.", "Das Terminal hat die Fingerabdruckerfassung nicht gestartet. Bitte versuchen Sie es erneut.", "La pointeuse n’a pas lancé l’enregistrement de l’empreinte. Veuillez réessayer."],
  ["وقت تسجيل البصمة خلص. حط صباعك على الجهاز وجرّب تاني.", "Fingerprint enrollment timed out. Place your finger on the terminal and try again.", "Die Fingerabdruckerfassung hat zu lange gedauert. Legen Sie Ihren Finger auf das Terminal und versuchen Sie es erneut.", "Le délai d’enregistrement de l’empreinte est dépassé. Posez votre doigt sur la pointeuse et réessayez."],
  ["تسجيل البصمة ما نجحش. جرّب تاني.", "Fingerprint enrollment failed. Please try again.", "Die Fingerabdruckerfassung ist fehlgeschlagen. Bitte versuchen Sie es erneut.", "L’enregistrement de l’empreinte a échoué. Veuillez réessayer."],
  ["تعذر مسح الكارت من الجهاز.", "The card could not be removed from the terminal.", "Die Karte konnte nicht vom Terminal entfernt werden.", "Impossible de supprimer la carte de la pointeuse."],
  ["الجهاز مسح جزء من الكروت بس. الكروت اللي اتمسحت اتشالت من بيانات الموظفين، والباقي لسه على الجهاز. جرّب تاني.", "The terminal cleared only some of the cards. The cleared ones were removed from the employees’ records; the rest are still on the terminal. Please try again.", "Das Terminal hat nur einen Teil der Karten gelöscht. Die gelöschten wurden aus den Mitarbeiterdaten entfernt, die übrigen sind noch auf dem Terminal. Bitte versuchen Sie es erneut.", "La pointeuse n’a effacé qu’une partie des cartes. Celles effacées ont été retirées des fiches des employés ; les autres sont encore sur la pointeuse. Veuillez réessayer."],
  ["كود الموظف ده بتاع موظف تاني. غيّره وجرّب تاني.", "This employee code belongs to another employee. Change it and try again.", "Diese Personalnummer gehört einem anderen Mitarbeiter. Ändern Sie sie und versuchen Sie es erneut.", "Ce matricule appartient à un autre employé. Modifiez-le et réessayez."],
  ["رقم جهاز البصمة ده بتاع موظف تاني. غيّره وجرّب تاني.", "This terminal ID belongs to another employee. Change it and try again.", "Diese Terminal-ID gehört einem anderen Mitarbeiter. Ändern Sie sie und versuchen Sie es erneut.", "Cet ID pointeuse appartient à un autre employé. Modifiez-le et réessayez."],
  ["الموظف مش موجود على الجهاز.", "The employee does not exist on the terminal.", "Der Mitarbeiter ist auf dem Terminal nicht vorhanden.", "L’employé n’existe pas sur la pointeuse."],
  ["تعذر إضافة الموظف على الجهاز.", "The employee could not be added to the terminal.", "Der Mitarbeiter konnte dem Terminal nicht hinzugefügt werden.", "Impossible d’ajouter l’employé à la pointeuse."],
  ["الجهاز رد برد مش مفهوم. جرّب تاني.", "The terminal gave an answer that could not be understood. Please try again.", "Das Terminal hat eine unverständliche Antwort gegeben. Bitte versuchen Sie es erneut.", "La pointeuse a renvoyé une réponse incompréhensible. Veuillez réessayer."],
  ["فيه عملية تانية شغالة على الجهاز. استنى لحد ما تخلص.", "Another operation is running on the terminal. Wait until it has finished.", "Auf dem Terminal läuft gerade ein anderer Vorgang. Warten Sie, bis er abgeschlossen ist.", "Une autre opération est en cours sur la pointeuse. Attendez qu’elle se termine."],
  ["تعذر سحب الحركات من الجهاز.", "The punches could not be pulled from the terminal.", "Die Buchungen konnten nicht vom Terminal abgerufen werden.", "Impossible de récupérer les pointages de la pointeuse."],
  ["سحب الحركات أخد وقت أطول من اللازم. جرّب تاني.", "Pulling the punches took too long. Please try again.", "Das Abrufen der Buchungen hat zu lange gedauert. Bitte versuchen Sie es erneut.", "La récupération des pointages a pris trop de temps. Veuillez réessayer."],
  ["فحص الجهاز أخد وقت أطول من اللازم. اتأكد إنه شغال ومتوصل.", "Checking the terminal took too long. Make sure it is switched on and connected.", "Die Prüfung des Terminals hat zu lange gedauert. Stellen Sie sicher, dass es eingeschaltet und verbunden ist.", "La vérification de la pointeuse a pris trop de temps. Vérifiez qu’elle est allumée et connectée."],
  ["البحث عن الأجهزة أخد وقت أطول من اللازم.", "The search for terminals took too long.", "Die Suche nach Terminals hat zu lange gedauert.", "La recherche de pointeuses a pris trop de temps."],
  ["سحب الموظفين من الجهاز أخد وقت أطول من اللازم.", "Pulling the employees from the terminal took too long.", "Das Abrufen der Mitarbeiter vom Terminal hat zu lange gedauert.", "La récupération des employés de la pointeuse a pris trop de temps."],
  ["تعذر سحب الموظفين من الجهاز.", "The employees could not be pulled from the terminal.", "Die Mitarbeiter konnten nicht vom Terminal abgerufen werden.", "Impossible de récupérer les employés de la pointeuse."],
  ["برنامج تشغيل الجهاز ما ردّش.", "The terminal driver did not respond.", "Der Terminaltreiber hat nicht geantwortet.", "Le pilote de la pointeuse n’a pas répondu."],
  ["برنامج تشغيل الجهاز ما رجّعش رد سليم.", "The terminal driver did not return a valid answer.", "Der Terminaltreiber hat keine gültige Antwort geliefert.", "Le pilote de la pointeuse n’a pas renvoyé de réponse valide."],
  ["محرك الأجهزة القديم مش موجود.", "The legacy terminal engine is not installed.", "Die ältere Terminal-Engine ist nicht installiert.", "L’ancien moteur des pointeuses n’est pas installé."],
  ["تعذر قراءة الرقم التسلسلي للجهاز.", "The terminal’s serial number could not be read.", "Die Seriennummer des Terminals konnte nicht gelesen werden.", "Impossible de lire le numéro de série de la pointeuse."],
  ["بيانات الجهاز مش متاحة مؤقتًا. جرّب تاني بعد شوية.", "The terminal data is temporarily unavailable. Please try again shortly.", "Die Terminaldaten sind vorübergehend nicht verfügbar. Bitte versuchen Sie es gleich noch einmal.", "Les données de la pointeuse sont temporairement indisponibles. Veuillez réessayer dans un instant."],
  ["برنامج تشغيل الجهاز مش متاح.", "The terminal driver is not available.", "Der Terminaltreiber ist nicht verfügbar.", "Le pilote de la pointeuse n’est pas disponible."],
  ["حصلت مشكلة أثناء فحص الجهاز.", "A problem occurred while checking the terminal.", "Beim Prüfen des Terminals ist ein Problem aufgetreten.", "Un problème est survenu lors de la vérification de la pointeuse."],
  ["حصلت مشكلة أثناء اختبار الجهاز.", "A problem occurred while testing the terminal.", "Beim Testen des Terminals ist ein Problem aufgetreten.", "Un problème est survenu lors du test de la pointeuse."],
  ["حصلت مشكلة أثناء مزامنة الجهاز.", "A problem occurred while synchronizing the terminal.", "Beim Synchronisieren des Terminals ist ein Problem aufgetreten.", "Un problème est survenu lors de la synchronisation de la pointeuse."],
  ["الجهاز مش متاح دلوقتي.", "The terminal is not available right now.", "Das Terminal ist gerade nicht verfügbar.", "La pointeuse n’est pas disponible pour le moment."],
  ["الكتابة على الجهاز محتاجة التحكم فيه الأول.", "Writing to the terminal requires taking control of it first.", "Zum Schreiben auf das Terminal müssen Sie zuerst die Kontrolle darüber übernehmen.", "Pour écrire sur la pointeuse, il faut d’abord en prendre le contrôle."],
  ["مستنيين الجهاز يبعت بياناته.", "Waiting for the terminal to send its data.", "Es wird darauf gewartet, dass das Terminal seine Daten sendet.", "En attente de l’envoi des données par la pointeuse."],
  ["منفذ استقبال بيانات الأجهزة مش متاح.", "The port for receiving terminal data is not available.", "Der Port für den Empfang der Terminaldaten ist nicht verfügbar.", "Le port de réception des données des pointeuses n’est pas disponible."],
  ["اختبر الاتصال بالجهاز الأول.", "Please test the connection to the terminal first.", "Bitte testen Sie zuerst die Verbindung zum Terminal.", "Veuillez d’abord tester la connexion à la pointeuse."],
  ["الجهاز ده متسجّل قبل كده.", "This terminal is already registered.", "Dieses Terminal ist bereits registriert.", "Cette pointeuse est déjà enregistrée."],
  ["تعذر الاتصال بالجهاز. اتأكد من عنوانه وإنه شغال.", "Could not connect to the terminal. Check its address and make sure it is switched on.", "Keine Verbindung zum Terminal. Prüfen Sie seine Adresse und ob es eingeschaltet ist.", "Connexion à la pointeuse impossible. Vérifiez son adresse et qu’elle est allumée."],
  ["برنامج تشغيل أجهزة البصمة مش متسجّل على الكمبيوتر. ثبّته أو سجّله من جديد.", "The fingerprint terminal driver is not registered on this computer. Install or register it again.", "Der Treiber für die Fingerabdruck-Terminals ist auf diesem Computer nicht registriert. Installieren oder registrieren Sie ihn erneut.", "Le pilote des pointeuses biométriques n’est pas enregistré sur cet ordinateur. Installez-le ou enregistrez-le à nouveau."],
  ["الجهاز ما ردّش في الوقت. اتأكد إنه شغال ومتوصل بالشبكة.", "The terminal did not answer in time. Make sure it is switched on and connected to the network.", "Das Terminal hat nicht rechtzeitig geantwortet. Stellen Sie sicher, dass es eingeschaltet und mit dem Netzwerk verbunden ist.", "La pointeuse n’a pas répondu à temps. Vérifiez qu’elle est allumée et connectée au réseau."],
  ["برنامج الربط مع الأجهزة مش موجود. أعد تثبيت البرنامج.", "The terminal bridge program is missing. Please reinstall the program.", "Das Verbindungsprogramm für die Terminals fehlt. Bitte installieren Sie das Programm neu.", "Le programme de liaison avec les pointeuses est absent. Veuillez réinstaller le programme."],
  ["اختار جهاز الأول.", "Please choose a terminal first.", "Bitte wählen Sie zuerst ein Terminal aus.", "Veuillez d’abord choisir une pointeuse."],
  ["اكتب رقم الموظف على الجهاز.", "Please enter the employee’s number on the terminal.", "Bitte geben Sie die Nummer des Mitarbeiters auf dem Terminal ein.", "Veuillez saisir le numéro de l’employé sur la pointeuse."],
  ["ما اتقريش أي كارت في الوقت. قرّب الكارت من الجهاز وجرّب تاني.", "No card was read in time. Hold the card close to the terminal and try again.", "Es wurde rechtzeitig keine Karte gelesen. Halten Sie die Karte an das Terminal und versuchen Sie es erneut.", "Aucune carte n’a été lue à temps. Approchez la carte de la pointeuse et réessayez."],
  ["برنامج تشغيل أجهزة البصمة مش متسجّل على الكمبيوتر.", "The fingerprint terminal driver is not registered on this computer.", "Der Treiber für die Fingerabdruck-Terminals ist auf diesem Computer nicht registriert.", "Le pilote des pointeuses biométriques n’est pas enregistré sur cet ordinateur."],
  ["الجهاز ده مش بيدعم قراءة الكروت بالطريقة دي.", "This terminal does not support reading cards this way.", "Dieses Terminal unterstützt das Lesen von Karten auf diese Weise nicht.", "Cette pointeuse ne permet pas de lire les cartes de cette manière."],
  ["الجهاز محتاج كلمة سر الاتصال.", "The terminal requires its communication password.", "Das Terminal benötigt sein Verbindungspasswort.", "La pointeuse exige son mot de passe de communication."],
  ["الجهاز مش موجود.", "Terminal not found.", "Terminal nicht gefunden.", "Pointeuse introuvable."],
  ["مفيش جهاز متسجّل للفرع ده.", "No terminal is registered for this branch.", "Für diese Filiale ist kein Terminal registriert.", "Aucune pointeuse n’est enregistrée pour cette agence."],
  ["تعذر الاتصال بالجهاز.", "Could not connect to the terminal.", "Keine Verbindung zum Terminal möglich.", "Connexion à la pointeuse impossible."],
  ["العملية أخدت وقت أطول من اللازم. جرّب تاني.", "The operation took too long. Please try again.", "Der Vorgang hat zu lange gedauert. Bitte versuchen Sie es erneut.", "L’opération a pris trop de temps. Veuillez réessayer."],

  // Error labels: updates and technical texts
  ["تعذر البحث عن تحديثات. اتأكد من الإنترنت.", "Could not check for updates. Check your internet connection.", "Die Suche nach Updates ist fehlgeschlagen. Prüfen Sie Ihre Internetverbindung.", "Impossible de rechercher des mises à jour. Vérifiez votre connexion Internet."],
  ["توقيع التحديث مش سليم، فما اتثبتش.", "The update’s signature is not valid, so it was not installed.", "Die Signatur des Updates ist ungültig, daher wurde es nicht installiert.", "La signature de la mise à jour n’est pas valide : elle n’a donc pas été installée."],
  ["تعذر تحميل التحديث. جرّب تاني.", "The update could not be downloaded. Please try again.", "Das Update konnte nicht heruntergeladen werden. Bitte versuchen Sie es erneut.", "Impossible de télécharger la mise à jour. Veuillez réessayer."],
  ["التحديثات مقفولة في النسخة دي من البرنامج: اتبنت من غير مفتاح توقيع التحديثات.", "Updates are disabled in this build of the program: it was built without an update signing key.", "Updates sind in diesem Build des Programms deaktiviert: Es wurde ohne Schlüssel zum Signieren von Updates erstellt.", "Les mises à jour sont désactivées dans cette version du programme : elle a été compilée sans clé de signature des mises à jour."],
  ["Setup ما اشتغلش على الكمبيوتر.", "Setup could not be started on this computer.", "Das Setup konnte auf diesem Computer nicht gestartet werden.", "Le programme d’installation n’a pas pu être lancé sur cet ordinateur."],
  ["Setup محتاج صلاحيات مدير الكمبيوتر وما اتدّتلوش، فالتحديث ما اتثبتش.", "Setup needs the computer administrator’s rights and did not get them, so the update was not installed.", "Das Setup braucht die Rechte des Computeradministrators und hat sie nicht erhalten, daher wurde das Update nicht installiert.", "L’installation a besoin des droits d’administrateur de l’ordinateur et ne les a pas obtenus : la mise à jour n’a pas été installée."],
  ["Setup ما قدرش يوقف الخدمة الشغالة، فالإصدار الجديد ما اتثبتش.", "Setup could not stop the running service, so the new version was not installed.", "Das Setup konnte den laufenden Dienst nicht beenden, daher wurde die neue Version nicht installiert.", "L’installation n’a pas pu arrêter le service en cours : la nouvelle version n’a pas été installée."],
  ["Setup ما قدرش ينقل البيانات القديمة لمجلد أمان، فوقف قبل التثبيت.", "Setup could not move the old data to a safety folder, so it stopped before installing.", "Das Setup konnte die alten Daten nicht in einen Sicherheitsordner verschieben und hat vor der Installation aufgehört.", "L’installation n’a pas pu déplacer les anciennes données dans un dossier de sécurité et s’est arrêtée avant d’installer."],
  ["Setup ما قدرش يكتب ملفات البرنامج الجديدة.", "Setup could not write the new program files.", "Das Setup konnte die neuen Programmdateien nicht schreiben.", "L’installation n’a pas pu écrire les nouveaux fichiers du programme."],
  ["الإصدار الجديد ما اشتغلش بعد التثبيت.", "The new version could not be started after the installation.", "Die neue Version ließ sich nach der Installation nicht starten.", "La nouvelle version n’a pas pu être lancée après l’installation."],
  ["الإصدار الجديد ما ردّش بالإصدار المتوقع بعد التثبيت.", "The new version did not answer with the expected version after the installation.", "Die neue Version hat nach der Installation nicht mit der erwarteten Version geantwortet.", "La nouvelle version n’a pas répondu avec la version attendue après l’installation."],
  ["Setup قفل قبل ما يبدأ التثبيت، فالتحديث ما اتثبتش.", "The setup ended before the installation began, so the update was not installed.", "Das Setup wurde beendet, bevor die Installation begann; das Update wurde nicht installiert.", "L’installation s’est arrêtée avant de commencer ; la mise à jour n’a pas été installée."],
  ["الكمبيوتر ده مفيهوش نافذة لاختيار الملفات.", "This computer cannot show a window to choose a file.", "Dieser Computer kann kein Fenster zur Dateiauswahl anzeigen.", "Cet ordinateur ne peut pas afficher de fenêtre de choix de fichier."],
  ["اختار النسخة من جدول النسخ تحت، أو انسخ ملف النسخة لفولدر النسخ (Backups) وهيظهر في الجدول.", "Pick the backup from the list of backups below, or copy the backup file into the backups folder (Backups) and it will appear in the list.", "Wählen Sie die Sicherung aus der Liste unten, oder kopieren Sie die Sicherungsdatei in den Sicherungsordner (Backups); sie erscheint dann in der Liste.", "Choisissez la sauvegarde dans la liste ci-dessous, ou copiez le fichier de sauvegarde dans le dossier des sauvegardes (Backups) : il apparaîtra dans la liste."],
  ["الملف ده مش نسخة احتياطية.", "This file is not a backup.", "Diese Datei ist keine Datensicherung.", "Ce fichier n’est pas une sauvegarde."],
  ["تعذر عرض بيانات فارغة من قاعدة البيانات. تم إصلاح هذا المسار في V4.0.2.", "Empty data from the database could not be displayed. This path was fixed in V4.0.2.", "Leere Daten aus der Datenbank konnten nicht angezeigt werden. Dieser Pfad wurde in V4.0.2 behoben.", "Impossible d’afficher des données vides de la base de données. Ce chemin a été corrigé dans la V4.0.2."],
  ["تعذر الاتصال بالخدمة. تأكد إن البرنامج شغال وجرب تاني.", "Could not reach the service. Make sure the program is running and try again.", "Der Dienst ist nicht erreichbar. Stellen Sie sicher, dass das Programm läuft, und versuchen Sie es erneut.", "Impossible de joindre le service. Vérifiez que le programme est lancé et réessayez."],
  ["حصلت مشكلة مؤقتة في تحميل البيانات. جرب تاني، ولو اتكررت كلم الدعم.", "A temporary problem occurred while loading the data. Please try again, and contact support if it happens again.", "Beim Laden der Daten ist ein vorübergehendes Problem aufgetreten. Bitte versuchen Sie es erneut und wenden Sie sich an den Support, falls es wieder auftritt.", "Un problème temporaire est survenu lors du chargement des données. Veuillez réessayer et contactez le support si cela se reproduit."],

  // Weekdays and months
  ["الأحد", "Sunday", "Sonntag", "Dimanche"],
  ["الإثنين", "Monday", "Montag", "Lundi"],
  ["الثلاثاء", "Tuesday", "Dienstag", "Mardi"],
  ["الأربعاء", "Wednesday", "Mittwoch", "Mercredi"],
  ["الخميس", "Thursday", "Donnerstag", "Jeudi"],
  ["الجمعة", "Friday", "Freitag", "Vendredi"],
  ["السبت", "Saturday", "Samstag", "Samedi"],
  ["يناير", "January", "Januar", "Janvier"],
  ["فبراير", "February", "Februar", "Février"],
  ["مارس", "March", "März", "Mars"],
  ["أبريل", "April", "April", "Avril"],
  ["مايو", "May", "Mai", "Mai"],
  ["يونيو", "June", "Juni", "Juin"],
  ["يوليو", "July", "Juli", "Juillet"],
  ["أغسطس", "August", "August", "Août"],
  ["سبتمبر", "September", "September", "Septembre"],
  ["أكتوبر", "October", "Oktober", "Octobre"],
  ["نوفمبر", "November", "November", "Novembre"],
  ["ديسمبر", "December", "Dezember", "Décembre"],

  // Settings page
  ["المنشأة", "Company", "Unternehmen", "Entreprise"],
  ["المظهر واللغة", "Appearance and language", "Darstellung und Sprache", "Apparence et langue"],
  ["المزامنة", "Synchronization", "Synchronisierung", "Synchronisation"],
  ["النسخ الاحتياطي", "Backups", "Datensicherung", "Sauvegardes"],
  ["التحديثات", "Updates", "Updates", "Mises à jour"],
  ["حسابي", "My account", "Mein Konto", "Mon compte"],
  ["عن البرنامج", "About", "Über das Programm", "À propos"],
  ["جنيه مصري", "Egyptian pound", "Ägyptisches Pfund", "Livre égyptienne"],
  ["ريال سعودي", "Saudi riyal", "Saudi-Riyal", "Riyal saoudien"],
  ["درهم إماراتي", "UAE dirham", "VAE-Dirham", "Dirham des Émirats"],
  ["دينار كويتي", "Kuwaiti dinar", "Kuwait-Dinar", "Dinar koweïtien"],
  ["دولار", "US dollar", "US-Dollar", "Dollar américain"],
  ["مصر", "Egypt", "Ägypten", "Égypte"],
  ["السعودية", "Saudi Arabia", "Saudi-Arabien", "Arabie saoudite"],
  ["الإمارات", "United Arab Emirates", "Vereinigte Arabische Emirate", "Émirats arabes unis"],
  ["الكويت", "Kuwait", "Kuwait", "Koweït"],
  ["قطر", "Qatar", "Katar", "Qatar"],
  ["الأردن", "Jordan", "Jordanien", "Jordanie"],
  ["القاهرة", "Cairo", "Kairo", "Le Caire"],
  ["الرياض", "Riyadh", "Riad", "Riyad"],
  ["دبي", "Dubai", "Dubai", "Dubaï"],
  ["الدوحة", "Doha", "Doha", "Doha"],
  ["عمّان", "Amman", "Amman", "Amman"],
  ["طرابلس", "Tripoli", "Tripolis", "Tripoli"],
  ["لندن", "London", "London", "Londres"],
  ["كل 5 دقايق", "Every 5 minutes", "Alle 5 Minuten", "Toutes les 5 minutes"],
  ["كل 10 دقايق", "Every 10 minutes", "Alle 10 Minuten", "Toutes les 10 minutes"],
  ["كل ربع ساعة", "Every quarter of an hour", "Jede Viertelstunde", "Tous les quarts d’heure"],
  ["نسخة كل يوم", "One backup a day", "Eine Sicherung pro Tag", "Une sauvegarde par jour"],
  ["كل 3 أيام", "Every 3 days", "Alle 3 Tage", "Tous les 3 jours"],
  ["كل أسبوع", "Every week", "Jede Woche", "Toutes les semaines"],
  ["حفظ", "Save", "Speichern", "Enregistrer"],
  ["اسحب اللوجو هنا أو اضغط لاختيار صورة", "Drop the logo here or click to choose a picture", "Logo hierher ziehen oder klicken, um ein Bild auszuwählen", "Déposez le logo ici ou cliquez pour choisir une image"],
  ["اختيار صورة", "Choose picture", "Bild auswählen", "Choisir une image"],
  ["إزالة اللوجو", "Remove logo", "Logo entfernen", "Supprimer le logo"],
  ["اسم المنشأة", "Company name", "Firmenname", "Nom de l’entreprise"],
  ["النشاط", "Business activity", "Geschäftstätigkeit", "Activité"],
  ["العنوان", "Address", "Adresse", "Adresse"],
  ["التليفون", "Telephone", "Telefon", "Téléphone"],
  ["السجل التجاري", "Commercial register no.", "Handelsregisternummer", "N° du registre du commerce"],
  ["البطاقة الضريبية", "Tax ID", "Steuernummer", "N° d’identification fiscale"],
  ["العملة", "Currency", "Währung", "Devise"],
  ["الدولة", "Country", "Land", "Pays"],
  ["المنطقة الزمنية", "Time zone", "Zeitzone", "Fuseau horaire"],
  ["حفظ بيانات المنشأة", "Save company details", "Firmendaten speichern", "Enregistrer les données de l’entreprise"],
  ["دي إعدادات الشركة كلها، وحسابك مقصور على فرع واحد: تقدر تشوفها بس.", "These are the whole company's settings, and your account is kept to one branch: you can only view them.", "Dies sind die Einstellungen des ganzen Unternehmens, und Ihr Konto ist auf eine Filiale beschränkt: Sie können sie nur ansehen.", "Ce sont les réglages de toute l’entreprise, et votre compte est limité à une agence : vous pouvez seulement les consulter."],
  ["اختار ملف صورة سليم", "Please choose a valid image file", "Bitte wählen Sie eine gültige Bilddatei aus", "Veuillez choisir un fichier image valide"],
  ["اكتب اسم المنشأة", "Please enter the company name", "Bitte geben Sie den Firmennamen ein", "Veuillez saisir le nom de l’entreprise"],
  ["تم حفظ بيانات المنشأة", "Company details saved", "Firmendaten gespeichert", "Données de l’entreprise enregistrées"],
  ["المظهر", "Appearance", "Darstellung", "Apparence"],
  ["فاتح", "Light", "Hell", "Clair"],
  ["داكن", "Dark", "Dunkel", "Sombre"],
  ["لغة الواجهة", "Interface language", "Sprache der Oberfläche", "Langue de l’interface"],
  ["مزامنة تلقائية مع أجهزة البصمة", "Automatic synchronization with the fingerprint terminals", "Automatische Synchronisierung mit den Fingerabdruck-Terminals", "Synchronisation automatique avec les pointeuses biométriques"],
  ["كل قد إيه", "How often", "Wie oft", "Fréquence"],
  ["مزامنة عند تشغيل البرنامج", "Synchronize when the program starts", "Beim Programmstart synchronisieren", "Synchroniser au démarrage du programme"],
  ["تم الحفظ", "Saved", "Gespeichert", "Enregistré"],
  ["لسه", "Not yet", "Noch keine", "Pas encore"],
  ["آخر نسخة", "Last backup", "Letzte Sicherung", "Dernière sauvegarde"],
  ["عدد النسخ", "Number of backups", "Anzahl der Sicherungen", "Nombre de sauvegardes"],
  ["فترة النسخ التلقائي", "Automatic backup interval", "Intervall der automatischen Sicherung", "Intervalle de sauvegarde automatique"],
  ["بالأيام", "in days", "in Tagen", "en jours"],
  ["نسخة احتياطية الآن", "Back up now", "Jetzt sichern", "Sauvegarder maintenant"],
  ["فتح فولدر النسخ", "Open backup folder", "Sicherungsordner öffnen", "Ouvrir le dossier des sauvegardes"],
  ["استعادة من ملف", "Restore from file", "Aus Datei wiederherstellen", "Restaurer depuis un fichier"],
  ["النسخ التلقائي", "Automatic backup", "Automatische Sicherung", "Sauvegarde automatique"],
  ["الوقت", "Time", "Zeit", "Heure"],
  ["الحجم", "Size", "Größe", "Taille"],
  ["نوع النسخة", "Kind", "Art", "Type"],
  ["يدوية", "Manual", "Manuell", "Manuelle"],
  ["تلقائية", "Automatic", "Automatisch", "Automatique"],
  ["قبل الاستعادة", "Before a restore", "Vor einer Wiederherstellung", "Avant une restauration"],
  ["استرجاع", "Restore", "Wiederherstellen", "Restaurer"],
  ["💡 لو حطيت فولدر النسخ جوه فولدر بيتزامن مع السحابة هيبقى عندك نسخة برّه الجهاز.", "💡 If you put the backup folder inside a cloud-synchronized folder, you will also have a copy off this computer.", "💡 Wenn Sie den Sicherungsordner in einen mit der Cloud synchronisierten Ordner legen, haben Sie auch eine Kopie außerhalb dieses Computers.", "💡 Si vous placez le dossier des sauvegardes dans un dossier synchronisé avec le cloud, vous aurez aussi une copie hors de cet ordinateur."],
  ["تم إنشاء Backup بنجاح", "Backup created successfully", "Datensicherung erfolgreich erstellt", "Sauvegarde créée avec succès"],
  ["سيتم أخذ Backup أمان ثم استعادة النسخة المختارة. متابعة؟", "A safety backup will be made first, then the chosen backup will be restored. Continue?", "Zuerst wird eine Sicherheitskopie erstellt, dann wird die ausgewählte Sicherung wiederhergestellt. Fortfahren?", "Une sauvegarde de sécurité sera d’abord créée, puis la sauvegarde choisie sera restaurée. Continuer ?"],
  ["تمت الاستعادة. أعد تسجيل الدخول.", "Restore complete. Please sign in again.", "Wiederherstellung abgeschlossen. Bitte melden Sie sich erneut an.", "Restauration terminée. Veuillez vous reconnecter."],
  ["استرجاع نسخة", "Restore the backup of", "Sicherung wiederherstellen vom", "Restaurer la sauvegarde du"],
  ["هنعمل نسخة أمان من الوضع الحالي الأول، وبعدها هتحتاج تسجل دخول تاني.", "A safety backup of the current state will be made first; afterwards you will need to sign in again.", "Zuerst wird eine Sicherheitskopie des aktuellen Stands erstellt; danach müssen Sie sich erneut anmelden.", "Une sauvegarde de sécurité de l’état actuel sera d’abord créée ; ensuite, vous devrez vous reconnecter."],
  ["تم الاسترجاع — سجّل دخول تاني", "Restored — please sign in again", "Wiederhergestellt — bitte melden Sie sich erneut an", "Restauration effectuée — veuillez vous reconnecter"],
  ["تم", "Done", "Erledigt", "C’est fait"],
  ["النسخة الحالية", "Current version", "Aktuelle Version", "Version actuelle"],
  ["تغيير كلمة السر", "Change password", "Passwort ändern", "Changer le mot de passe"],
  ["كلمة السر الحالية", "Current password", "Aktuelles Passwort", "Mot de passe actuel"],
  ["كلمة السر الجديدة", "New password", "Neues Passwort", "Nouveau mot de passe"],
  ["تأكيد كلمة السر", "Confirm password", "Passwort bestätigen", "Confirmer le mot de passe"],
  ["6 حروف على الأقل", "At least 6 characters", "Mindestens 6 Zeichen", "Au moins 6 caractères"],
  ["التأكيد مش مطابق", "The confirmation does not match", "Die Bestätigung stimmt nicht überein", "La confirmation ne correspond pas"],
  ["تم تغيير كلمة السر", "Password changed", "Passwort geändert", "Mot de passe modifié"],
  ["الإصدار", "Version", "Version", "Version"],
  ["تفاصيل فنية للدعم", "Technical details for support", "Technische Angaben für den Support", "Détails techniques pour le support"],
  ["مسار قاعدة البيانات", "Database path", "Datenbankpfad", "Chemin de la base de données"],
  ["فولدر البيانات", "Data folder", "Datenordner", "Dossier des données"],
  ["ضعيفة جدًا", "Very weak", "Sehr schwach", "Très faible"],
  ["ضعيفة", "Weak", "Schwach", "Faible"],
  ["متوسطة", "Fair", "Mittel", "Moyen"],
  ["قوية", "Strong", "Stark", "Fort"],
  ["قوية جدًا", "Very strong", "Sehr stark", "Très fort"]
]);

// The word of a punch without a direction (a terminal's), on both pages.
MIVAK_I18N._addRows([
  ["حركة", "Punch", "Buchung", "Pointage"]
]);

// The punch types of both pages, which share their Arabic words with other texts ("دخول"
// is also the sign-in button): read where an element or a call names the "punch" context.
MIVAK_I18N._addRows([
  ["دخول", "In", "Kommen", "Entrée"],
  ["خروج", "Out", "Gehen", "Sortie"]
], 'punch');

// Words and phrases that follow a count, in the forms of each language (singular, plural);
// the Arabic forms last: the dual for 2, and the plural after 3 to 10. The phrases a screen
// shows after a count as they were given ("حركة اليوم", "موظف نشط") keep their Arabic but
// for the dual.
MIVAK_I18N._addPlurals([
  ["يوم", ["day", "days"], ["Tag", "Tage"], ["jour", "jours"], { two: "يومين", few: "أيام", other: "يوم" }],
  ["ساعة", ["hour", "hours"], ["Stunde", "Stunden"], ["heure", "heures"], { two: "ساعتين", few: "ساعات", other: "ساعة" }],
  ["دقيقة", ["minute", "minutes"], ["Minute", "Minuten"], ["minute", "minutes"], { two: "دقيقتين", few: "دقايق", other: "دقيقة" }],
  ["ثانية", ["second", "seconds"], ["Sekunde", "Sekunden"], ["seconde", "secondes"], { two: "ثانيتين", few: "ثواني", other: "ثانية" }],
  ["موظف", ["employee", "employees"], ["Mitarbeiter", "Mitarbeiter"], ["employé", "employés"], { two: "موظفين", few: "موظفين", other: "موظف" }],
  ["موظف نشط", ["active employee", "active employees"], ["aktiver Mitarbeiter", "aktive Mitarbeiter"], ["employé actif", "employés actifs"], { two: "موظفين نشطين", other: "موظف نشط" }],
  ["حاضر", ["present", "present"], ["anwesend", "anwesend"], ["présent", "présents"], { two: "حاضرين", few: "حاضرين", other: "حاضر" }],
  ["حاضر النهارده", ["present today", "present today"], ["heute anwesend", "heute anwesend"], ["présent aujourd’hui", "présents aujourd’hui"], { two: "حاضرين النهارده", other: "حاضر النهارده" }],
  ["بصمة", ["fingerprint", "fingerprints"], ["Fingerabdruck", "Fingerabdrücke"], ["empreinte", "empreintes"], { two: "بصمتين", few: "بصمات", other: "بصمة" }],
  ["كارت", ["card", "cards"], ["Karte", "Karten"], ["carte", "cartes"], { two: "كارتين", few: "كروت", other: "كارت" }],
  ["حركة", ["punch", "punches"], ["Buchung", "Buchungen"], ["pointage", "pointages"], { two: "حركتين", few: "حركات", other: "حركة" }],
  ["حركة اليوم", ["punch today", "punches today"], ["Buchung heute", "Buchungen heute"], ["pointage aujourd’hui", "pointages aujourd’hui"],
    { two: "حركتين اليوم", other: "حركة اليوم" }],
  ["يوجد", ["There is", "There are"], ["Es gibt", "Es gibt"], ["Il y a", "Il y a"]],
  ["خطأ — راجع الصفوف قبل الاستيراد", ["error — check the rows before importing", "errors — check the rows before importing"],
    ["Fehler — prüfen Sie die Zeilen vor dem Import", "Fehler — prüfen Sie die Zeilen vor dem Import"],
    ["erreur — vérifiez les lignes avant l’import", "erreurs — vérifiez les lignes avant l’import"]],
  ["موظف من غير راتب أساسي، فالصافي بتاعهم صفر.", ["employee has no base salary, so their net pay is zero.", "employees have no base salary, so their net pay is zero."],
    ["Mitarbeiter hat kein Grundgehalt, daher ist sein Nettolohn null.", "Mitarbeiter haben kein Grundgehalt, daher ist ihr Nettolohn null."],
    ["employé n’a pas de salaire de base : son salaire net est nul.", "employés n’ont pas de salaire de base : leur salaire net est nul."]]
]);

// "من" between two counts ("4 من 26": 4 of 26), which elsewhere starts a period ("من" a date).
MIVAK_I18N._addRows([
  ["من", "of", "von", "sur"]
], 'count_of');

// "كل" before a count of days ("كل 14 يوم": every 14 days), which elsewhere means "all".
MIVAK_I18N._addRows([
  ["كل", "Every", "Alle", "Tous les"]
], 'every');
