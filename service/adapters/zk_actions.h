// The two adapters: the ordinary actions and the two destructive clears.
#pragma once

#include <stdexcept>
#include <string>

#include "zk_reads.h"

namespace zkhost {

// A failure an action answers with: its message is the answer's "error".
struct ActionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ActionContext {
  Terminal& t;
  std::string action;  // lower case
  std::string ip;
  int port = 4370;
  std::string payloadFile;  // "" when none was given
};

json runBridgeAction(ActionContext& c);
json runAdminAction(ActionContext& c);

// Reads the payload file: missing (when required) is PAYLOAD_MISSING; unreadable JSON is
// an error when required and null otherwise.
json loadPayload(const ActionContext& c, bool required);

}  // namespace zkhost
