// How an employee is named wherever one is chosen or a card stands for one: the name with
// the code beside it, so that namesakes (two "محمد منصور", E002 and E032) can be told
// apart. Both are data. An option holds text only, so there the two are kept apart by
// isolate marks instead of markup.

function empChoiceText(e) {
  const name = String(e.name_ar || e.name_en || e.employee_name || '').trim();
  const code = String(e.employee_code || '').trim();
  if (!name) return code || String(e.id === undefined ? '' : e.id);
  return code ? '\u2068' + name + '\u2069 \u2014 \u2068' + code + '\u2069' : name;
}

// One option of an employee picker; the value is the employee's id.
function empChoiceOption(e, selected) {
  return '<option value="' + esc(e.id) + '"' + (selected ? ' selected' : '') + ' translate="no">' + esc(empChoiceText(e)) + '</option>';
}

// The options of a picker over a list of employees, the one with the id `selectedID` chosen.
function empChoiceOptions(list, selectedID) {
  return (list || []).map((e) => empChoiceOption(e, selectedID !== undefined && selectedID !== null && String(e.id) === String(selectedID))).join('');
}

// Markup of a name with its code beside it, for a card or a line.
function empChoiceHTML(name, code) {
  return uiData(name || code || '') + (code && name ? ' <span class="emp-code" dir="ltr">' + uiData(code) + '</span>' : '');
}
