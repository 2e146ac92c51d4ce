/*
 * Turns a devices row into the settings a terminal conversation runs with; a sealed key is only
 * sorted out here, not opened.
 */
#include "terminals/device_config.h"

#include "db/comm_keys.h"
#include "db/convert.h"
#include "system/secret_box.h"
#include "system/util.h"

namespace mivak {

deviceConfig configFromRow(const db::Row& row) {
  deviceConfig c;
  c.IP = trimSpace(db::str(row, "ip"));
  std::int64_t port = db::i64(row, "port");
  // A port outside 1 to 65535 counts as unset: 0 and 70000 both become 4370.
  c.Port = port < 1 || port > 65535 ? 4370 : static_cast<int>(port);
  std::int64_t machine = db::i64(row, "machine_no");
  c.MachineNo = machine < 1 || machine > 2147483647 ? 1 : static_cast<int>(machine);
  std::string key = trimSpace(db::str(row, "communication_key"));
  if (isSealedSecret(key)) {
    c.SealedKey = std::move(key);
  } else {
    c.CommKey = clearCommKey(key);
  }
  c.Name = db::str(row, "name");
  c.Branch = db::str(row, "branch");
  return c;
}

}  // namespace mivak
