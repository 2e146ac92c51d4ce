// One-time liveness challenges that open every face enrolment and smart punch. Only the
// SHA-256 of a raw challenge is stored; a newer challenge of the same purpose supersedes
// the open one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "http/json.h"
#include "portal/smart_config.h"
#include "system/clock.h"

namespace mivak {

class App;

// "blink", "turn_left" or "turn_right" from the first byte of SHA-256(seed), modulo 3.
std::string smartChallengeAction(std::string_view seed);

// The challenge lifetime: challenge_seconds within 30..120, else 60.
std::int64_t smartChallengeLifetime(const SmartConfig& cfg);

struct IssuedChallenge {
  std::string raw, action, expiresAt;
  std::int64_t lifetime = 0;
};

// Supersedes the employee's open challenge of the purpose and stores a new one.
// purpose is "enrollment" or "punch"; the enrolment's action is drawn from
// "enroll|" + raw, the punch's from raw itself.
Result<IssuedChallenge> issueSmartChallenge(App& app, const SmartConfig& cfg, std::int64_t employeeID,
                                            std::string_view purpose, TimePoint now);

// The open challenge of the raw token for the employee and purpose, or
// "challenge_required", "invalid_challenge", "challenge_used", "challenge_expired".
Result<db::Row> findSmartChallenge(App& app, std::int64_t employeeID, std::string_view raw, std::string_view purpose,
                                   TimePoint now);

// Marks the challenge used in one statement that only an open challenge passes: of two
// requests racing with one challenge only the first goes on ("challenge_used").
Status consumeSmartChallenge(App& app, std::int64_t challengeID, TimePoint now);

}  // namespace mivak
