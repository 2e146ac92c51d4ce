// Evidence retention: smart punch photos are blanked once older than the retention
// period; the punches and attempts themselves stay.
#pragma once

namespace mivak {

class App;

// One pass: blanks the photos of attendance rows and attempt rows created more than
// smart_photo_retention_days ago (below 1: nothing). Errors are logged.
void smartEvidenceRetentionPass(App& app);

// The background task: a first pass after timing.evidenceFirst, then one every
// timing.evidenceEvery, until the App is cancelled.
void smartEvidenceRetentionWorker(App& app);

}  // namespace mivak
