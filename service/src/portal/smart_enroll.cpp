// "/api/employee/smart/status", "/enroll-challenge", "/enroll" and "/challenge": the
// employee's side of face enrolment, and the punch challenge.
#include "portal/smart_enroll.h"

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "portal/employee_gate.h"
#include "portal/smart_challenges.h"
#include "portal/smart_checks.h"

namespace mivak {

void registerSmartEmployeeRoutes(ApiRoutes& routes);
// Declared outside the unnamed namespace below, which would give it internal linkage and so make
// it a different function from the one the route needs.
void apiSmartPunch(App& app, Response& w, Request& r, const Session& s);

namespace {

void apiSmartStatus(App& app, Response& w, Request&, const Session& s) {
  // A failed read of the sites is answered as an empty list, so the page still gets its
  // configuration and enrolment state.
  auto sites = app.db->Query(
      "SELECT id, name, address, latitude, longitude, radius_m, required_accuracy_m FROM smart_attendance_sites"
      " WHERE is_active=1 ORDER BY name");
  writeOK(w, Json{{"config", smartConfig(app).toJSON()},
                  {"enrollment", smartEnrollment(app, s.EmployeeID)},
                  {"sites", sites ? db::rowsJSON(*sites) : Json::array()}});
}

// The page sends the raw challenge back in the "challenge" field, and for an enrolment the action
// is what the liveness trace must then show. Punch answers carry "expires_at" and enrolment
// answers "purpose"; the other fields are shared.
void answerChallenge(App& app, Response& w, const IssuedChallenge& c, TimePoint now, bool punch) {
  Json out{{"challenge", c.raw},
           {"action", c.action},
           {"expires_in", c.lifetime},
           {"server_time_utc", smartUTCStamp(now)},
           {"server_time", smartBusinessFromUTC(app, now).dateTimeText()},
           {"time_source", kSmartTimeSource}};
  if (punch) out["expires_at"] = c.expiresAt;
  else out["purpose"] = "enrollment";
  writeOK(w, std::move(out));
}

void apiSmartEnrollChallenge(App& app, Response& w, Request&, const Session& s) {
  SmartConfig cfg = smartConfig(app);
  TimePoint now = smartSignedServerNowUTC(app);
  // Tested before issuing, so a switched-off feature creates no challenge. The punch challenge
  // looks at the main switch only: an employee already enrolled can go on punching while
  // self-enrolment is closed.
  if (!cfg.enabled || !cfg.allowEmployeeEnrollment) return writeError(w, 403, "smart_attendance_disabled");
  auto c = issueSmartChallenge(app, cfg, s.EmployeeID, "enrollment", now);
  if (!c) return writeError(w, 500, c.error());
  answerChallenge(app, w, *c, now, false);
}

void apiSmartPunchChallenge(App& app, Response& w, Request&, const Session& s) {
  SmartConfig cfg = smartConfig(app);
  TimePoint now = smartSignedServerNowUTC(app);
  if (!cfg.enabled) return writeError(w, 403, "smart_attendance_disabled");
  Json enrollment = smartEnrollment(app, s.EmployeeID);
  // Without the approval rule any stored enrolment will do, whatever its status; with it,
  // "pending" gets the 409. The enrolment goes into the answer so that the page can tell "none"
  // from "pending". A failed read counts as no enrolment and ends here as well.
  if (!enrollment["exists"].get<bool>() || (cfg.requireApprovedEnrollment && enrollment["status"] != "approved"))
    return writeJSON(w, 409, Json{{"ok", false}, {"error", "face_enrollment_required"}, {"enrollment", enrollment}});
  auto c = issueSmartChallenge(app, cfg, s.EmployeeID, "punch", now);
  if (!c) return writeError(w, 500, c.error());
  answerChallenge(app, w, *c, now, true);
}

// Averages component by component: 0.10, 0.13 and 0.16 give 0.13. The list must not be empty, and
// no descriptor may be longer than the first, whose length sizes the sum. apiSmartEnroll calls
// this after enrollmentDescriptorsConsistent has required at least three.
Descriptor meanOf(const std::vector<Descriptor>& ds) {
  Descriptor mean(ds.front().size(), 0.0);
  for (const auto& d : ds)
    for (size_t i = 0; i < d.size(); ++i) mean[i] += d[i];
  for (double& v : mean) v /= static_cast<double>(ds.size());
  return mean;
}

// Binds the phone (when single-device mode asks for it and none is bound yet) and stores
// the enrolment in one transaction: a phone is bound only by an enrolment that succeeds.
Status storeEnrollment(App& app, const SmartConfig& cfg, const Session& s, const std::string& deviceHash,
                       const Descriptor& tmpl, const std::string& photo, const std::string& status,
                       const std::string& local) {
  Json arr = Json::array();
  for (double v : tmpl) arr.push_back(v);
  return app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    // Repeats the test of smartValidateOrBindDevice, since another enrolment may have bound a
    // phone after it ran. Here the lookup and the insert share one transaction.
    if (cfg.singleDevice) {
      auto bound = c.Query("SELECT device_id_hash, status FROM smart_employee_devices WHERE employee_id=?",
                           {s.EmployeeID});
      // A failed read must stop here: taken for "no row", it would lead to binding a phone for an
      // employee who may already have one.
      if (!bound) return std::unexpected(bound.error());
      // No row binds this phone. An active row with the same hash passes unchanged, and any other
      // row refuses, even for the same phone when its status is not "active".
      if (bound->empty()) {
        auto ins = c.Exec(
            "INSERT INTO smart_employee_devices(employee_id, device_id_hash, status, first_seen_at, last_seen_at)"
            " VALUES(?,?,'active',?,?)",
            {s.EmployeeID, deviceHash, local, local});
        if (!ins) return std::unexpected(ins.error());
      } else if (db::str(bound->front(), "status") != "active" ||
                 db::str(bound->front(), "device_id_hash") != deviceHash) {
        return fail("device_not_authorized");
      }
    }
    // One row per employee: enrolling again overwrites the old template and photo. It also
    // replaces the status, so where approval is required an approved employee returns to "pending"
    // with a blank approved_at, and gets no punch challenge until approved again.
    auto up = c.Exec(
        "INSERT INTO face_enrollments(employee_id, descriptor_json, reference_photo_data, status, enrolled_by,"
        " enrolled_at, approved_at, updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?6)"
        " ON CONFLICT(employee_id) DO UPDATE SET descriptor_json=excluded.descriptor_json,"
        " reference_photo_data=excluded.reference_photo_data, status=excluded.status,"
        " enrolled_by=excluded.enrolled_by, enrolled_at=excluded.enrolled_at, approved_at=excluded.approved_at,"
        " updated_at=excluded.updated_at",
        {s.EmployeeID, arr.dump(), photo, status, s.UserID, local, status == "approved" ? local : ""});
    if (!up) return std::unexpected(up.error());
    return {};
  });
}

