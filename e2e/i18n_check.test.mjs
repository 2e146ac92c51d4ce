// The dictionary check on small client folders: context rows count as dictionary rows,
// must carry every language, and every context the client names must have rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const engine = path.join(here, '..', 'service', 'web', 'i18n.js');

// A client folder of the real i18n.js plus `files` ({name: text}); the check's exit
// status and output.
function check(files) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'mivak-test-i18n-'));
  try {
    copyFileSync(engine, path.join(dir, 'i18n.js'));
    for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
    const r = spawnSync(process.execPath, [path.join(here, 'i18n_check.mjs'), dir], { encoding: 'utf8' });
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const PUNCH_ROWS = "MIVAK_I18N._addRows([['دخول', 'In', 'Kommen', 'Entrée'], ['حركة مؤقتة', 'Punch', 'Buchung', 'Pointage']], 'punch');\n";

test('context rows and the contexts the client names', () => {
  const cases = [
    ['a context with complete rows; a text with a context row only counts as present',
      { 'i18n_x.js': PUNCH_ROWS, 'x.js': "const a = '<th data-i18n-ctx=\"punch\">دخول</th><b>حركة مؤقتة</b>';\nuiText(f(1, 2), '', 'punch');\n" },
      0, /every Arabic interface text is in the dictionary/],
    ['markup names a context without rows',
      { 'i18n_x.js': PUNCH_ROWS, 'x.html': '<p data-i18n-ctx="pnch">دخول</p>' },
      1, /translation context without rows \(x\.html\): "pnch"/],
    ['a call names a context without rows',
      { 'i18n_x.js': PUNCH_ROWS, 'x.js': "MIVAK_I18N.tr('دخول', lang, 'pnch');\n" },
      1, /translation context without rows \(x\.js\): "pnch"/],
    ['a context row without French, even when a later file adds the row again in full',
      { 'i18n_a.js': "MIVAK_I18N._addRows([['دخول', 'In', 'Kommen', '']], 'punch');\n", 'i18n_b.js': PUNCH_ROWS },
      1, /entry without a translation in every language \(i18n_a\.js, context punch\): \["دخول","In","Kommen",""\]/],
    ['a context row that keeps Arabic letters',
      { 'i18n_x.js': "MIVAK_I18N._addRows([['خروج', 'Out', 'خروج', 'Sortie']], 'punch');\n" },
      1, /context punch/],
    ['an Arabic text with neither an ordinary nor a context row',
      { 'i18n_x.js': PUNCH_ROWS, 'x.js': "const b = 'نص ما لوش ترجمة';\n" },
      1, /missing \(x\.js\): "نص ما لوش ترجمة"/]
  ];
  for (const [name, files, status, line] of cases) {
    const r = check(files);
    assert.equal(r.status, status, name + '\n' + r.out);
    assert.match(r.out, line, name);
  }
});

test('a text counts on a page only with a row in a dictionary that page loads', () => {
  const ROWS = "MIVAK_I18N._addRows([['نوع الطلب', 'Request type', 'Antragsart', 'Type de demande']]);\n";
  const page = (dicts) => '<html><body>' + ['i18n.js', ...dicts, 'x.js'].map((f) => `<script src="${f}?v=1"></script>`).join('') + '</body></html>';
  const cases = [
    ['the row is in a dictionary of the other page only',
      { 'i18n_other.js': ROWS, 'x.js': "const a = '<label>نوع الطلب</label>';\n", 'admin.html': page([]), 'other.html': page(['i18n_other.js']) },
      1, /missing from the dictionaries admin\.html loads \(x\.js\): "نوع الطلب"/],
    ['both pages load the row',
      { 'i18n_other.js': ROWS, 'x.js': "const a = '<label>نوع الطلب</label>';\n", 'admin.html': page(['i18n_other.js']), 'other.html': page(['i18n_other.js']) },
      0, /every Arabic interface text is in the dictionary/]
  ];
  for (const [name, files, status, line] of cases) {
    const r = check(files);
    assert.equal(r.status, status, name + '\n' + r.out);
    assert.match(r.out, line, name);
  }
});
