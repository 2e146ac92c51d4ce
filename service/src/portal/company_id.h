// The company id that activation links and the employee page carry.
#pragma once

#include <string>

namespace mivak {

class App;

// The installation's identity as the employee page knows it: the relay agent's installation
// id (made on first need), else the machine id.
std::string companyID(App& app);

}  // namespace mivak
