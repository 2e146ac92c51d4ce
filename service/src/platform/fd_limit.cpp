/*
 * Lifts the soft descriptor limit as far as a process may without privilege, up to the hard limit.
 */
#include "platform/fd_limit.h"

#include <sys/resource.h>

namespace mivak::platform {

void raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace mivak::platform