// The order decides what a failure costs. Descriptors, challenge and liveness are checked first,
// and the challenge is consumed only when they pass. A refusal after that, over the device, the
// face or the photo, needs a fresh challenge.
void apiSmartEnroll(App& app, Response& w, Request& r, const Session& s) {
  SmartConfig cfg = smartConfig(app);
  if (!cfg.enabled || !cfg.allowEmployeeEnrollment) return writeError(w, 403, "smart_attendance_disabled");
  std::string trace = formValue(r, "liveness_trace");
  if (trace.size() > kMaxLivenessTraceBytes) return writeError(w, 400, "invalid_liveness_trace");
  std::vector<Descriptor> ds;
  for (const char* name : {"descriptor1", "descriptor2", "descriptor3"}) {
    auto d = parseDescriptor(formValue(r, name));
    if (!d) return writeError(w, 400, d.error());
    ds.push_back(std::move(*d));
  }
  if (!enrollmentDescriptorsConsistent(ds)) return writeError(w, 400, "face_enrollment_inconsistent");
  // One reading of the clock serves the challenge checks, the device's last-seen stamp and the
  // enrolment's own times, so they agree with each other.
  TimePoint now = smartSignedServerNowUTC(app);
  auto challenge = findSmartChallenge(app, s.EmployeeID, formValue(r, "challenge"), "enrollment", now);
  if (!challenge) return writeError(w, 400, challenge.error());
  // A failed liveness test or descriptor leaves the challenge open for another try.
  if (cfg.requireLiveness && !validateSmartLivenessTrace(trace, db::str(*challenge, "action")))
    return writeError(w, 400, "liveness_failed");
  auto live = parseDescriptor(formValue(r, "liveness_descriptor"));
  if (!live) return writeError(w, 400, live.error());
  // A challenge that is already used is the caller's error and gets 400; other failures to consume
  // it get 500.
  if (auto used = consumeSmartChallenge(app, db::i64(*challenge, "id"), now); !used)
    return writeError(w, used.error() == "challenge_used" ? 400 : 500, used.error());

  std::string rawDevice = formValue(r, "mobile_device_id");
  // Passing true lets an employee with no bound phone through, and storeEnrollment does the
  // binding. A phone that is already bound must match, and its last_seen_at is updated even if a
  // later step refuses the enrolment.
  if (auto dev = smartValidateOrBindDevice(app, cfg, s.EmployeeID, rawDevice, now, true); !dev)
    return writeError(w, 403, dev.error());
  Descriptor tmpl = meanOf(ds);
  // Written as a negated <= so that a NaN distance is refused; a plain > would let it pass. With
  // the default threshold of 0.6, a distance of 0.61 fails.
  if (!(descriptorDistance(*live, tmpl) <= cfg.faceDistanceThreshold))
    return writeError(w, 400, "face_enrollment_inconsistent");
  auto photo = cleanDataURL(formValue(r, "photo"), kSmartImageLimit);
  if (!photo) return writeError(w, 400, photo.error());
  // A photo that came through without an error can still be empty, and the enrolment must not be
  // stored without one.
  if (photo->empty()) return writeError(w, 400, "enrollment_photo_required");

  std::string status = cfg.requireApprovedEnrollment ? "pending" : "approved";
  std::string local = smartBusinessFromUTC(app, now).dateTimeText();
  // The hash can be blank only when single-device mode is off, because smartValidateOrBindDevice
  // refuses a blank id otherwise. In that case storeEnrollment does not use it.
  auto stored = storeEnrollment(app, cfg, s, smartDeviceHash(rawDevice), tmpl, *photo, status, local);
  if (!stored) {
    // Reached when the binding changed between the earlier device check and the transaction, so it
    // gets the same 403 as that check.
    if (stored.error() == "device_not_authorized") return writeError(w, 403, stored.error());
    return writeError(w, 500, stored.error());
  }
  audit(app, s, audit_action::kSmartFaceEnroll, audit_entity::kEmployee, std::to_string(s.EmployeeID),
        "status=" + status);
  writeOK(w, Json{{"status", status}});
}

}  // namespace

