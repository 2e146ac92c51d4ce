// The administrator's side of smart attendance: overview, settings, sites, enrolment
// decisions and resets, evidence photos, and the reverse-geocoding lookup of the editor.
#include <cstdlib>

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "portal/smart_config.h"
#include "portal/smart_geocode.h"
#include "system/util.h"

namespace mivak {

// Lets an administrator watch and steer face-based attendance. The writing handlers read the form,
// refuse bad input, change the database, record an audit entry and answer JSON, with a scope check
// before the change where the row belongs to an employee. The evidence handlers supply a query
// each and share one answer routine, which sends a single photo at a time; the overview leaves
// photos out. Settings are stored as text and read back through the configuration.
void registerSmartAdminRoutes(ApiRoutes& routes);

namespace {

// A failed query turns into null, so one failed section leaves the rest of the overview standing.
Json rowsOrNull(const Result<db::Rows>& rows) { return rows ? db::rowsJSON(*rows) : Json(nullptr); }

// The routes below are the administrator's, whom no branch scope binds; they keep the
// scope all the same, so opening one of them to other accounts cannot widen what a
// branch manager reaches.
void apiSmartOverview(App& app, Response& w, Request&, const Session& s) {
  const ScopeFilter scope = branchColumnFilter(s, "e.branch");
  auto sites = app.db->Query("SELECT * FROM smart_attendance_sites ORDER BY is_active DESC, name");
  // WHERE 1 is there for the scope's piece to follow. A flag stands in for the photo, as the list
  // would otherwise carry every image.
  auto enrollments = app.db->Query(
      "SELECT f.employee_id, f.status, f.enrolled_at, f.approved_at, f.updated_at, e.employee_code, e.name_ar,"
      " e.name_en, e.branch, CASE WHEN f.reference_photo_data <> '' THEN 1 ELSE 0 END AS has_photo"
      " FROM face_enrollments f JOIN employees e ON e.id = f.employee_id WHERE 1" + scope.sql +
          " ORDER BY f.updated_at DESC",
      scope.args);
  auto attempts = app.db->Query(
      "SELECT a.id, a.attendance_id, a.employee_id, a.result, a.reason, a.face_distance, a.latitude, a.longitude,"
      " a.location_accuracy, a.location_address, a.created_at, a.server_time_utc, a.time_source,"
      " a.location_sample_count, a.location_spread_m, a.location_source, e.employee_code, e.name_ar, e.name_en"
      " FROM smart_attendance_attempts a JOIN employees e ON e.id = a.employee_id WHERE 1" + scope.sql +
          " ORDER BY a.id DESC LIMIT 200",
      scope.args);
  Json list = rowsOrNull(enrollments);
  if (list.is_array())
    for (auto& row : list) row["has_photo"] = row["has_photo"] == 1;
  writeOK(w, Json{{"config", smartConfig(app).toJSON()},
                  {"sites", rowsOrNull(sites)},
                  {"enrollments", std::move(list)},
                  {"attempts", rowsOrNull(attempts)}});
}

void apiSmartSettingsSave(App& app, Response& w, Request& r, const Session& s) {
  // Values are stored as sent: the readers of the configuration clamp numbers and take the
  // default for a text that does not parse (NaN and infinities included), so a stored odd
  // value never blocks a later save of the other keys.
  Settings changes;
  for (const auto& k : kSmartEditableKeys) {
    // A key missing from the form keeps its stored value, while one sent blank is stored blank.
    if (!formHas(r, k.key)) continue;
    std::string value = formValue(r, k.key);
    // The mode is the one value refused outright, blank excepted. Nothing has been stored at this
    // point, so a bad mode also leaves the other sent keys unchanged.
    if (k.key == "location_mode" && !value.empty() && value != "any" && value != "sites")
      return writeError(w, 400, "invalid_location_mode");
    changes[std::string(k.setting)] = value;
  }
  auto saved = app.setSettings(changes);
  if (!saved) return writeError(w, 500, saved.error());
  audit(app, s, audit_action::kSmartSettingsSave, audit_entity::kSettings, "smart_attendance", "");
  // The configuration is read again after the save, so the page gets the values in force, which
  // may differ from what it sent.
  writeOK(w, Json{{"config", smartConfig(app).toJSON()}});
}

// The limits are inclusive, and NaN is refused because every comparison here with it is false. The
// pair 0, 0 counts as no position although it is in range; 0 with 31 passes.
bool validPosition(double lat, double lon) {
  return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180 && !(lat == 0 && lon == 0);
}

void apiSmartSiteSave(App& app, Response& w, Request& r, const Session& s) {
  std::string name = formValue(r, "name");
  double lat = formFloat(r, "latitude"), lon = formFloat(r, "longitude");
  if (name.empty() || !validPosition(lat, lon)) return writeError(w, 400, "invalid_location");
  double radius = formFloat(r, "radius_m"), accuracy = formFloat(r, "required_accuracy_m");
  // Too small a radius falls back to 100 and not to the lower limit, while too large a one is cut
  // to the upper: 5 becomes 100, 10 stays 10, 60000 becomes 50000. The accuracy follows the same
  // pattern: 3 becomes 80, 9000 becomes 5000.
  if (radius < 10) radius = 100;
  if (radius > 50000) radius = 50000;
  if (accuracy < 5) accuracy = 80;
  if (accuracy > 5000) accuracy = 5000;
  std::int64_t id = formInt(r, "id");
  std::string address = formValue(r, "address");
  // An id below 1 adds a site, active from the start. With an id, only the text "0" in is_active
  // switches the site off; any other value stores 1, so saving a disabled site without "0" enables
  // it again.
  if (id < 1) {
    auto ins = app.db->Exec(
        "INSERT INTO smart_attendance_sites(name, address, latitude, longitude, radius_m, required_accuracy_m,"
        " is_active) VALUES(?,?,?,?,?,?,1)",
        {name, address, lat, lon, radius, accuracy});
    id = ins.value_or(0);
  } else {
    (void)app.db->Exec(
        "UPDATE smart_attendance_sites SET name=?, address=?, latitude=?, longitude=?, radius_m=?,"
        " required_accuracy_m=?, is_active=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
        {name, address, lat, lon, radius, accuracy, formValue(r, "is_active") == "0" ? 0 : 1, id});
  }
  audit(app, s, audit_action::kSmartSiteSave, audit_entity::kSmartSite, std::to_string(id), name);
  writeOK(w, Json{{"id", id}});
}

// The row stays and only stops being active, so the overview still lists it and a later save of
// the same id can bring it back.
void apiSmartSiteDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (id <= 0) return writeError(w, 400, "invalid_location");
  (void)app.db->Exec("UPDATE smart_attendance_sites SET is_active=0, updated_at=CURRENT_TIMESTAMP WHERE id=?", {id});
  audit(app, s, audit_action::kSmartSiteDisable, audit_entity::kSmartSite, std::to_string(id), "");
  writeOK(w);
}

void apiSmartEnrollmentDecision(App& app, Response& w, Request& r, const Session& s) {
  std::string decision = formValue(r, "decision");
  // Lowered before the check because this text goes into the status column and the audit action as
  // it stands: "Approved" is stored as "approved".
  decision = asciiLower(decision);
  if (decision != "approved" && decision != "rejected") return writeError(w, 400, "invalid_decision");
  std::int64_t employeeID = formInt(r, "employee_id");
  if (!requireEmployeeInScope(app, w, s, employeeID)) return;
  // The row's present status is not a condition, so a decision can be turned around later.
  // approved_by names whoever decided either way, but approved_at is filled only by an approval
  // and blanked by a rejection.
  auto up = app.db->Exec(
      "UPDATE face_enrollments SET status=?, approved_by=?, approved_at=?, updated_at=CURRENT_TIMESTAMP"
      " WHERE employee_id=?",
      {decision, s.UserID, decision == "approved" ? nowSQL(app.now()) : "", employeeID});
  if (!up) return writeError(w, 500, up.error());
  audit(app, s, audit_action::withSuffix(audit_action::kSmartEnrollmentPrefix, decision), audit_entity::kEmployee,
        std::to_string(employeeID), "");
  writeOK(w);
}

// Ends the enrolment, the phone binding and every open challenge of the employee.
void apiSmartEnrollmentReset(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t employeeID = formInt(r, "employee_id");
  // The statements below go by employee id alone, so the scope has to be settled first. Open
  // challenges are marked used and not deleted, so a phone still holding a token is told
  // "challenge_used".
  if (!requireEmployeeInScope(app, w, s, employeeID)) return;
  (void)app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    (void)c.Exec("DELETE FROM face_enrollments WHERE employee_id=?", {employeeID});
    (void)c.Exec("DELETE FROM smart_employee_devices WHERE employee_id=?", {employeeID});
    (void)c.Exec("UPDATE smart_challenges SET used_at=CURRENT_TIMESTAMP WHERE employee_id=? AND used_at=''",
                 {employeeID});
    return {};
  });
  audit(app, s, audit_action::kSmartEnrollmentReset, audit_entity::kEmployee, std::to_string(employeeID), "");
  writeOK(w);
}

