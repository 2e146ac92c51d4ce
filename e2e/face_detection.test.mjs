// The employee page's face engine on real weights: chromium's fake camera shows a portrait
// (or its own generated pattern, which holds no face), face-api.js and its three models are
// served from node_modules in place of the CDN the build names, and the enrolment the page
// sends is checked and stored by the service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call } from './harness.mjs';
import { MODELS, faceMissing, faceSuite, newEmployee, employeePage, nextToast } from './face_fixtures.mjs';

if (faceMissing) {
  test('the face engine on real weights', { skip: faceMissing }, () => {});
} else {
  const { service, cams, admin } = await faceSuite();

  // A signed-in employee page on the smart tab, every enrolment it posts recorded.
  async function smartPage(browser) {
    const { token } = await newEmployee(service, admin, 'F');
    const { page, seen } = await employeePage(service, browser, { token });
    seen.enrolments = [];
    await page.route(/\/api\/employee\/smart\/enroll$/, (r) => {
      seen.enrolments.push(new URLSearchParams(r.request().postData() || ''));
      r.continue();
    });
    await page.click('[data-tab="smart"]');
    await page.waitForSelector('#smartEnrollCard:not([hidden])');
    return { page, seen, token };
  }
  const distance = (a, b) => Math.hypot(...a.map((x, i) => x - b[i]));

  test('a face on the camera is found, read into 128-number descriptors and enrolled', { timeout: 240000 }, async () => {
    const { page, seen, token } = await smartPage(cams.withFace);
    const toast = nextToast(page);
    await page.click('#enrollBtn');
    assert.equal(await toast, 'تم تسجيل وجهك وفي انتظار الاعتماد');
    assert.deepEqual(seen.foreign, []);
    assert.deepEqual([...new Set(seen.models.filter((n) => n.endsWith('.json')))].sort(),
      MODELS.map((m) => m + '-weights_manifest.json').sort(), 'the page loads exactly its three models');

    assert.equal(seen.enrolments.length, 1);
    const sent = seen.enrolments[0];
    const ds = ['descriptor1', 'descriptor2', 'descriptor3', 'liveness_descriptor'].map((k) => {
      const d = JSON.parse(sent.get(k));
      assert.ok(Array.isArray(d) && d.length === 128, k + ' is an array of 128');
      assert.ok(d.every((x) => typeof x === 'number' && Number.isFinite(x)), k + ' holds finite numbers');
      assert.ok(d.some((x) => Math.abs(x) > 0.01), k + ' is not empty');
      return d;
    });
    // Readings of one still face agree well inside the service's consistency limit.
    for (let i = 1; i < ds.length; i++) assert.ok(distance(ds[0], ds[i]) < 0.3, 'reading ' + i + ' is off by ' + distance(ds[0], ds[i]));
    assert.match(sent.get('photo'), /^data:image\/jpeg;base64,/);

    const status = await call(service, '/api/employee/smart/status', null, token);
    assert.equal(status.j.enrollment.status, 'pending');
    assert.equal(status.j.enrollment.has_photo, true);
    await page.context().close();
  });

  test('a camera without a face is reported and nothing is sent', { timeout: 240000 }, async () => {
    const { page, seen, token } = await smartPage(cams.withoutFace);
    const toast = nextToast(page);
    await page.click('#enrollBtn');
    assert.equal(await toast, 'لم يتم التعرف على وجه، قرّب وجهك من الكاميرا');
    assert.ok(seen.models.some((n) => n.startsWith('face_recognition_model-shard')), 'the models were loaded');
    assert.equal(seen.enrolments.length, 0);
    assert.ok(await page.isHidden('#camModal'), 'the camera dialog is closed');
    assert.equal((await call(service, '/api/employee/smart/status', null, token)).j.enrollment.status, 'none');
    await page.context().close();
  });
}
