// The smart punch end to end on real weights: a face enrolled on the employee page from
// chromium's fake camera, approved by the administrator, then a punch from the page with
// the browser's position inside (or outside) the site's fence, stored with its evidence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call } from './harness.mjs';
import { faceMissing, faceSuite, newEmployee, employeePage, nextToast } from './face_fixtures.mjs';

// The site and two positions: about 38 m from it, and about 2 km north of it.
const SITE = { latitude: 30.0444, longitude: 31.2357 };
const INSIDE = { latitude: 30.0447, longitude: 31.2359 };
const OUTSIDE = { latitude: 30.0624, longitude: 31.2357 };
// A phone's fix wanders: the browser is moved every 300 ms between the position itself,
// read at 8 m, and points about 2 m off it read at 40 m, worse than the site asks for, so
// the page waits for a fix at the position and the service keeps that one.
const BEST_ACCURACY = 8;
const track = (p) => [{ ...p, accuracy: BEST_ACCURACY }, { ...p, latitude: p.latitude + 0.00002, accuracy: 40 },
  { ...p, accuracy: BEST_ACCURACY }, { ...p, longitude: p.longitude + 0.00002, accuracy: 40 }];
const SITE_NAME = 'المقر الرئيسي';

if (faceMissing) {
  test('the smart punch on real weights', { skip: faceMissing }, () => {});
} else {
  // The address lookup is off, so the punch asks no outside service and its address is the
  // coordinate text.
  const { service, cams, admin } = await faceSuite({ location_mode: 'sites', reverse_geocode: '0' });
  const site = await call(service, '/api/smart/sites/save', {
    name: SITE_NAME, address: 'شارع التحرير', latitude: String(SITE.latitude), longitude: String(SITE.longitude),
    radius_m: '150', required_accuracy_m: '30'
  }, admin);
  assert.equal(site.status, 200, JSON.stringify(site.j));
  assert.ok(site.j.id > 0);

  // An employee whose face the page enrolled and the administrator approved; its token,
  // id and the device id of the phone that enrolled it.
  async function enrolledEmployee(prefix) {
    const emp = await newEmployee(service, admin, prefix);
    const { page, seen } = await employeePage(service, cams.withFace, { token: emp.token });
    await page.click('[data-tab="smart"]');
    await page.waitForSelector('#smartEnrollCard:not([hidden])');
    const toast = nextToast(page);
    await page.click('#enrollBtn');
    assert.equal(await toast, 'تم تسجيل وجهك وفي انتظار الاعتماد');
    assert.deepEqual(seen.foreign, []);
    const device = await page.evaluate(() => localStorage.getItem('mivak_smart_device_id'));
    assert.match(device, /^MOB-\d+-\d+-\d+-\d+$/);
    await page.context().close();
    const decided = await call(service, '/api/smart/enrollments/decision', { employee_id: String(emp.id), decision: 'approved' }, admin);
    assert.equal(decided.status, 200, JSON.stringify(decided.j));
    return { ...emp, device };
  }

  // The employee's page on the smart tab, on the enrolling phone, with the browser around
  // `at`; every punch it posts is recorded with the service's answer. The browser reports a
  // position only when it changes, so the page's repeated requests get an answer only
  // while the position moves.
  async function punchPage(browser, emp, at, lang) {
    const { page, seen } = await employeePage(service, browser, {
      token: emp.token, device: emp.device, lang,
      contextOptions: { permissions: ['camera', 'geolocation'], geolocation: track(at)[0] }
    });
    let step = 0;
    const moving = setInterval(() => page.context().setGeolocation(track(at)[++step % 4]).catch(() => {}), 300);
    page.context().on('close', () => clearInterval(moving));
    seen.punches = [];
    await page.route(/\/api\/employee\/smart\/punch$/, async (r) => {
      const res = await r.fetch();
      const body = await res.json();
      seen.punches.push({ form: new URLSearchParams(r.request().postData() || ''), status: res.status(), body });
      r.fulfill({ response: res, json: body });
    });
    await page.click('[data-tab="smart"]');
    await page.waitForSelector('#smartPunchCard:not([hidden])');
    return { page, seen };
  }
  async function punch(page, type) {
    const toast = nextToast(page);
    await page.click(`#smartPunchCard [data-punch="${type}"]`);
    return toast;
  }

  const ownPunches = async (emp) =>
    (await call(service, '/api/employee/attendance?from=2000-01-01&to=2100-12-31', null, emp.token)).j.rows;
  const attemptsOf = async (emp) =>
    (await call(service, '/api/smart/admin/overview', null, admin)).j.attempts.filter((a) => a.employee_id === emp.id);
  const coordinateText = (p) => p.latitude.toFixed(6) + ', ' + p.longitude.toFixed(6);
  const near = (a, b, what) => assert.ok(Math.abs(Number(a) - b) < 1e-9, `${what}: ${a} is not ${b}`);

  test('an approved face punches in at the site: stored as a smart punch with its distance, position and photo', { timeout: 300000 }, async () => {
    const emp = await enrolledEmployee('P');
    const { page, seen } = await punchPage(cams.withFace, emp, INSIDE);
    assert.equal(await punch(page, 'in'), 'تم تسجيل بصمة الدخول بتوقيت السيرفر');
    assert.deepEqual(seen.foreign, []);

    assert.equal(seen.punches.length, 1);
    const { form, status, body } = seen.punches[0];
    assert.equal(status, 200, JSON.stringify(body));
    assert.equal(form.get('punch_type'), 'in');
    assert.equal(form.get('mobile_device_id'), emp.device);
    const descriptor = JSON.parse(form.get('descriptor'));
    assert.ok(Array.isArray(descriptor) && descriptor.length === 128 && descriptor.every(Number.isFinite));
    const photo = form.get('evidence_photo');
    assert.match(photo, /^data:image\/jpeg;base64,/);
    // The page samples the position several times and sends the valid readings, the most
    // accurate first; the posted position is the best of them.
    const samples = JSON.parse(form.get('location_samples'));
    assert.ok(samples.length >= 3, 'readings sent: ' + samples.length);
    const report = (s) => [s.latitude, s.longitude, s.accuracy, s.age_ms].join('|');
    assert.equal(new Set(samples.map(report)).size, samples.length, 'a position report is counted once: ' + JSON.stringify(samples));
    assert.deepEqual([samples[0].latitude, samples[0].longitude, samples[0].accuracy], [INSIDE.latitude, INSIDE.longitude, BEST_ACCURACY]);
    assert.deepEqual(samples.map((s) => s.accuracy), samples.map((s) => s.accuracy).sort((a, b) => a - b));
    for (const s of samples) assert.ok(track(INSIDE).some((t) => t.latitude === s.latitude && t.longitude === s.longitude), 'a reading off the track');
    assert.deepEqual([form.get('latitude'), form.get('longitude'), form.get('location_accuracy')], [String(INSIDE.latitude), String(INSIDE.longitude), String(BEST_ACCURACY)]);

    assert.equal(body.source, 'smart_face_location');
    assert.equal(body.location_site, SITE_NAME);
    assert.ok(body.distance_m > 20 && body.distance_m < 60, 'distance to the site: ' + body.distance_m);
    // A still picture reads the same every time: the distance to the template is about 0.
    assert.ok(body.face_distance >= 0 && body.face_distance < 0.3, 'face distance: ' + body.face_distance);
    assert.match(body.verification_id, /^SV-[0-9A-F]{18}$/);
    assert.match(await page.textContent('#punchResult'), new RegExp(body.verification_id));

    const { status: evStatus, j: ev } = await call(service, '/api/smart/evidence?id=' + body.attendance_id, null, admin);
    assert.equal(evStatus, 200, JSON.stringify(ev));
    const row = ev.evidence;
    assert.equal(row.employee_id, emp.id);
    assert.equal(row.evidence_photo_data, photo);
    assert.equal(row.source, 'smart_face_location');
    assert.equal(row.punch_type, 'in');
    assert.equal(row.verification_id, body.verification_id);
    assert.equal(row.time_source, 'server_clock');
    near(row.face_distance, body.face_distance, 'stored face distance');
    near(row.latitude, INSIDE.latitude, 'stored latitude');
    near(row.longitude, INSIDE.longitude, 'stored longitude');
    near(row.location_accuracy, BEST_ACCURACY, 'stored accuracy');
    assert.equal(Number(row.location_sample_count), samples.length);
    // Spread: from the fix to the farthest reading, 0 when every reading was the fix.
    const off = samples.some((s) => s.accuracy !== BEST_ACCURACY);
    assert.ok(off ? row.location_spread_m > 1.5 && row.location_spread_m < 3 : row.location_spread_m === 0, 'stored spread: ' + row.location_spread_m);
    assert.equal(row.location_address, coordinateText(INSIDE));

    const rows = await ownPunches(emp);
    assert.equal(rows.length, 1);
    assert.equal(rows[0].attendance_method, 'smart_face_location');
    assert.equal(Number(rows[0].face_verified), 1);
    assert.equal(Number(rows[0].location_verified), 1);
    const attempts = await attemptsOf(emp);
    assert.deepEqual(attempts.map((a) => [a.result, a.attendance_id]), [['accepted', body.attendance_id]]);
    // The page lists the new punch among the recent smart punches.
    await page.waitForFunction((v) => document.getElementById('smartRecent').textContent.includes(v), body.verification_id, { timeout: 60000 });
    await page.context().close();
  });

  test('refused punches store no attendance', { timeout: 300000 }, async () => {
    const emp = await enrolledEmployee('R');
    const cases = [
      // The service judges the fence: the page sends the punch and shows the refusal.
      { name: 'a position outside the site', browser: cams.withFace, at: OUTSIDE,
        toast: 'أنت خارج المواقع المسموح بها', posted: 1, logged: 'outside_allowed_location' },
      // The page reads no face and sends nothing.
      { name: 'a camera that shows no face', browser: cams.withoutFace, at: INSIDE,
        toast: 'لم يتم التعرف على وجه، قرّب وجهك من الكاميرا', posted: 0, logged: null }
    ];
    for (const c of cases) {
      const before = await attemptsOf(emp);
      const { page, seen } = await punchPage(c.browser, emp, c.at);
      assert.equal(await punch(page, 'in'), c.toast, c.name);
      assert.deepEqual(seen.foreign, [], c.name);
      assert.equal(seen.punches.length, c.posted, c.name);
      for (const p of seen.punches) assert.deepEqual([p.status, p.body.error], [400, c.logged], c.name);
      const added = (await attemptsOf(emp)).filter((a) => !before.some((b) => b.id === a.id));
      if (c.logged) {
        assert.equal(added.length, 1, c.name);
        assert.deepEqual([added[0].result, added[0].reason, added[0].attendance_id], ['rejected', c.logged, null], c.name);
        near(added[0].latitude, c.at.latitude, c.name + ': logged latitude');
        assert.equal(added[0].location_address, coordinateText(c.at), c.name);
      } else {
        assert.deepEqual(added, [], c.name);
      }
      assert.deepEqual(await ownPunches(emp), [], c.name + ': no attendance row');
      await page.context().close();
    }
  });

  // A refusal that cannot be guessed at holds nothing: the employee who steps inside the
  // fence punches at once. The punch then holds the next try, and the phone says what set
  // the wait and when to try again.
  test('a punch refused outside the fence does not hold the next; a held try says why and when', { timeout: 300000 }, async () => {
    const emp = await enrolledEmployee('H');
    const outside = await punchPage(cams.withFace, emp, OUTSIDE);
    assert.equal(await punch(outside.page, 'in'), 'أنت خارج المواقع المسموح بها');
    await outside.page.context().close();
    const { page, seen } = await punchPage(cams.withFace, emp, INSIDE);
    assert.equal(await punch(page, 'in'), 'تم تسجيل بصمة الدخول بتوقيت السيرفر');
    const held = await punch(page, 'out');
    assert.match(held, /^بصمتك اللي فاتت اتسجلت\. جرّب تاني بعد \d+ (ثانية|ثواني)$/);
    const answer = seen.punches.at(-1).body;
    assert.deepEqual([answer.error, answer.last_attempt], ['punch_too_soon', 'accepted']);
    assert.ok(answer.retry_after_seconds > 0 && answer.retry_after_seconds <= 20, JSON.stringify(answer));
    assert.equal((await ownPunches(emp)).length, 1);
    await page.context().close();
  });

  // What the phone says of a try held after a refused face, in each language (the answer
  // is the service's, given here so that no wrong face is needed).
  const heldTexts = {
    ar: 'محاولتك اللي فاتت اترفضت. جرّب تاني بعد 12 ثانية',
    en: 'Your last attempt was refused. Try again in 12 seconds',
    de: 'Ihr letzter Versuch wurde abgelehnt. Versuchen Sie es erneut in 12 Sekunden',
    fr: 'Votre dernière tentative a été refusée. Réessayez dans 12 secondes'
  };
  test('a try held after a refused face says so in the page\'s language', { timeout: 300000 }, async () => {
    const emp = await enrolledEmployee('L');
    for (const [lang, text] of Object.entries(heldTexts)) {
      const { page } = await punchPage(cams.withFace, emp, INSIDE, lang);
      await page.unroute(/\/api\/employee\/smart\/punch$/);
      await page.route(/\/api\/employee\/smart\/punch$/, (r) => r.fulfill({
        status: 400, contentType: 'application/json',
        body: JSON.stringify({ ok: false, error: 'punch_too_soon', retry_after_seconds: 12, last_attempt: 'refused' })
      }));
      assert.equal(await punch(page, 'in'), text, lang);
      await page.context().close();
    }
  });
}
