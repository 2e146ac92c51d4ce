// Local wall-clock texts of the computer (its own zone, as TZ sets it).
#pragma once
#include <chrono>
#include <ctime>
#include <string>

namespace mivak {

// strftime of the computer's local time now.
std::string localNowText(const char* format);
// strftime of a given instant in the computer's local zone.
std::string localTimeText(std::chrono::system_clock::time_point t, const char* format);

}  // namespace mivak
