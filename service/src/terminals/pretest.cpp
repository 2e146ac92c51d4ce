/*
 * Holds one status conversation with a terminal under the given settings and turns its answer into
 * a description for the caller. A failed conversation or a blank serial returns before the
 * duplicate search and the stamp, so neither leaves an entry in the pretests.
 */
#include "terminals/pretest.h"

#include "app/app.h"
#include "db/convert.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"

namespace mivak {

std::string pretestKey(const std::string& ip, int port, const std::string& serial) {
  return ip + "|" + std::to_string(port) + "|" + serial;
}

Result<Json> Pretest(App& app, const deviceConfig& cfg, std::int64_t editedID) {
  BridgeResult r = app.devices->runBridge(bridge::kStatus, "status", std::nullopt, cfg);
  if (!r.ok()) return fail(r.error);
  const Json& a = *r.answer;
  std::string serial = trimSpace(answerText(a, "serial_no"));
  if (serial.empty()) return fail("serial_not_read");

  // A failing search counts as no duplicate: the save checks again.
  auto dup = app.db->Query(
      "SELECT id,name FROM devices WHERE id<>? AND (serial_number=? OR (ip=? AND port=?)) LIMIT 1",
      {editedID, serial, cfg.IP, cfg.Port});
  // The key holds the trimmed serial, so a lookup must build its key from the same trimmed text.
  app.pretests.put(pretestKey(cfg.IP, cfg.Port, serial), app.now());

  Json out = Json::object();
  out["ok"] = true;
  out["serial_number"] = serial;
  out["model"] = answerText(a, "product");
  out["firmware"] = answerText(a, "firmware");
  out["platform"] = answerText(a, "platform");
  out["ip"] = cfg.IP;
  out["port"] = cfg.Port;
  out["machine_no"] = cfg.MachineNo;
  out["communication_key"] = cfg.CommKey;
  out["transport"] = "ZKTeco SDK Direct";
  // Testing dup first keeps a failed query from being dereferenced. If one row shares the serial
  // and another the address, LIMIT 1 reports just one, in no fixed order.
  bool duplicate = dup && !dup->empty();
  out["duplicate"] = duplicate;
  if (duplicate) {
    out["existing_id"] = db::i64(dup->front(), "id");
    out["existing_name"] = db::str(dup->front(), "name");
  }
  return out;
}

}  // namespace mivak
