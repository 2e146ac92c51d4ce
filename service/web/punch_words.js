// The direction of a punch and its word, shared by the admin page and the employee page
// (each loads this before its own scripts). A terminal's punch is stored "IN" whatever its
// direction (the terminal's own in/out state is kept apart), so it names none; manual and
// smart punches carry the direction that was chosen, read without regard to letter case.
// A punch whose source is not known counts as a terminal's (the column's default), so no
// screen claims a direction it cannot know.

// "in", "out", "break_out", "break_in", or "" for a punch without a direction.
function punchDirection(type, source) {
  const from = String(source === undefined || source === null ? 'device' : source).trim().toLowerCase();
  if (from === 'device' || from === '') return '';
  const v = String(type === undefined || type === null ? '' : type).trim().toLowerCase();
  if (v === 'in' || v === '0') return 'in';
  if (v === 'out' || v === '1') return 'out';
  if (v === 'break_out' || v === 'break_in') return v;
  return '';
}

const PUNCH_WORDS = { in: 'دخول', out: 'خروج', break_out: 'خروج استراحة', break_in: 'رجوع استراحة' };

// The Arabic word of a punch: its direction, else "حركة" (the word of the punch log).
function punchWord(type, source) {
  return PUNCH_WORDS[punchDirection(type, source)] || 'حركة';
}
