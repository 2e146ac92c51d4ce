// Stored times shown on the business clock (the setting timezone_id, whose resolved name the
// sign-in and the session check answer as time_zone), whatever zone the browser runs in: a
// page reached through the relay may be opened anywhere. Times the database wrote itself
// (its CURRENT_TIMESTAMP default) are UTC; the service writes the others in business time
// and they are shown as stored.
const BIZ_TIME = { zone: '' };

// Takes the zone of a sign-in or session answer; a name the browser does not know is left
// aside (the browser's own zone is used).
function bizSetZone(answer) {
  const z = answer && typeof answer.time_zone === 'string' ? answer.time_zone : '';
  if (!z) return;
  try {
    new Intl.DateTimeFormat('en', { timeZone: z });
    BIZ_TIME.zone = z;
  } catch (e) { /* an unknown name */ }
}

// An instant as "YYYY-MM-DD hh:mm:ss" on the business clock.
function bizFromDate(d) {
  if (!(d instanceof Date) || isNaN(d.getTime())) return '';
  const opts = { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' };
  if (BIZ_TIME.zone) opts.timeZone = BIZ_TIME.zone;
  const p = {};
  for (const x of new Intl.DateTimeFormat('en-CA', opts).formatToParts(d)) p[x.type] = x.value;
  return p.year + '-' + p.month + '-' + p.day + ' ' + p.hour + ':' + p.minute + ':' + p.second;
}

// A UTC stamp of the database ("YYYY-MM-DD hh:mm[:ss]") on the business clock, with as many
// places as it came with; any other text is returned as it is.
function bizFromUTC(stamp) {
  const s = String(stamp === undefined || stamp === null ? '' : stamp);
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(s);
  if (!m) return s;
  const t = bizFromDate(new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0))));
  return m[6] === undefined ? t.slice(0, 16) : t;
}
