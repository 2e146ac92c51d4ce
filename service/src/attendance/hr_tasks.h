// The HR task inbox: decisions the system finds by itself (work on an off day of the
// calendar, a face enrolment waiting for review), raised by a scan on every list.
#pragma once

#include <string>

#include "http/routes.h"
#include "system/result.h"

namespace mivak {

// Raises the missing tasks: holiday work of the last 60 days of the computer's local
// clock and pending face enrolments. Existing tasks (same kind and ref) stay as they are.
Status scanHRTasks(App& app);

// "/api/hr/tasks" (the list, after a scan) and "/api/hr/tasks/decide"; the inbox's guard,
// "payroll.view", "payroll.manage" or "requests.manage", has already let the session in.
void apiHRTasksList(App& app, Response& w, Request& r, const Session& s);
void apiHRTasksDecide(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
