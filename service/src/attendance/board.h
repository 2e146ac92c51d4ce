// The attendance board: where every active employee stands on one day; and the manual
// punch that adds a punch no terminal recorded.
#pragma once

#include <expected>
#include <string>

#include "attendance/work_rows.h"
#include "http/routes.h"

namespace mivak {

enum class BoardStatus { Present, Late, Off, NotYet, Absent };
const char* boardStatusName(BoardStatus s);

struct BoardInput {
  const WorkRow* row = nullptr;  // the employee's work row of the day, if any
  bool offDay = false;           // a weekend day, or a calendar off day with a name
  bool isToday = false;          // the day is the computer's local today
  const LocalZone* zone = nullptr;
  TimePoint now{};
  std::string shiftStart;        // HH:MM; blank means 09:00
};

// The state, decided in order: present or late (a work row), off, not yet (today, before
// the shift start plus 2 hours), absent.
BoardStatus boardStatus(const BoardInput& in);

// The submitted time as stored: the first "T" becomes a blank and "YYYY-MM-DD hh:mm" gets
// ":00". Errors: "required_fields" when not 19 bytes long, "invalid_time" when it is no
// real date and time.
std::expected<std::string, std::string> manualPunchTime(std::string text);

void apiAttendanceBoard(App& app, Response& w, Request& r, const Session& s);
void apiAttendanceManual(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
