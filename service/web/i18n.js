// Run-time translation of the admin client. The pages are written in Arabic; this file
// replaces their texts in the live document with English, German or French ones: the
// static markup, every text the scripts write later, and the placeholder, title and
// accessibility label of every element. Lookups are exact on the trimmed text.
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

  // Each row: Arabic source, English, German, French. The rows live in the dictionary
  // section at the end of this file.
  var ROWS = [];
  var DICT = { ar: {}, en: {}, de: {}, fr: {} };

  function addRows(rows) {
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      var src = String(r[0]).trim();
      ROWS.push(r);
      DICT.ar[src] = src;
      DICT.en[src] = r[1];
      DICT.de[src] = r[2];
      DICT.fr[src] = r[3];
    }
  }

  // Texts with numbers, translated by pattern; the digits are taken over unchanged.
  var D = '([0-9\u0660-\u0669]+)';
  var PATTERNS = [
    { re: new RegExp('^' + D + '\\s*حركة اليوم$'),
      en: function (m) { return m[1] + ' punches today'; },
      de: function (m) { return m[1] + ' Buchungen heute'; },
      fr: function (m) { return m[1] + ' pointages aujourd\u2019hui'; } },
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

  function tr(s, l) {
    if (s === undefined || s === null) return s;
    s = String(s);
    l = l || get();
    if (l === 'ar' || !DICT[l]) return s;
    var t = s.trim();
    if (!t) return s;
    var out = Object.prototype.hasOwnProperty.call(DICT[l], t) ? DICT[l][t] : byPattern(t, l);
    if (out === null || out === undefined) return s;
    var start = s.indexOf(t);
    return s.slice(0, start) + out + s.slice(start + t.length);
  }

  function translatable(s) {
    if (!s || !ARABIC.test(s)) return false;
    var t = s.trim();
    return Object.prototype.hasOwnProperty.call(DICT.en, t) || byPattern(t, 'en') !== null;
  }

  var sources = typeof WeakMap === 'function' ? new WeakMap() : null;

  function skipParent(node) {
    var p = node.parentNode;
    var tag = p && p.nodeName;
    return tag === 'SCRIPT' || tag === 'STYLE' || tag === 'TEXTAREA';
  }

  function treatText(node, l) {
    if (!sources || skipParent(node)) return;
    var cur = node.nodeValue;
    var src = sources.get(node);
    if (src === undefined || (ARABIC.test(cur) && cur !== tr(src, l))) {
      src = cur;
      sources.set(node, src);
    }
    if (!translatable(src)) return;
    var want = tr(src, l);
    if (cur !== want) node.nodeValue = want;
  }

  function srcKey(attr) { return 'i18nSrc' + attr.replace('-', ''); }

  function treatElement(el, l) {
    for (var i = 0; i < ATTRS.length; i++) {
      var a = ATTRS[i];
      if (!el.hasAttribute(a)) continue;
      var v = el.getAttribute(a);
      var key = srcKey(a);
      if (el.dataset[key] === undefined || ARABIC.test(v)) el.dataset[key] = v;
      var src = el.dataset[key];
      if (translatable(src)) {
        var want = tr(src, l);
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
      h += '<option value="' + k + '"' + (k === cur ? ' selected' : '') + '>' + LANGS[k].name + '</option>';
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
    // Used by the dictionary section below.
    _addRows: addRows
  };

  if (typeof document !== 'undefined') {
    setDocumentLanguage(get());
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  }
})(typeof window !== 'undefined' ? window : this);
