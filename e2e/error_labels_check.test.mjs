// The error label check on small source trees: each place an answer's code comes from is
// collected, and a code counts as labelled only with a translated label on either page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const engine = path.join(here, '..', 'service', 'web', 'i18n.js');

// A tree with one C++ source and the given client files; the check's exit status and output.
function check(cpp, web) {
  const top = mkdtempSync(path.join(os.tmpdir(), 'mivak-test-codes-'));
  try {
    mkdirSync(path.join(top, 'service', 'src', 'x'), { recursive: true });
    mkdirSync(path.join(top, 'service', 'adapters'));
    mkdirSync(path.join(top, 'service', 'web'));
    writeFileSync(path.join(top, 'service', 'src', 'x', 'a.cpp'), cpp);
    copyFileSync(engine, path.join(top, 'service', 'web', 'i18n.js'));
    for (const [name, text] of Object.entries(web)) writeFileSync(path.join(top, 'service', 'web', name), text);
    const r = spawnSync(process.execPath, [path.join(here, 'error_labels_check.mjs'), top], { encoding: 'utf8' });
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(top, { recursive: true, force: true });
  }
}

const ROW = "MIVAK_I18N._addRows([['الكود ده معروف.', 'Known.', 'Bekannt.', 'Connu.']]);\n";
const labelled = (codes) => ({
  'app.js': 'const ERROR_LABELS = {\n' + codes.map((c) => `  ${c}: 'الكود ده معروف.',`).join('\n') + '\n};\n',
  'i18n_x.js': ROW
});

test('every place a code comes from is collected', () => {
  const cases = [
    ['a handler refusal', 'void h(Response& w) { return writeError(w, 400, "alpha_code", name); }', 'alpha_code'],
    ['a choice of two refusals', 'void h(Response& w) { writeError(w, ok ? 400 : 500, ok ? "left_code" : "right_code"); }', 'right_code'],
    ['an error value with a detail', 'Status f() { return fail("month_bad: " + month); }', 'month_bad'],
    ['a constant', 'constexpr char kBusy[] = "busy_code";\nvoid h(Response& w) { writeError(w, 409, kBusy); }', 'busy_code'],
    ['a name bound in the file', 'void h(Response& w) { const char* refused = nullptr;\n if (a) refused = "last_one";\n writeError(w, 400, refused); }', 'last_one'],
    ['an answer built by hand', 'Json f() { return Json{{"ok", false}, {"error", "hand_made"}}; }', 'hand_made'],
    ['an outcome', 'void f(Out& out) { out.error = "outcome_code"; }', 'outcome_code'],
    ['an adapter refusal', 'void f() { throw ActionError("ADAPTER_FAILED"); }', 'ADAPTER_FAILED'],
    ['a code per field', 'void h(Response& w) { for (const char* field : {"grace_minutes", "break_minutes"}) {\n if (bad) return writeError(w, 400, std::string("invalid_") + field); } }', 'invalid_break_minutes'],
    ['a code built from a prefix and a number', 'Status f(int s) { return fail("peer_http_" + std::to_string(s)); }', 'peer_http_N'],
    ['a row of the network failures', 'constexpr F kF[] = {\n    {CURLE_COULDNT_CONNECT, "network_down_code"},\n};', 'network_down_code'],
    ['a function that names a refusal', 'std::string refusalCode(int s) {\n  switch (s) {\n    default: return s > 1 ? "big_code" : "small_code";\n  }\n}', 'small_code']
  ];
  for (const [name, cpp, code] of cases) {
    const r = check(cpp, labelled([]));
    assert.equal(r.status, 1, name + '\n' + r.out);
    assert.match(r.out, new RegExp('no label \\(service/src/x/a\\.cpp\\): ' + code + '\\n'), name);
  }
});

test('labels: either page counts, a label needs its translations, sentences and values are not codes', () => {
  const cases = [
    ['labelled on the admin page', 'void h(Response& w) { writeError(w, 400, "alpha_code"); }', labelled(['alpha_code']), 0, /every error code/],
    ['labelled on the employee page', 'void h(Response& w) { writeError(w, 400, "alpha_code"); }',
      { 'employee.js': "(function () {\n  const ERRORS = {\n    alpha_code: 'الكود ده معروف.'\n  };\n})();\n", 'i18n_x.js': ROW }, 0, /every error code/],
    ['a label without a dictionary row', 'void h(Response& w) { writeError(w, 400, "alpha_code"); }',
      { 'app.js': "const ERROR_LABELS = { alpha_code: 'نص مش مترجم.' };\n" }, 1, /label not translated into en, de, fr \(app\.js\): alpha_code/],
    ['a family labelled by its prefix', 'Status f(int s) { return fail("peer_http_" + std::to_string(s)); }',
      { 'app.js': "const ERROR_PREFIX_LABELS = { peer_http_: 'الكود ده معروف.' };\n", 'i18n_x.js': ROW }, 0, /every error code/],
    ['a sentence, a passed-on error and a compared literal', 'Status f() { if (x == "some_column") return fail("no browser found"); return fail(r.error()); }',
      labelled([]), 0, /every error code/]
  ];
  for (const [name, cpp, web, status, line] of cases) {
    const r = check(cpp, web);
    assert.equal(r.status, status, name + '\n' + r.out);
    assert.match(r.out, line, name);
  }
});
