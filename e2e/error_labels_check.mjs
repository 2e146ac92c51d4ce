// Lists the error codes the service can answer that have no label in the client, or whose
// label is not translated into English, German and French. The codes are collected from
// the C++ sources of the service and of the terminal adapter, in the places an answer's
// "error" comes from:
//   writeError(w, status, CODE, ...)       the handlers' refusals
//   fail(CODE) / std::unexpected(CODE)     errors as values, which handlers pass on
//   ActionError(CODE)                      the adapter's refusals, passed on by the bridge
//   {"error", CODE} / ["error"] = CODE     answers built by hand
//   error = CODE / reason = CODE           outcomes that the routes answer with
//   return CODE;                           functions that name a refusal (codes with "_"; a
//                                          choice only in a function named for errors)
// CODE is a literal, a choice between literals (a ? "x" : "y"), a name bound to literals
// in the same file (refused = "x") or a constant (kName = "x"); a literal "some_code: "
// followed by a detail counts as the code, and a code built from a prefix and a field name
// ("invalid_" + field) counts once per field the source lists beside it. A code built from a
// prefix and a number ("broker_poll_http_" + std::to_string(status)) counts once, as the
// prefix followed by "N", labelled by the prefix's row of ERROR_PREFIX_LABELS. The network
// failures are the rows of the tables that give a libcurl result its code
// ({CURLE_COULDNT_CONNECT, "network_connect_failed"}). Only texts shaped
// like codes (letters, digits and "_") are codes; sentences are technical texts, which
// errorLabel turns into a friendly one.
// A code is labelled when the admin page's tables (ERROR_LABELS, SMART_ERROR_LABELS) or the
// employee page's (ERRORS) give it an Arabic text, and that text has a dictionary row.
//
//   node error_labels_check.mjs <top of the source tree>
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { callArgs, loadDictionary } from './i18n_check.mjs';

// Codes the collection finds that are not errors an answer carries.
const NOT_ERRORS = new Map([
  ['not_yet', 'a state of the daily board ("not yet in")'],
  ['shift_name', 'the workbook column a "shift_id" column is read as']
]);

const CODE = /^[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)*$/;
const LITERAL = /"((?:[^"\\\n]|\\.)*)"/g;

function sourcesOf(dir, out = []) {
  for (const f of readdirSync(dir).sort()) {
    const p = path.join(dir, f);
    if (statSync(p).isDirectory()) sourcesOf(p, out);
    else if (/\.(cpp|h)$/.test(f)) out.push(p);
  }
  return out;
}

// The expression up to the end of its statement (";"), or of its brace initializer.
function expressionAt(src, at) {
  let depth = 0;
  for (let i = at; i < src.length; i++) {
    const c = src[i];
    if (c === '"') { i++; while (i < src.length && src[i] !== '"') i += src[i] === '\\' ? 2 : 1; continue; }
    if ('([{'.includes(c)) depth++;
    else if (')]}'.includes(c)) { if (depth === 0) return src.slice(at, i); depth--; }
    else if ((c === ';' || c === ',') && depth === 0) return src.slice(at, i);
  }
  return src.slice(at);
}

// Where the first "?" outside literals stands in `expr`, or -1.
function choiceAt(expr) {
  for (let i = 0; i < expr.length; i++) {
    if (expr[i] === '"') { i++; while (i < expr.length && expr[i] !== '"') i += expr[i] === '\\' ? 2 : 1; continue; }
    if (expr[i] === '?') return i;
  }
  return -1;
}

