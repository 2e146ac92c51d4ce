// Lists the Arabic interface texts of the admin client that the translation dictionary
// lacks. Texts are taken from the string literals of the scripts and from the text and
// the placeholder, title, aria-label and alt attributes of the markup, each piece between
// two tags on its own, trimmed. Exit status 1 when a text is missing.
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

function loadDictionary(dir) {
  const sandbox = { console };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  const files = ['i18n.js', ...readdirSync(dir).filter((f) => f !== 'i18n.js' && isDictionary(f)).sort()];
  for (const f of files) vm.runInContext(readFileSync(path.join(dir, f), 'utf8'), sandbox, { filename: f });
  return sandbox.MIVAK_I18N;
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

function main() {
  const dir = process.argv[2];
  if (!dir) { console.error('usage: node i18n_check.mjs <web folder>'); process.exit(2); }
  const i18n = loadDictionary(dir);
  const texts = clientTexts(dir);
  const missing = [];
  const incomplete = [];
  for (const [t, file] of texts) {
    if (EXEMPT.has(t)) continue;
    for (const l of ['en', 'de', 'fr']) {
      if (i18n.tr(t, l) === t) { missing.push([t, file]); break; }
    }
  }
  for (const [src, en] of Object.entries(i18n.DICT.en)) {
    for (const l of ['de', 'fr']) {
      const v = i18n.DICT[l][src];
      if (!v || ARABIC_LETTER.test(v) || ARABIC_LETTER.test(en)) { incomplete.push(src); break; }
    }
  }
  console.log(`${texts.size} Arabic interface texts in the client, ${Object.keys(i18n.DICT.en).length} dictionary entries, ${EXEMPT.size} exempt`);
  for (const [t, file] of missing) console.log(`missing (${file}): ${JSON.stringify(t)}`);
  for (const t of incomplete) console.log(`entry without a translation in every language: ${JSON.stringify(t)}`);
  if (missing.length || incomplete.length) {
    console.log(`${missing.length} texts missing from the dictionary, ${incomplete.length} incomplete entries`);
    process.exit(1);
  }
  console.log('every Arabic interface text is in the dictionary');
}

if (process.argv[1] && import.meta.url === 'file://' + path.resolve(process.argv[1])) main();
