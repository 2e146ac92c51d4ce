// Version-6.2 screens of the shift plan, the reports library and the assistant
// (loadShifts, loadReports, loadInsights). They are drawn with the helpers of v62.js and
// come with the shift, report and assistant screens; until then those pages show their
// static markup.