// One row with a photo column, or 404 "evidence_not_found"; a row whose employee_id is
// outside the viewer's scope answers 403 "outside_branch_scope" (a row without one passes
// here and is checked by its caller).
void answerEvidence(App& app, Response& w, const Session& s, const char* sql, std::int64_t id,
                    const char* photoColumn, const char* key) {
  auto rows = app.db->Query(sql, {id});
  // A failed query, no row and an empty photo share one answer. sql takes the id as its single
  // parameter and has to select photoColumn; the scope check comes after, since the row names the
  // employee.
  if (!rows || rows->empty() || db::str(rows->front(), photoColumn).empty())
    return writeError(w, 404, "evidence_not_found");
  if (!requireEmployeeInScope(app, w, s, db::i64(rows->front(), "employee_id"))) return;
  writeOK(w, Json{{key, db::rowJSON(rows->front())}});
}

void apiSmartEvidence(App& app, Response& w, Request& r, const Session& s) {
  // The employee_id in this SELECT is what the shared routine checks the scope by, so it has to
  // stay among the columns.
  answerEvidence(app, w, s,
                 "SELECT a.id, a.employee_id, a.evidence_photo_data, a.punch_time, a.punch_type, a.source,"
                 " a.location_address, a.latitude, a.longitude, a.location_accuracy, a.location_sample_count,"
                 " a.location_spread_m, a.server_time_utc, a.time_source, a.face_distance, a.verification_id,"
                 " e.name_ar, e.name_en, e.employee_code FROM attendance a JOIN employees e ON e.id = a.employee_id"
                 " WHERE a.id=?",
                 qInt(r, "id"), "evidence_photo_data", "evidence");
}

