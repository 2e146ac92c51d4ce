// The action codes and entity kinds that handlers write into the audit trail. The audit
// list screen labels rows by these codes, so a code is never renamed once written.
#pragma once

#include <string>
#include <string_view>

namespace mivak {

namespace audit_action {

// Sign-in and account.
inline constexpr std::string_view kLogin = "LOGIN";
// apiLogout writes this under "auth" with an empty entity id and empty details, so the row's user
// columns alone tell whose session ended.
inline constexpr std::string_view kLogout = "LOGOUT";
// apiChangePassword writes this after the new hash is stored. A wrong old password returns earlier
// and goes to app.loginFailures.note instead.
inline constexpr std::string_view kChangePassword = "CHANGE_PASSWORD";
// Failed logins of one account in one hour (one row, its counts rewritten).
inline constexpr std::string_view kLoginFailed = "LOGIN_FAILED";
// Device keys of relayed sign-ins ended by hand (one, or all of an account).
inline constexpr std::string_view kDeviceKeyRevoke = "DEVICE_KEY_REVOKE";

// System: settings, backups, updates, relay.
inline constexpr std::string_view kSaveSettings = "SAVE_SETTINGS";
inline constexpr std::string_view kBackupNow = "BACKUP_NOW";
inline constexpr std::string_view kRestoreBackup = "RESTORE_BACKUP";
inline constexpr std::string_view kDownloadUpdate = "DOWNLOAD_UPDATE";
// A complete code: it does not begin with "HR_TASK_", so a match on that prefix leaves it out.
inline constexpr std::string_view kHRSettings = "HR_SETTINGS";
inline constexpr std::string_view kP2PEnable = "P2P_ENABLE";
inline constexpr std::string_view kP2PDisable = "P2P_DISABLE";

// Version-6.2 router.
inline constexpr std::string_view kRequestCreate = "REQUEST_CREATE";
// A different code from "DEVICE_KEY_REVOKE", which revokeKeys in device_keys.cpp writes when login
// keys are ended.
inline constexpr std::string_view kMobileDeviceRevoke = "MOBILE_DEVICE_REVOKE";
inline constexpr std::string_view kUserRole = "USER_ROLE";

// Departments.
inline constexpr std::string_view kCreateDepartment = "CREATE_DEPARTMENT";
inline constexpr std::string_view kUpdateDepartment = "UPDATE_DEPARTMENT";
inline constexpr std::string_view kDeleteDepartment = "DELETE_DEPARTMENT";
inline constexpr std::string_view kAssignDepartment = "ASSIGN_DEPARTMENT";

// Employees.
inline constexpr std::string_view kSaveEmployee = "SAVE_EMPLOYEE";
inline constexpr std::string_view kDeleteEmployee = "DELETE_EMPLOYEE";
// This text also begins "SYNC_EMPLOYEES_BULK", so compare whole codes: a prefix match on it would
// return the bulk rows too.
inline constexpr std::string_view kSyncEmployee = "SYNC_EMPLOYEE";
inline constexpr std::string_view kSyncEmployeesBulk = "SYNC_EMPLOYEES_BULK";
inline constexpr std::string_view kClearEmployeeCard = "CLEAR_EMPLOYEE_CARD";
inline constexpr std::string_view kEnrollFinger = "ENROLL_FINGER";
inline constexpr std::string_view kExportEmployeesExcel = "EXPORT_EMPLOYEES_EXCEL";
inline constexpr std::string_view kImportEmployeesExcel = "IMPORT_EMPLOYEES_EXCEL";

// Shifts, punches, users.
inline constexpr std::string_view kSaveShift = "SAVE_SHIFT";
inline constexpr std::string_view kDeleteShift = "DELETE_SHIFT";
inline constexpr std::string_view kAssignShiftGroup = "ASSIGN_SHIFT_GROUP";
inline constexpr std::string_view kDeleteAttendance = "DELETE_ATTENDANCE";
inline constexpr std::string_view kSaveUser = "SAVE_USER";
inline constexpr std::string_view kDeleteUser = "DELETE_USER";

// Terminals.
inline constexpr std::string_view kPretestDevice = "PRETEST_DEVICE";
inline constexpr std::string_view kSaveDevice = "SAVE_DEVICE";
inline constexpr std::string_view kDeleteDevice = "DELETE_DEVICE";
inline constexpr std::string_view kPullDeviceEmployees = "PULL_DEVICE_EMPLOYEES";
inline constexpr std::string_view kPullDeviceLogs = "PULL_DEVICE_LOGS";
inline constexpr std::string_view kPullBiometrics = "PULL_BIOMETRICS";
inline constexpr std::string_view kClearDeviceCards = "CLEAR_DEVICE_CARDS";
// As text this is the beginning of "CLEAR_DEVICE_CARDS", so a prefix match would mix the two
// actions; test for equality.
inline constexpr std::string_view kClearDevice = "CLEAR_DEVICE";

// Reports, payroll, calendar, board, branches, HR tasks, assistant.
inline constexpr std::string_view kRunReport = "RUN_REPORT";
// Begins with the text of kPayrollPrefix, so a search for "PAYROLL_%" returns these rows beside
// the run statuses. A run status "adjust" would build this same code.
inline constexpr std::string_view kPayrollAdjust = "PAYROLL_ADJUST";
inline constexpr std::string_view kSalaryBulk = "SALARY_BULK";
inline constexpr std::string_view kPayItemAdd = "PAY_ITEM_ADD";
// Not a code by itself: withSuffix completes it, so each new status word brings a new code that
// the audit list has to label.
inline constexpr std::string_view kPayrollPrefix = "PAYROLL_";  // + the new run status
inline constexpr std::string_view kCalendarSave = "CALENDAR_SAVE";
inline constexpr std::string_view kCalendarDelete = "CALENDAR_DELETE";
inline constexpr std::string_view kCalendarRefresh = "CALENDAR_REFRESH";
inline constexpr std::string_view kAttendanceManual = "ATTENDANCE_MANUAL";
inline constexpr std::string_view kBranchSave = "BRANCH_SAVE";
// Completed by withSuffix: the word "done" would give "HR_TASK_DONE".
inline constexpr std::string_view kHRTaskPrefix = "HR_TASK_";  // + the decision
inline constexpr std::string_view kAssistantAsk = "ASSISTANT_ASK";

// Employee portal, requests and smart attendance.
inline constexpr std::string_view kCreateEmployeeInvite = "CREATE_EMPLOYEE_INVITE";
inline constexpr std::string_view kEmployeeActivate = "EMPLOYEE_ACTIVATE";
// Not the same as "REQUEST_CREATE": an equality filter on one of the two codes does not return the
// rows of the other.
inline constexpr std::string_view kEmployeeRequestCreate = "EMPLOYEE_REQUEST_CREATE";
inline constexpr std::string_view kEmployeeRequestCancel = "EMPLOYEE_REQUEST_CANCEL";
// A whole code in which the decision does not appear, unlike those built from kHRTaskPrefix and
// kSmartEnrollmentPrefix; a filter on the code alone cannot tell one decision from another.
inline constexpr std::string_view kRequestDecision = "REQUEST_DECISION";
inline constexpr std::string_view kSetLeaveBalance = "SET_LEAVE_BALANCE";
inline constexpr std::string_view kSmartFaceEnroll = "SMART_FACE_ENROLL";
inline constexpr std::string_view kSmartAttendance = "SMART_ATTENDANCE";
inline constexpr std::string_view kSmartSettingsSave = "SMART_SETTINGS_SAVE";
inline constexpr std::string_view kSmartSiteSave = "SMART_SITE_SAVE";
inline constexpr std::string_view kSmartSiteDisable = "SMART_SITE_DISABLE";
// Shares its text with kSmartEnrollmentReset, so a prefix search over the decisions also returns
// the resets.
inline constexpr std::string_view kSmartEnrollmentPrefix = "SMART_ENROLLMENT_";  // + the decision
// Equal to withSuffix(kSmartEnrollmentPrefix, "reset"), so a decision word "reset" could not be
// told apart from this action in the stored rows.
inline constexpr std::string_view kSmartEnrollmentReset = "SMART_ENROLLMENT_RESET";

// A prefix code followed by a status or decision in ASCII upper case
// ("PAYROLL_" + "approved" gives "PAYROLL_APPROVED").
inline std::string withSuffix(std::string_view prefix, std::string_view word) {
  // The code is built in a string of its own because a view cannot grow; the caller must keep that
  // string alive while a view of it is passed to audit.
  std::string code(prefix);
  // Only the bytes a to z change: 'p' is 15 places after 'a' and becomes 'P'. Digits, underscores
  // and the bytes of non-ASCII letters pass as they are, and the result does not depend on the
  // process locale, as it would with toupper.
  for (char c : word) code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // An empty word gives the bare prefix, such as "PAYROLL_".
  return code;
}

}  // namespace audit_action

namespace audit_entity {

// Used for login and logout, which concern the session's own user and leave the entity id empty.
inline constexpr std::string_view kAuth = "auth";
// Password changes and device key revocations go under this kind, with the account's id in decimal
// as the entity id.
inline constexpr std::string_view kUser = "user";
// A separate value from "user", so a query for one account's history that tests only one of the
// two spellings misses rows stored under the other.
inline constexpr std::string_view kUsers = "users";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kBackup = "backup";
inline constexpr std::string_view kUpdate = "update";
// Differs from "request" below; the two kinds do not match each other in an equality filter.
inline constexpr std::string_view kEmployeeRequests = "employee_requests";
inline constexpr std::string_view kEmployeeMobileDevices = "employee_mobile_devices";
inline constexpr std::string_view kDepartment = "department";
inline constexpr std::string_view kEmployee = "employee";
inline constexpr std::string_view kShift = "shift";
inline constexpr std::string_view kAttendance = "attendance";
// Login device keys are not filed here: revokeKeys records them under "user" with the account's
// id.
inline constexpr std::string_view kDevice = "device";
inline constexpr std::string_view kReport = "report";
inline constexpr std::string_view kPayroll = "payroll";
inline constexpr std::string_view kCalendar = "calendar";
inline constexpr std::string_view kBranch = "branch";
inline constexpr std::string_view kHRTask = "hr_task";
inline constexpr std::string_view kInsights = "insights";
inline constexpr std::string_view kRequest = "request";
inline constexpr std::string_view kSmartSite = "smart_site";
inline constexpr std::string_view kP2P = "p2p";

}  // namespace audit_entity

}  // namespace mivak
