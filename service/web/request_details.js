// How a request's details read on the admin page and the employee page (each loads this
// before its own scripts). A request that HR filed on an employee's behalf is stored with
// the system's words "بواسطة الموارد البشرية: " before what HR wrote: the words read in the
// page's language, what follows them stays as it was written.
const HR_FILED_WORDS = 'بواسطة الموارد البشرية:';

function requestDetailsHTML(details) {
  const d = String(details === undefined || details === null ? '' : details);
  if (!d.startsWith(HR_FILED_WORDS)) return uiData(d);
  const rest = d.slice(HR_FILED_WORDS.length).trim();
  return '<span>' + HR_FILED_WORDS + '</span>' + (rest ? ' ' + uiData(rest) : '');
}
