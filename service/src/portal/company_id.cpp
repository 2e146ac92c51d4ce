/*
 * Takes the machine id both when there is no p2p object and when its installation id is empty.
 */
#include "portal/company_id.h"

#include "app/app.h"
#include "remote/p2p.h"
#include "system/util.h"

namespace mivak {

std::string companyID(App& app) {
  if (app.p2p) {
    std::string id = app.p2p->EnsureIdentity().installationID;
    if (!id.empty()) return id;
  }
  return getMachineID();
}

}  // namespace mivak
