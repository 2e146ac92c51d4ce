// The company id that activation links and the employee page carry.
#pragma once

#include <string>

namespace mivak {

class App;

// The installation's identity as the employee page knows it. The relay installation id
// takes this place once the relay agent can hand it out; until then it is the machine id,
// which the relay id falls back to anyway.
std::string companyID(App& app);

}  // namespace mivak
