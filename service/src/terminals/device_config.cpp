#include "terminals/device_config.h"

#include <charconv>

#include "db/convert.h"
#include "system/util.h"

namespace mivak {

deviceConfig configFromRow(const db::Row& row) {
  deviceConfig c;
  c.IP = trimSpace(db::str(row, "ip"));
  std::int64_t port = db::i64(row, "port");
  c.Port = port < 1 || port > 65535 ? 4370 : static_cast<int>(port);
  std::int64_t machine = db::i64(row, "machine_no");
  c.MachineNo = machine < 1 || machine > 2147483647 ? 1 : static_cast<int>(machine);
  std::string key = trimSpace(db::str(row, "communication_key"));
  std::int64_t k = 0;
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), k);
  c.CommKey = ec == std::errc() && p == key.data() + key.size() ? k : 0;
  c.Name = db::str(row, "name");
  c.Branch = db::str(row, "branch");
  return c;
}

}  // namespace mivak
