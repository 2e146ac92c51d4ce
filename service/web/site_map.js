// The site map editor and the site card: a small slippy map of our own over public Web
// Mercator tiles (no map library, no key), a draggable radius circle, an address search
// and the site's fields.
const SM_TILE = 256;
const SM_LAYERS = {
  street: [
    (z, x, y) => 'https://server.arcgisonline.com/ArcGIS/rest/services/World_Street_Map/MapServer/tile/' + z + '/' + y + '/' + x,
    (z, x, y) => 'https://tile.openstreetmap.org/' + z + '/' + x + '/' + y + '.png'
  ],
  sat: [(z, x, y) => 'https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/' + z + '/' + y + '/' + x]
};
const SM_SAT_OVERLAY = (z, x, y) => 'https://server.arcgisonline.com/ArcGIS/rest/services/Reference/World_Boundaries_and_Places/MapServer/tile/' + z + '/' + y + '/' + x;

// The tile position of a point at a zoom (fractional x and y).
function smTileXY(lat, lon, zoom) {
  const n = Math.pow(2, zoom);
  const phi = lat * Math.PI / 180;
  return { x: (lon + 180) / 360 * n, y: (1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2 * n };
}
function smMetersPerPixel(lat, zoom) { return 156543.03392 * Math.cos(lat * Math.PI / 180) / Math.pow(2, zoom); }
// The drawn radius of a site card's circle in its 100 x 100 view.
function smCardRadius(radius) { return Math.min(40, Math.max(14, Math.sqrt(Number(radius) || 100) * 2.5)); }
// A radius from the handle: 20..2000 m, rounded to 10.
function smClampRadius(m) { return Math.min(2000, Math.max(20, Math.round(m / 10) * 10)); }
// "lat, lon" with 6 decimals, and its reading back (null when it is no pair of numbers).
function smCoordText(lat, lon) { return Number(lat).toFixed(6) + ', ' + Number(lon).toFixed(6); }
function smParseCoords(text) {
  const m = /^\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*$/.exec(String(text || ''));
  if (!m) return null;
  const lat = Number(m[1]), lon = Number(m[2]);
  return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180 ? { lat, lon } : null;
}
function smMapLink(lat, lon) {
  return 'https://www.openstreetmap.org/?mlat=' + Number(lat).toFixed(7) + '&mlon=' + Number(lon).toFixed(7) + '#map=17/' +
    Number(lat).toFixed(7) + '/' + Number(lon).toFixed(7);
}

function smSiteCard(site) {
  const r = smCardRadius(site.radius_m);
  const addr = site.address || Number(site.latitude).toFixed(5) + ', ' + Number(site.longitude).toFixed(5);
  const edit = has('settings.manage') ? '<a href="#" class="sm-edit" onclick="smOpenEditor(' + Number(site.id) + ');return false">تعديل</a>' : '';
  return '<div class="sm-card" data-id="' + esc(site.id) + '"><svg viewBox="0 0 100 100" class="sm-thumb" aria-hidden="true">' +
    '<path d="M0 25H100M0 50H100M0 75H100M25 0V100M50 0V100M75 0V100" stroke="#ddd" stroke-width="1"/>' +
    '<path d="M0 70L100 40" stroke="#bbb" stroke-width="6"/><circle cx="50" cy="50" r="' + r.toFixed(1) +
    '" fill="rgba(15,118,110,.18)" stroke="#0f766e"/><circle cx="50" cy="50" r="4" fill="#b91c1c"/></svg>' +
    '<div><b>' + uiData(site.name) + '</b><small>' + uiData(addr) + '</small><small><span>نطاق</span> ' + esc(site.radius_m) +
    ' <span>متر</span> • <span>' + (Number(site.is_active) === 1 ? 'مفعّل' : 'موقوف') + '</span></small>' +
    '<a target="_blank" rel="noopener" href="' + esc(smMapLink(site.latitude, site.longitude)) + '">الخريطة</a> ' + edit + '</div></div>';
}

const smEd = { id: 0, branch: '', lat: 30.0444, lon: 31.2357, zoom: 16, radius: 100, layer: 'street', site: null };

async function smOpenEditor(id, branch) {
  Object.assign(smEd, { id: Number(id) || 0, branch: branch || '', lat: 30.0444, lon: 31.2357, zoom: 16, radius: 100, layer: 'street', site: null });
  let site = { name: branch ? 'موقع ' + branch : '', address: '', required_accuracy_m: 80, is_active: 1 };
  if (smEd.id) {
    try {
      const found = ((await api('/api/smart/admin/overview')).sites || []).find((s) => Number(s.id) === smEd.id);
      if (found) {
        site = found;
        smEd.lat = Number(found.latitude);
        smEd.lon = Number(found.longitude);
        smEd.radius = Number(found.radius_m) || 100;
        if (!smEd.branch) smEd.branch = found.branch || '';
      }
    } catch (e) { /* the defaults stay */ }
  }
  smEd.site = site;
  showModal(smEd.id ? 'تعديل موقع الحضور' : 'تحديد موقع حضور جديد', '<div class="sm-editor">' +
    '<div class="row"><input id="smSearch" placeholder="' + 'ابحث عن عنوان' + '"><button class="btn" id="smSearchBtn">بحث</button></div>' +
    '<div id="smResults" class="sm-results"></div>' +
    '<div class="sm-map" id="smMap"><div id="smTiles"></div><div id="smCircle" class="sm-circle"><span id="smHandle" class="sm-handle"></span></div><span class="sm-pin">📍</span>' +
    '<div class="sm-tools"><button class="btn" id="smZoomIn">+</button><button class="btn" id="smZoomOut">−</button><button class="btn" id="smLocate">◎</button>' +
    '<button class="btn" data-layer="street">خريطة</button><button class="btn" data-layer="sat">قمر صناعي</button></div></div>' +
    '<div id="smNote" class="muted" hidden>تعذر تحميل الخريطة — الصق الإحداثيات من أي خريطة في خانة الإحداثيات</div>' +
    '<label>' + 'اسم الموقع' + '<input id="smName" required value="' + esc(site.name) + '"></label>' +
    '<label>' + 'العنوان' + '<input id="smAddress" value="' + esc(site.address) + '"></label>' +
    '<label><span>نطاق البصمة</span> <b id="smRadiusText"></b><input type="range" id="smRadius" min="20" max="1000" step="10"></label>' +
    '<label>' + 'دقة GPS المطلوبة (متر)' + '<input type="number" id="smAccuracy" value="' + esc(site.required_accuracy_m || 80) + '"></label>' +
    '<label>الإحداثيات<input id="smCoords"></label>' +
    '<label>الحالة<select id="smActive"><option value="1">مفعّل</option><option value="0"' + (Number(site.is_active) === 0 ? ' selected' : '') + '>موقوف</option></select></label>' +
    '<button class="btn primary" id="smSave">حفظ الموقع</button></div>');
  smWire();
  smDraw();
}

function smDraw() {
  const map = document.getElementById('smMap');
  if (!map) return;
  const w = map.clientWidth || 600, h = map.clientHeight || 360;
  const c = smTileXY(smEd.lat, smEd.lon, smEd.zoom);
  const n = Math.pow(2, smEd.zoom);
  const cx = Math.floor(c.x), cy = Math.floor(c.y);
  const tiles = [];
  for (let dy = -2; dy <= 2; dy++) {
    for (let dx = -3; dx <= 3; dx++) {
      const ty = cy + dy;
      if (ty < 0 || ty >= n) continue;
      const tx = ((cx + dx) % n + n) % n;
      const left = w / 2 + (cx + dx - c.x) * SM_TILE, top = h / 2 + (ty - c.y) * SM_TILE;
      if (left + SM_TILE < 0 || top + SM_TILE < 0 || left > w || top > h) continue;
      tiles.push({ tx, ty, left, top });
    }
  }
  const layer = SM_LAYERS[smEd.layer];
  const img = (url, t, extra) => '<img class="sm-tile' + (extra || '') + '" alt="" draggable="false" style="left:' + t.left.toFixed(1) +
    'px;top:' + t.top.toFixed(1) + 'px" src="' + esc(url) + '">';
  document.getElementById('smTiles').innerHTML = tiles.map((t) => img(layer[0](smEd.zoom, t.tx, t.ty), t) +
    (smEd.layer === 'sat' ? img(SM_SAT_OVERLAY(smEd.zoom, t.tx, t.ty), t, ' sm-overlay') : '')).join('');
  for (const el of document.querySelectorAll('#smTiles .sm-tile')) {
    el.dataset.source = '0';
    el.onerror = () => {
      if (el.classList.contains('sm-overlay')) { el.remove(); return; }
      const next = Number(el.dataset.source) + 1;
      const t = tiles.find((q) => Math.abs(q.left - parseFloat(el.style.left)) < 1 && Math.abs(q.top - parseFloat(el.style.top)) < 1);
      if (t && layer[next]) { el.dataset.source = String(next); el.src = layer[next](smEd.zoom, t.tx, t.ty); return; }
      el.hidden = true;
      document.getElementById('smNote').hidden = false;
    };
  }
  const px = smEd.radius / smMetersPerPixel(smEd.lat, smEd.zoom);
  const circle = document.getElementById('smCircle');
  circle.style.width = circle.style.height = (2 * px).toFixed(1) + 'px';
  circle.style.left = (w / 2 - px).toFixed(1) + 'px';
  circle.style.top = (h / 2 - px).toFixed(1) + 'px';
  document.getElementById('smRadius').value = String(Math.min(1000, smEd.radius));
  document.getElementById('smRadiusText').textContent = smEd.radius + ' m';
  const coords = document.getElementById('smCoords');
  if (document.activeElement !== coords) coords.value = smCoordText(smEd.lat, smEd.lon);
}

function smZoom(d) {
  smEd.zoom = Math.min(19, Math.max(3, smEd.zoom + d));
  smDraw();
}

function smWire() {
  const map = document.getElementById('smMap');
  const $id = (x) => document.getElementById(x);
  $id('smZoomIn').onclick = () => smZoom(1);
  $id('smZoomOut').onclick = () => smZoom(-1);
  $id('smLocate').onclick = () => {
    if (!navigator.geolocation) return toast('الموقع الحالي غير متاح', true);
    navigator.geolocation.getCurrentPosition((p) => { smEd.lat = p.coords.latitude; smEd.lon = p.coords.longitude; smDraw(); },
      () => toast('الموقع الحالي غير متاح', true), { enableHighAccuracy: true, timeout: 8000 });
  };
  for (const b of map.querySelectorAll('[data-layer]')) b.onclick = () => { smEd.layer = b.dataset.layer; smDraw(); };
  map.addEventListener('wheel', (e) => { e.preventDefault(); smZoom(e.deltaY < 0 ? 1 : -1); }, { passive: false });
  map.addEventListener('dblclick', (e) => {
    const r = map.getBoundingClientRect();
    const mpp = smMetersPerPixel(smEd.lat, smEd.zoom);
    smEd.lon += (e.clientX - r.left - r.width / 2) * mpp / (111320 * Math.cos(smEd.lat * Math.PI / 180));
    smEd.lat -= (e.clientY - r.top - r.height / 2) * mpp / 110540;
    smZoom(1);
  });
  let drag = null;
  map.addEventListener('pointerdown', (e) => {
    if (e.target.closest('.sm-tools')) return;
    drag = { handle: e.target.id === 'smHandle', x: e.clientX, y: e.clientY, lat: smEd.lat, lon: smEd.lon };
    map.setPointerCapture(e.pointerId);
  });
  map.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const mpp = smMetersPerPixel(drag.lat, smEd.zoom);
    if (drag.handle) {
      const r = map.getBoundingClientRect();
      smEd.radius = smClampRadius(Math.hypot(e.clientX - r.left - r.width / 2, e.clientY - r.top - r.height / 2) * mpp);
    } else {
      smEd.lon = drag.lon - (e.clientX - drag.x) * mpp / (111320 * Math.cos(drag.lat * Math.PI / 180));
      smEd.lat = drag.lat + (e.clientY - drag.y) * mpp / 110540;
    }
    smDraw();
  });
  map.addEventListener('pointerup', () => { drag = null; });
  $id('smRadius').oninput = (e) => { smEd.radius = Number(e.target.value); smDraw(); };
  $id('smCoords').oninput = (e) => {
    const p = smParseCoords(e.target.value);
    if (p) { smEd.lat = p.lat; smEd.lon = p.lon; smDraw(); }
  };
  const search = async () => {
    const q = $id('smSearch').value.trim();
    const out = $id('smResults');
    out.innerHTML = '';
    if (q.length < 3) return;
    try {
      const rows = (await api('/api/smart/geocode-search?q=' + encodeURIComponent(q))).rows || [];
      if (!rows.length) { out.textContent = 'لا توجد نتائج، جرّب اسم أوضح'; return; }
      out.innerHTML = rows.map((r, i) => '<button class="btn sm-pick" data-i="' + i + '">' + uiData(r.name) + '</button>').join('');
      for (const b of out.querySelectorAll('.sm-pick')) {
        b.onclick = () => {
          const r = rows[Number(b.dataset.i)];
          smEd.lat = Number(r.lat);
          smEd.lon = Number(r.lon);
          smEd.zoom = 17;
          const parts = String(r.name || '').split(',').map((s) => s.trim());
          $id('smSearch').value = parts[0] || '';
          if (!$id('smAddress').value.trim()) $id('smAddress').value = parts.slice(0, 3).join('، ');
          out.innerHTML = '';
          smDraw();
        };
      }
    } catch (e) {
      out.textContent = 'البحث غير متاح الآن';
    }
  };
  $id('smSearchBtn').onclick = search;
  $id('smSearch').onkeydown = (e) => { if (e.key === 'Enter') { e.preventDefault(); search(); } };
  $id('smSave').onclick = smSave;
}

async function smSave() {
  const v = (id) => document.getElementById(id).value;
  try {
    const r = await api('/api/smart/sites/save', 'POST', {
      id: smEd.id, name: v('smName').trim(), address: v('smAddress').trim(), latitude: smEd.lat, longitude: smEd.lon,
      radius_m: smEd.radius, required_accuracy_m: v('smAccuracy'), is_active: v('smActive')
    });
    const id = Number(r.id) || smEd.id;
    if (smEd.branch && id) await api('/api/smart/sites/branch', 'POST', { id, branch: smEd.branch });
    closeModal();
    toast('تم حفظ الموقع');
    const open = (page) => { const el = document.getElementById('page-' + page); return el && el.classList.contains('active'); };
    if (open('smart') && typeof window.loadSmartAttendance === 'function') window.loadSmartAttendance();
    // The branch page being shown is drawn again from a fresh overview, on the tab it shows.
    if (open('devices') && typeof br === 'object' && br.name) loadDevices();
  } catch (e) {
    toast(errorLabel(e.message), true);
  }
}

window.smOpenEditor = smOpenEditor;
