// The process's limit of open descriptors.
#pragma once

namespace mivak::platform {

// Raises the soft limit of open descriptors to the hard one, so one connection per client
// and the service's own files fit; a failure leaves the limit as it was.
void raiseOpenFileLimit();

}  // namespace mivak::platform