// The name of the function whose body holds position `at` (the last definition before it).
function functionAt(src, at) {
  const def = /(?:^|\n)[\w:<>,*& ]*?\b(\w+)\s*\([^;{}]*\)\s*(?:const\s*)?\{/g;
  let name = '';
  let m;
  while ((m = def.exec(src)) && m.index < at) if (!/^(?:if|for|while|switch|catch)$/.test(m[1])) name = m[1];
  return name;
}

function literalsOf(expr) {
  const out = [];
  let m;
  LITERAL.lastIndex = 0;
  while ((m = LITERAL.exec(expr))) out.push(m[1]);
  return out;
}

// The codes an error expression names: its literals (a whole literal, the branches of a
// choice, "code: " + detail), or what a plain name is bound to.
function codesOf(expr, names) {
  const e = expr.trim();
  const name = /^\*?(?:\w+::)*([A-Za-z_]\w*)$/.exec(e);
  if (name) return names(name[1]);
  // A call on a value (x.error(), e.what()) passes on an error collected elsewhere.
  const lits = literalsOf(e);
  const out = [];
  for (const l of lits) {
    const m = /^([A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+): $/.exec(l);
    if (m) out.push(m[1]);
    else if (CODE.test(l) && !/\+\s*$/.test(e.slice(0, e.indexOf('"' + l + '"')))) out.push(l);
  }
  return out;
}

// The fields a prefix code is built from: the literals of the brace list of a range-for in
// the same statement's neighbourhood, or the first column of the rows of a table of
// `{"name", lo, hi}` or `{"name", FieldKind::...}` in the files that define the function the
// field comes from.
function familyFields(src, at, all) {
  const before = src.slice(Math.max(0, at - 400), at);
  const loop = /for\s*\([^:;]*:\s*\{([^}]*)\}\s*\)[^]*$/.exec(before);
  if (loop) return literalsOf(loop[1]);
  const call = /auto\s+(\w+)\s*=\s*(\w+)\s*\([^)]*\)\)?[^]*$/.exec(before);
  if (!call) return [];
  const fn = call[2];
  const out = [];
  for (const [file, text] of all) {
    if (!file.endsWith('.cpp') || !new RegExp('\\b' + fn + '\\s*\\([^)]*\\)\\s*\\{').test(text)) continue;
    const row = /\{\s*"([a-z][a-z0-9_]*)"\s*,\s*(?:[-\d.]|FieldKind::)/g;
    let m;
    while ((m = row.exec(text))) out.push(m[1]);
  }
  return out;
}

