// Lists the Arabic interface texts of the admin client that the translation dictionary
// lacks. Texts are taken from the string literals of the scripts and from the text and
// the placeholder, title, aria-label and alt attributes of the markup, each piece between
// two tags on its own, trimmed. A text counts as present when it has an ordinary row or a
// row in some translation context (which one a text stands in is only known at run time);
// every row, ordinary or in a context, must carry all three languages, and every context
// the client names (`data-i18n-ctx="..."`, or a literal third argument of `uiText` or
// `MIVAK_I18N.tr`) must have rows. Each page must also find the rows of its texts (those of
// its markup and of the scripts it loads) in the dictionaries it loads itself: a row that
// only another page loads leaves the text Arabic there. Exit status 1 when anything is missing.
//
//   node i18n_check.mjs <folder of the client files>
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

// Arabic texts that are data, not interface, or not a text of their own.
const EXEMPT = new Map([
  ['س', 'unit letter of a duration such as 3س 20د; written together with numbers'],
  ['د', 'unit letter of a duration such as 3س 20د; written together with numbers'],
  ['0د', 'a zero duration, written together with its unit letter']
]);

const ARABIC_LETTER = /[\u0621-\u064A\u066E-\u06D3\u06FA-\u06FF]/;
// The dictionary is i18n.js plus one i18n_<screen>.js file per screen that adds its own
// rows; every other script and page of the folder is interface (the generated and
// bundled files are not in the source folder).
const isDictionary = (f) => f === 'i18n.js' || /^i18n_.+\.js$/.test(f);
const scriptsOf = (dir) => readdirSync(dir).filter((f) => f.endsWith('.js') && !isDictionary(f)).sort();
const pagesOf = (dir) => readdirSync(dir).filter((f) => f.endsWith('.html')).sort();

// Runs the dictionary files as the pages do. Every row added is also kept as it was given,
// with its file and context, so a row that a later file adds again cannot hide a row
// without all its languages.
export function loadDictionary(dir, only) {
  const sandbox = { console };
  sandbox.window = sandbox;
  const added = [];
  let i18n;
  let file = '';
  Object.defineProperty(sandbox, 'MIVAK_I18N', {
    get: () => i18n,
    set: (v) => {
      const inner = v._addRows;
      v._addRows = (rows, ctx) => {
        for (const r of rows) added.push({ file, ctx: ctx ? String(ctx) : '', row: r });
        return inner(rows, ctx);
      };
      i18n = v;
    }
  });
  vm.createContext(sandbox);
  const files = only || ['i18n.js', ...readdirSync(dir).filter((f) => f !== 'i18n.js' && isDictionary(f)).sort()];
  for (const f of files) {
    file = f;
    vm.runInContext(readFileSync(path.join(dir, f), 'utf8'), sandbox, { filename: f });
  }
  return { i18n, added };
}

// The string literals of a script (quoted and template texts, without the ${} parts).
export function stringLiterals(src) {
  const out = [];
  let i = 0;
  let prev = '';  // the last significant character outside literals
  const n = src.length;
  const readEscape = () => {
    const c = src[i + 1];
    i += 2;
    if (c === 'n') return '\n';
    if (c === 't') return '\t';
    if (c === 'u') {
      const m = /^\{([0-9a-fA-F]+)\}|^([0-9a-fA-F]{4})/.exec(src.slice(i));
      if (m) { i += m[0].length; return String.fromCodePoint(parseInt(m[1] || m[2], 16)); }
    }
    return c;
  };
  while (i < n) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') { while (i < n && src[i] !== '\n') i++; continue; }
    if (c === '/' && src[i + 1] === '*') { const e = src.indexOf('*/', i + 2); i = e < 0 ? n : e + 2; continue; }
    if (c === '"' || c === "'") {
      let s = '';
      i++;
      while (i < n && src[i] !== c) { if (src[i] === '\\') s += readEscape(); else s += src[i++]; }
      i++;
      out.push(s);
      prev = 'a';
      continue;
    }
    if (c === '`') {
      let s = '';
      i++;
      while (i < n && src[i] !== '`') {
        if (src[i] === '\\') { s += readEscape(); continue; }
        if (src[i] === '$' && src[i + 1] === '{') {
          out.push(s);
          s = '';
          let depth = 1;
          const start = i + 2;
          i += 2;
          while (i < n && depth > 0) { if (src[i] === '{') depth++; else if (src[i] === '}') depth--; i++; }
          out.push(...stringLiterals(src.slice(start, i - 1)));
          continue;
        }
        s += src[i++];
      }
      i++;
      out.push(s);
      prev = 'a';
      continue;
    }
    if (c === '/' && (prev === '' || '(,=:[!&|?{};+-*%<>~^'.includes(prev))) {
      // A regular expression literal.
      i++;
      let inClass = false;
      while (i < n && (src[i] !== '/' || inClass) && src[i] !== '\n') {
        if (src[i] === '\\') i++;
        else if (src[i] === '[') inClass = true;
        else if (src[i] === ']') inClass = false;
        i++;
      }
      i++;
      while (i < n && /[a-z]/.test(src[i])) i++;
      prev = 'a';
      continue;
    }
    if (!/\s/.test(c)) prev = c;
    i++;
  }
  return out;
}

