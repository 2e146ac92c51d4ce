// How a request's details read on the admin page and the employee page (each loads this
// before its own scripts). A request that HR filed on an employee's behalf is stored with
// the system's words "بواسطة الموارد البشرية: " before what HR wrote: the words read in the
// page's language, what follows them stays as it was written.
const HR_FILED_WORDS = 'بواسطة الموارد البشرية:';

// A request's length, the same on both pages: its days, else its hours, with at most one
// decimal (8.666... hours reads 8.7, 3 days reads 3) and the unit's form for that count;
// empty when it has neither. `asWritten` keeps the Arabic unit as a given phrase writes it.
function requestLengthText(r, asWritten) {
  const count = asWritten ? uiCountAsWritten : uiCount;
  const one = (v) => Math.round(Number(v) * 10) / 10;
  if (Number(r.days) > 0) return count(one(r.days), 'يوم', { maximumFractionDigits: 1 });
  if (Number(r.hours) > 0) return count(one(r.hours), 'ساعة', { maximumFractionDigits: 1 });
  return '';
}

function requestDetailsHTML(details) {
  const d = String(details === undefined || details === null ? '' : details);
  if (!d.startsWith(HR_FILED_WORDS)) return uiData(d);
  const rest = d.slice(HR_FILED_WORDS.length).trim();
  // With nothing written after them the words stand alone, without a colon that leads nowhere.
  if (!rest) return '<span>' + HR_FILED_WORDS.slice(0, -1) + '</span>';
  return '<span>' + HR_FILED_WORDS + '</span> ' + uiData(rest);
}

// The same as plain text (a file's cell): the words of HR's filing in the page's language.
function requestDetailsText(details) {
  const d = String(details === undefined || details === null ? '' : details);
  if (!d.startsWith(HR_FILED_WORDS)) return d;
  const rest = d.slice(HR_FILED_WORDS.length).trim();
  return rest ? uiText(HR_FILED_WORDS) + ' ' + rest : uiText(HR_FILED_WORDS.slice(0, -1));
}
