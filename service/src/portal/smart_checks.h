// The checks a smart punch and a face enrolment run on what the phone sends, and the
// refusal that logs a failed punch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"
#include "portal/smart_config.h"
#include "portal/smart_primitives.h"

namespace mivak {

class App;

struct SmartLocationFix {
  double Latitude = 0, Longitude = 0, Accuracy = 0;
  int SampleCount = 0;
  double SpreadM = 0;
};

// The GPS samples (a JSON array of {latitude, longitude, accuracy}) reduced to the most
// accurate one, with the spread to the others; one sample of the fallback position when
// none decoded. "location_samples_insufficient" or "location_inconsistent".
Result<SmartLocationFix> parseSmartLocationSamples(std::string_view raw, int minSamples, double fallbackLat,
                                                   double fallbackLon, double fallbackAccuracy, double maxSpread);

// Whether the page's liveness trace shows the challenged movement.
bool validateSmartLivenessTrace(std::string_view trace, std::string_view expectedAction);

// A liveness trace longer than this is refused before anything is looked up or stored.
inline constexpr size_t kMaxLivenessTraceBytes = 64 * 1024;

// At least three descriptors, every pair within 0.48.
bool enrollmentDescriptorsConsistent(const std::vector<Descriptor>& ds);

// SHA-256 of a fixed prefix and the first 240 bytes of the trimmed raw id; "" for blank.
std::string smartDeviceHash(std::string_view rawDeviceID);

// In single-device mode: the employee's bound phone must be this one. Binding a phone that
// is not yet bound is the enrolment's business (smartBindDevice), inside its transaction.
// "device_identity_required", "device_not_authorized" or a database error text.
Status smartValidateOrBindDevice(App& app, const SmartConfig& cfg, std::int64_t employeeID,
                                 std::string_view rawDeviceID, TimePoint now, bool bindingAllowed);

// The wait before the employee's next smart punch may be tried: what set it (the newest
// accepted punch, or the newest face that did not match) and the whole seconds left.
struct SmartPunchHold {
  bool afterRefusal = false;
  std::int64_t retryAfterSeconds = 0;
};

// The hold that the interval puts on the next try, or none. Only accepted punches and
// faces that did not match set it: the other refusals cannot be guessed at, so an
// employee who steps inside the fence or gets a better fix may try again at once.
std::optional<SmartPunchHold> smartPunchHold(App& app, const SmartConfig& cfg, std::int64_t employeeID,
                                             TimePoint now);

// What a refused punch carries into its attempts row.
struct SmartRefusal {
  std::string reason;
  double faceDistance = 0;
  SmartLocationFix fix;
  std::string address, evidence, trace, deviceHash;
  SmartPunchHold hold;  // with "punch_too_soon"
};

// Refusals of one employee and business day that keep their evidence photo (and, counted
// apart, their liveness trace); later ones of the day are logged without them.
inline constexpr int kRefusalEvidencePerDay = 5;

// Logs the refusal in smart_attendance_attempts (errors ignored) and answers 400.
void smartRejectSecure(App& app, Response& w, std::int64_t employeeID, const SmartRefusal& r, TimePoint now);

}  // namespace mivak