// The context names a piece of markup or a plain text gives in `data-i18n-ctx`.
export function markupContexts(s) {
  const out = [];
  const re = /\bdata-i18n-ctx\s*=\s*("([^"]*)"|'([^']*)')/g;
  let m;
  while ((m = re.exec(s))) out.push(m[2] !== undefined ? m[2] : m[3]);
  return out;
}

// The arguments of a call whose list begins at `open` (just after the "("): its text split
// at the commas outside brackets and literals (quoted or template ones), untrimmed.
export function callArgs(src, open) {
  const args = [];
  let depth = 0;
  let cur = '';
  for (let i = open; i < src.length; i++) {
    const c = src[i];
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < src.length && src[j] !== c) j += src[j] === '\\' ? 2 : 1;
      cur += src.slice(i, j + 1);
      i = j;
      continue;
    }
    if ('([{'.includes(c)) depth++;
    if (')]}'.includes(c)) {
      if (depth === 0) break;
      depth--;
    }
    if (c === ',' && depth === 0) { args.push(cur); cur = ''; continue; }
    cur += c;
  }
  args.push(cur);
  return args;
}

// The context names that script code passes as a literal third argument of `uiText(...)`
// or `MIVAK_I18N.tr(...)`. The arguments are split at the commas outside brackets and
// literals; a third argument that is not one quoted literal is not a context name here.
export function callContexts(src) {
  const out = [];
  const call = /(?:\buiText|\bMIVAK_I18N\.tr)\s*\(/g;
  let m;
  while ((m = call.exec(src))) {
    const args = callArgs(src, m.index + m[0].length);
    const lit = args.length === 3 ? /^\s*(["'])([^"'\\]*)\1\s*$/.exec(args[2]) : null;
    if (lit) out.push(lit[2]);
  }
  return out;
}

function decodeEntities(s) {
  return s.replace(/&nbsp;/g, ' ').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}

// The interface texts of a piece of markup (or of a plain text).
export function markupTexts(s) {
  const out = [];
  // A literal that begins inside a tag (the tag was opened by the literal before it).
  const gt = s.indexOf('>');
  const lt = s.indexOf('<');
  if (gt >= 0 && (lt < 0 || gt < lt)) s = s.slice(gt + 1);
  const tag = /<[^<>]*>/g;
  for (const t of s.match(tag) || []) {
    const attr = /\b(placeholder|title|aria-label|alt)\s*=\s*("([^"]*)"|'([^']*)')/g;
    let m;
    while ((m = attr.exec(t))) out.push(decodeEntities(m[3] !== undefined ? m[3] : m[4]));
  }
  for (const piece of s.split(tag)) out.push(decodeEntities(piece));
  return out.map((x) => x.trim()).filter((x) => ARABIC_LETTER.test(x));
}

function htmlTexts(src) {
  const texts = [];
  const scripts = [];
  const body = src.replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<script\b[^>]*>([\s\S]*?)<\/script>/gi, (all, code) => { scripts.push(code); return ''; })
    .replace(/<style\b[^>]*>[\s\S]*?<\/style>/gi, '');
  texts.push(...markupTexts(body));
  for (const code of scripts) for (const lit of stringLiterals(code)) texts.push(...markupTexts(lit));
  return texts;
}

export function clientTexts(dir) {
  const found = new Map();  // text -> first file
  const add = (t, file) => { if (!found.has(t)) found.set(t, file); };
  for (const f of pagesOf(dir)) for (const t of htmlTexts(readFileSync(path.join(dir, f), 'utf8'))) add(t, f);
  for (const f of scriptsOf(dir)) {
    for (const lit of stringLiterals(readFileSync(path.join(dir, f), 'utf8'))) {
      for (const t of markupTexts(lit)) add(t, f);
    }
  }
  return found;
}

// The scripts a page loads, in order (the files of the folder its <script src> names).
function pageScripts(dir, page) {
  const src = readFileSync(path.join(dir, page), 'utf8').replace(/<!--[\s\S]*?-->/g, '');
  const out = [];
  const re = /<script\b[^>]*\bsrc\s*=\s*["']([^"'?#]+)[^"']*["']/gi;
  let m;
  while ((m = re.exec(src))) {
    const f = path.basename(m[1]);
    if (readdirSync(dir).includes(f)) out.push(f);
  }
  return out;
}

// The Arabic texts of a page that the dictionaries it loads leave untranslated: a row in a
// dictionary only another page loads does not help it. [page, text, file] for each.
export function pageGaps(dir) {
  const gaps = [];
  for (const page of pagesOf(dir)) {
    const scripts = pageScripts(dir, page);
    const dicts = scripts.filter(isDictionary);
    if (!dicts.includes('i18n.js')) continue;
    const { i18n } = loadDictionary(dir, dicts);
    const texts = new Map();
    for (const t of htmlTexts(readFileSync(path.join(dir, page), 'utf8'))) if (!texts.has(t)) texts.set(t, page);
    for (const f of scripts.filter((x) => !isDictionary(x))) {
      for (const lit of stringLiterals(readFileSync(path.join(dir, f), 'utf8'))) {
        for (const t of markupTexts(lit)) if (!texts.has(t)) texts.set(t, f);
      }
    }
    for (const [t, file] of texts) {
      if (EXEMPT.has(t)) continue;
      if (['en', 'de', 'fr'].some((l) => !translated(i18n, t, l))) gaps.push([page, t, file]);
    }
  }
  return gaps;
}

// The translation contexts the pages and scripts name: context -> first file.
export function clientContexts(dir) {
  const found = new Map();
  const add = (c, file) => { if (!found.has(c)) found.set(c, file); };
  for (const f of pagesOf(dir)) {
    const src = readFileSync(path.join(dir, f), 'utf8');
    for (const c of markupContexts(src)) add(c, f);
    for (const c of callContexts(src)) add(c, f);
  }
  for (const f of scriptsOf(dir)) {
    const src = readFileSync(path.join(dir, f), 'utf8');
    for (const lit of stringLiterals(src)) for (const c of markupContexts(lit)) add(c, f);
    for (const c of callContexts(src)) add(c, f);
  }
  return found;
}

// Whether text `t` reads differently in language `l` through an ordinary or a context row.
function translated(i18n, t, l) {
  if (i18n.tr(t, l) !== t) return true;
  return Object.keys(i18n.CONTEXTS || {}).some((c) => i18n.tr(t, l, c) !== t);
}

// A row of Arabic, English, German, French that lacks a language or keeps Arabic letters
// in a translation.
function incompleteRow(r) {
  if (!Array.isArray(r) || !String(r[0] || '').trim()) return true;
  return [1, 2, 3].some((k) => typeof r[k] !== 'string' || !r[k].trim() || ARABIC_LETTER.test(r[k]));
}

function contextEntries(i18n) {
  return Object.values(i18n.CONTEXTS || {}).reduce((n, d) => n + Object.keys(d.en).length, 0);
}

function main() {
  const dir = process.argv[2];
  if (!dir) { console.error('usage: node i18n_check.mjs <web folder>'); process.exit(2); }
  const { i18n, added } = loadDictionary(dir);
  const texts = clientTexts(dir);
  const contexts = clientContexts(dir);
  const missing = [];
  const incomplete = [];
  const unknown = [];
  for (const [t, file] of texts) {
    if (EXEMPT.has(t)) continue;
    for (const l of ['en', 'de', 'fr']) {
      if (!translated(i18n, t, l)) { missing.push([t, file]); break; }
    }
  }
  for (const a of added) if (incompleteRow(a.row)) incomplete.push(a);
  // A word with plural forms has them in every language, at least its "other" form.
  for (const [src, forms] of Object.entries(i18n.PLURALS || {})) {
    if (['en', 'de', 'fr'].some((l) => !forms[l] || !String(forms[l].other || '').trim())) {
      incomplete.push({ file: 'plural forms', ctx: '', row: [src] });
    }
  }
  for (const [c, file] of contexts) if (!Object.prototype.hasOwnProperty.call(i18n.CONTEXTS || {}, c)) unknown.push([c, file]);
  // A text with a row somewhere may still lack one on a page that loads other dictionaries.
  const found = new Set(missing.map(([t]) => t));
  const gaps = pageGaps(dir).filter(([, t]) => !found.has(t));
  console.log(`${texts.size} Arabic interface texts in the client, ${Object.keys(i18n.DICT.en).length} dictionary entries, ` +
    `${contextEntries(i18n)} context entries in ${Object.keys(i18n.CONTEXTS || {}).length} contexts, ${EXEMPT.size} exempt`);
  for (const [t, file] of missing) console.log(`missing (${file}): ${JSON.stringify(t)}`);
  for (const a of incomplete) {
    console.log(`entry without a translation in every language (${a.file}${a.ctx ? ', context ' + a.ctx : ''}): ${JSON.stringify(a.row)}`);
  }
  for (const [c, file] of unknown) console.log(`translation context without rows (${file}): ${JSON.stringify(c)}`);
  for (const [page, t, file] of gaps) console.log(`missing from the dictionaries ${page} loads (${file}): ${JSON.stringify(t)}`);
  if (missing.length || incomplete.length || unknown.length || gaps.length) {
    console.log(`${missing.length} texts missing from the dictionary, ${incomplete.length} incomplete entries, ` +
      `${unknown.length} unknown contexts, ${gaps.length} texts missing on a page`);
    process.exit(1);
  }
  console.log('every Arabic interface text is in the dictionary');
}

if (process.argv[1] && import.meta.url === 'file://' + path.resolve(process.argv[1])) main();
