// Version-6.2 screens of the HR hub and payroll, the requests board, the smart attendance
// administration and the remote access page (loadPayroll, loadRequests,
// loadSmartAttendance, loadMobileAccess). They are drawn with the helpers of v62.js and
// come with those screens; until then the pages show their static markup.
