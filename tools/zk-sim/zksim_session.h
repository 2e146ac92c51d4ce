// The per-connection state of one terminal session: where each enumeration stands.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "zksim.h"

namespace zksim {

struct Simulator::Session {
  bool connected = false;
  std::vector<std::string> legacyIds, ssrIds;  // the two lists, taken by ReadAllUserID
  size_t legacyCursor = 0, ssrCursor = 0, enrollCursor = 0;
  std::vector<std::pair<std::string, int>> enrollList;  // (id, backup number)
  bool logsLoaded = false;
  size_t legacyLogCursor = 0, ssrLogCursor = 0;
  std::string lastCard;    // card of the user read last
  std::string stagedCard;  // card the next user write stores
  bool cardStaged = false;
  bool templatesLoaded = false;
  bool eventsOn = false;
};

}  // namespace zksim