export function serviceCodes(top) {
  const files = [...sourcesOf(path.join(top, 'service', 'src')), ...sourcesOf(path.join(top, 'service', 'adapters'))];
  const all = files.map((f) => [path.relative(top, f), readFileSync(f, 'utf8').replace(/\/\/[^\n]*/g, '')]);
  const constants = new Map();
  for (const [, text] of all) {
    const re = /\b(k[A-Z]\w*)(?:\[\])?\s*(?:=\s*|\{\s*)"([A-Za-z][A-Za-z0-9_]*)"/g;
    let m;
    while ((m = re.exec(text))) constants.set(m[1], m[2]);
  }
  const found = new Map();  // code -> first file
  const add = (c, file) => { if (CODE.test(c) && !found.has(c)) found.set(c, file); };
  for (const [file, text] of all) {
    const names = (n) => {
      if (constants.has(n)) return [constants.get(n)];
      const out = [];
      const re = new RegExp('\\b' + n + '\\s*=(?!=)\\s*', 'g');
      let m;
      while ((m = re.exec(text))) out.push(...literalsOf(expressionAt(text, re.lastIndex)).filter((l) => CODE.test(l)));
      return out;
    };
    const take = (expr, at) => {
      const numbered = /^(?:std::string\()?\s*"([a-z][a-z0-9_]*_)"\)?\s*\+\s*(?:std::)?to_string\s*\(/.exec(expr.trim());
      if (numbered) { add(numbered[1] + 'N', file); return; }
      const prefix = /^(?:std::string\()?\s*"([a-z][a-z0-9]*_)"\)?\s*\+/.exec(expr.trim());
      if (prefix) {
        for (const f of familyFields(text, at, all)) add(prefix[1] + f, file);
        return;
      }
      for (const c of codesOf(expr, names)) add(c, file);
    };
    const calls = [
      [/\bwriteError\s*\(/g, 2],
      [/\bfail\s*\(/g, 0],
      [/\bunexpected(?:<[^>]*>)?\s*\(/g, 0],
      [/\bActionError\s*\(/g, 0]
    ];
    for (const [re, index] of calls) {
      let m;
      while ((m = re.exec(text))) {
        const args = callArgs(text, re.lastIndex).map((a) => a.trim());
        if (args.length > index) take(args[index], m.index);
      }
    }
    const assigned = [/\{\s*"error"\s*,\s*/g, /\["error"\]\s*=\s*/g, /(?:\.|->|\b)(?:error|reason)\s*=(?!=)\s*/g];
    for (const re of assigned) {
      let m;
      while ((m = re.exec(text))) {
        const expr = expressionAt(text, re.lastIndex);
        if (/^\s*"/.test(expr) || choiceAt(expr) >= 0) take(expr, m.index);
      }
    }
    const curlRow = /\{\s*CURLE_[A-Z0-9_]+\s*,\s*"([A-Za-z][A-Za-z0-9_]*)"\s*\}/g;
    let m;
    while ((m = curlRow.exec(text))) add(m[1], file);
    const returned = /\breturn\s+/g;
    while ((m = returned.exec(text))) {
      const expr = expressionAt(text, returned.lastIndex);
      // A literal, or the branches of a choice in a function that names error codes (the
      // condition may compare with literals).
      const q = choiceAt(expr);
      const branches = /^\s*"/.test(expr) ? expr
        : q >= 0 && /error|code|refus|reason/i.test(functionAt(text, m.index)) ? expr.slice(q + 1) : '';
      for (const c of codesOf(branches, () => [])) if (c.includes('_')) add(c, file);
    }
  }
  for (const c of NOT_ERRORS.keys()) found.delete(c);
  return found;
}

// The object literal that follows `at` (just before its "{"), evaluated.
function objectAt(src, at) {
  const open = src.indexOf('{', at);
  let depth = 0;
  for (let i = open; i < src.length; i++) {
    const c = src[i];
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < src.length && src[j] !== c) j += src[j] === '\\' ? 2 : 1;
      i = j;
      continue;
    }
    if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return vm.runInNewContext('(' + src.slice(open, i + 1) + ')');
  }
  throw new Error('unterminated object literal');
}

// Code -> Arabic label of both pages' tables.
export function clientLabels(web) {
  const labels = new Map();
  const tables = /\b(?:const\s+(SMART_ERROR_LABELS|ERROR_LABELS|ERRORS|ERROR_PREFIX_LABELS)\s*=|Object\.assign\(\s*(SMART_ERROR_LABELS|ERROR_LABELS|ERROR_PREFIX_LABELS)\s*,)\s*(?=\{)/g;
  for (const f of readdirSync(web).filter((x) => x.endsWith('.js') && !x.startsWith('i18n')).sort()) {
    const src = readFileSync(path.join(web, f), 'utf8');
    let m;
    while ((m = tables.exec(src))) {
      // A prefix's row labels the codes of its numbers.
      const prefixed = (m[1] || m[2]) === 'ERROR_PREFIX_LABELS';
      for (const [key, text] of Object.entries(objectAt(src, m.index + m[0].length))) {
        const code = prefixed ? key + 'N' : key;
        if (!labels.has(code)) labels.set(code, { text, file: f });
      }
    }
  }
  return labels;
}

function main() {
  const top = process.argv[2];
  if (!top) { console.error('usage: node error_labels_check.mjs <top of the source tree>'); process.exit(2); }
  const web = path.join(top, 'service', 'web');
  const codes = serviceCodes(top);
  const labels = clientLabels(web);
  const { i18n } = loadDictionary(web);
  const unlabelled = [];
  const untranslated = [];
  for (const [code, file] of codes) {
    const l = labels.get(code);
    if (!l) { unlabelled.push([code, file]); continue; }
    const missing = ['en', 'de', 'fr'].filter((lang) => i18n.tr(l.text, lang) === l.text);
    if (missing.length) untranslated.push([code, l, missing]);
  }
  console.log(`${codes.size} error codes in the service, ${labels.size} labels in the client`);
  for (const [code, file] of unlabelled) console.log(`no label (${file}): ${code}`);
  for (const [code, l, missing] of untranslated) {
    console.log(`label not translated into ${missing.join(', ')} (${l.file}): ${code}: ${JSON.stringify(l.text)}`);
  }
  if (unlabelled.length || untranslated.length) {
    console.log(`${unlabelled.length} codes without a label, ${untranslated.length} labels without a translation`);
    process.exit(1);
  }
  console.log('every error code of the service has a label in the four languages');
}

if (process.argv[1] && import.meta.url === 'file://' + path.resolve(process.argv[1])) main();
