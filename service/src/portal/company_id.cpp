#include "portal/company_id.h"

#include "system/util.h"

namespace mivak {

std::string companyID(App&) { return getMachineID(); }

}  // namespace mivak