void apiSmartEnrollmentPhoto(App& app, Response& w, Request& r, const Session& s) {
  answerEvidence(app, w, s,
                 "SELECT f.employee_id, f.status, f.reference_photo_data, f.enrolled_at, f.approved_at,"
                 " e.employee_code, e.name_ar, e.name_en FROM face_enrollments f JOIN employees e"
                 " ON e.id = f.employee_id WHERE f.employee_id=?",
                 qInt(r, "employee_id"), "reference_photo_data", "enrollment");
}

void apiSmartAttemptEvidence(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = qInt(r, "id");
  // The attempt row selected below carries no employee_id, so its branch is checked here instead.
  // On refusal the answer is already written, hence the bare return.
  if (!requireSelectedBranchInScope(app, w, s,
                                    "SELECT e.branch FROM smart_attendance_attempts a JOIN employees e"
                                    " ON e.id = a.employee_id WHERE a.id=?",
                                    id))
    return;
  answerEvidence(app, w, s,
                 "SELECT a.id, a.result, a.reason, a.evidence_photo_data, a.created_at, a.face_distance,"
                 " a.location_address, e.employee_code, e.name_ar, e.name_en FROM smart_attendance_attempts a"
                 " JOIN employees e ON e.id = a.employee_id WHERE a.id=?",
                 id, "evidence_photo_data", "attempt");
}

void apiSmartReverseGeocode(App& app, Response& w, Request& r, const Session&) {
  double lat = 0, lon = 0;
  // The parser reports failure apart from the number, so unreadable text is refused and not taken
  // for 0. The range is checked before the lookup is made.
  if (!tryParseFloatText(qValue(r, "lat"), &lat) || !tryParseFloatText(qValue(r, "lon"), &lon) ||
      !validPosition(lat, lon))
    return writeError(w, 400, "invalid_location");
  writeOK(w, Json{{"latitude", lat}, {"longitude", lon}, {"address", smartReverseGeocode(app, lat, lon)}});
}

}  // namespace

void registerSmartAdminRoutes(ApiRoutes& routes) {
  RouteTable& t = routes.main;
  t.add("/api/smart/admin/overview", Guard::admin(), apiSmartOverview);
  t.add("/api/smart/settings/save", Guard::admin(), apiSmartSettingsSave);
  t.add("/api/smart/sites/save", Guard::admin(), apiSmartSiteSave);
  t.add("/api/smart/sites/delete", Guard::admin(), apiSmartSiteDelete);
  t.add("/api/smart/enrollments/decision", Guard::admin(), apiSmartEnrollmentDecision);
  t.add("/api/smart/enrollments/reset", Guard::admin(), apiSmartEnrollmentReset);
  // Administrators, and staff who may see attendance, review punch evidence.
  t.add("/api/smart/evidence", Guard::perm("attendance.view"), apiSmartEvidence);
  t.add("/api/smart/enrollment/photo", Guard::admin(), apiSmartEnrollmentPhoto);
  t.add("/api/smart/attempt/evidence", Guard::admin(), apiSmartAttemptEvidence);
  t.add("/api/smart/reverse-geocode", Guard::admin(), apiSmartReverseGeocode);
}

}  // namespace mivak
