// Erasing data on a terminal itself: every card, the punch log, or all enrolment data and
// the punch log. Reached only behind the typed confirmations of the terminal routes.
#pragma once

#include <cstdint>

#include "http/json_fwd.h"
#include "system/result.h"
#include "terminals/outcome.h"

namespace mivak {

class App;
struct Session;

// Removes the card of every user of the terminal and blanks the cards of the employees
// whose users the terminal confirmed cleared. The answer: "ok", "device_id", "cleared",
// "cleared_ids", "failed" (the ids whose card stays) and "cards_left", which becomes the
// terminal's card count. Users the terminal counts but the reads did not take (letter ids)
// are answered as "users_not_scanned" with the warning "letter_ids_not_scanned": their
// cards are not known, "cards_left" is null and the stored card count is left as it was. When some card could
// not be cleared the answer is there with "ok" false and the error
// "some_cards_not_cleared"; the cleared ones stay cleared. For an `account` with a branch
// scope only the cards of its branch's employees are blanked; the others keep theirs and
// are counted in "outside_scope".
Outcome ClearCards(App& app, std::int64_t deviceID, const Session* account = nullptr);

// The admin adapter's "clear-all" (all true) or "clear-logs"; the database is not touched.
Result<Json> Clear(App& app, std::int64_t deviceID, bool all);

}  // namespace mivak