Json smartEnrollment(App& app, std::int64_t employeeID) {
  // The photo is compared inside the query, so only a flag is read and not the image itself.
  auto rows = app.db->Query(
      "SELECT status, reference_photo_data <> '' AS has_photo, enrolled_at, approved_at, updated_at"
      " FROM face_enrollments WHERE employee_id=?",
      {employeeID});
  // This object has no has_photo or date keys, so callers must test "exists" before reading them.
  if (!rows || rows->empty()) return Json{{"exists", false}, {"status", "none"}};
  const db::Row& r = rows->front();
  return Json{{"exists", true},
              {"status", db::str(r, "status")},
              {"has_photo", db::i64(r, "has_photo") != 0},
              {"enrolled_at", db::str(r, "enrolled_at")},
              {"approved_at", db::str(r, "approved_at")},
              {"updated_at", db::str(r, "updated_at")}};
}

// The handlers use s.EmployeeID without testing it, so each route depends on employeeGuard() being
// in front.
void registerSmartEmployeeRoutes(ApiRoutes& routes) {
  routes.main.add("/api/employee/smart/status", employeeGuard(), apiSmartStatus);
  routes.main.add("/api/employee/smart/enroll-challenge", employeeGuard(), apiSmartEnrollChallenge);
  routes.main.add("/api/employee/smart/enroll", employeeGuard(), apiSmartEnroll);
  routes.main.add("/api/employee/smart/challenge", employeeGuard(), apiSmartPunchChallenge);
  routes.main.add("/api/employee/smart/punch", employeeGuard(), apiSmartPunch);
}

}  // namespace mivak
