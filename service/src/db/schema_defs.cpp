/*
 * Holds the schema as constant data: SQL text for tables, columns, indexes and default settings,
 * handed out as read-only spans. The code that walks the spans runs the SQL; here only columnNames
 * touches a database, so that a caller can compare a file's real columns with the lists. The core
 * lists depend on order: initDatabase creates the tables, adds missing columns, then builds
 * indexes, some of which stand on added columns. The CREATE statements all say IF NOT EXISTS, so
 * they can run at every start, but an edited definition does not change a table or index that a
 * file already has.
 */
#include "db/schema_defs.h"

#include <array>
#include <cctype>

#include "build_config.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak::db {
namespace {

// Text columns are as a rule TEXT NOT NULL DEFAULT '' and time stamps default to the UTC
// time of the engine (CURRENT_TIMESTAMP).
constexpr TableDef kCoreTables[] = {
    {"settings", R"(CREATE TABLE IF NOT EXISTS settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT ''))"},
    {"users", R"(CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL COLLATE NOCASE UNIQUE,
  password_hash TEXT NOT NULL,
  password_salt TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'user',
  permissions TEXT NOT NULL DEFAULT '',
  is_active INTEGER NOT NULL DEFAULT 1,
  last_login_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
    {"branches", R"(CREATE TABLE IF NOT EXISTS branches(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
    {"departments", R"(CREATE TABLE IF NOT EXISTS departments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
    {"shifts", R"(CREATE TABLE IF NOT EXISTS shifts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  start_time TEXT NOT NULL DEFAULT '09:00',
  end_time TEXT NOT NULL DEFAULT '17:00',
  grace_minutes INTEGER NOT NULL DEFAULT 15,
  break_minutes INTEGER NOT NULL DEFAULT 60,
  overtime_after_minutes INTEGER NOT NULL DEFAULT 0,
  work_days TEXT NOT NULL DEFAULT '0,1,2,3,4',
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
    {"employees", R"(CREATE TABLE IF NOT EXISTS employees(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_code TEXT NOT NULL COLLATE NOCASE UNIQUE,
  biometric_user_id TEXT NOT NULL DEFAULT '',
  name_ar TEXT NOT NULL DEFAULT '',
  name_en TEXT NOT NULL DEFAULT '',
  job_title TEXT NOT NULL DEFAULT '',
  department TEXT NOT NULL DEFAULT '',
  branch TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  nationality TEXT NOT NULL DEFAULT '',
  hire_date TEXT NOT NULL DEFAULT '',
  card_number TEXT NOT NULL DEFAULT '',
  fingerprint_count INTEGER NOT NULL DEFAULT 0,
  device_privilege INTEGER NOT NULL DEFAULT 0,
  device_sync_status TEXT NOT NULL DEFAULT 'pending',
  device_sync_at TEXT NOT NULL DEFAULT '',
  device_sync_error TEXT NOT NULL DEFAULT '',
  base_salary REAL NOT NULL DEFAULT 0,
  payment_method TEXT NOT NULL DEFAULT '',
  bank_name TEXT NOT NULL DEFAULT '',
  iban TEXT NOT NULL DEFAULT '',
  wallet_number TEXT NOT NULL DEFAULT '',
  archive_number TEXT NOT NULL DEFAULT '',
  shift_id INTEGER,
  photo_data TEXT NOT NULL DEFAULT '',
  photo_thumb_data TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(shift_id) REFERENCES shifts(id) ON DELETE SET NULL))"},
    {"devices", R"(CREATE TABLE IF NOT EXISTS devices(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  ip TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 4370,
  machine_no INTEGER NOT NULL DEFAULT 1,
  communication_key TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  serial_number TEXT NOT NULL DEFAULT '',
  firmware_version TEXT NOT NULL DEFAULT '',
  platform_name TEXT NOT NULL DEFAULT '',
  branch TEXT NOT NULL DEFAULT '',
  transport TEXT NOT NULL DEFAULT 'ZKTeco SDK Direct',
  status TEXT NOT NULL DEFAULT 'offline',
  device_time TEXT NOT NULL DEFAULT '',
  device_user_count INTEGER NOT NULL DEFAULT 0,
  device_finger_count INTEGER NOT NULL DEFAULT 0,
  device_card_count INTEGER NOT NULL DEFAULT 0,
  device_record_count INTEGER NOT NULL DEFAULT 0,
  last_test_at TEXT NOT NULL DEFAULT '',
  last_sync_at TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
    // The smart-punch columns are added by the migration, also on a fresh file.
    {"attendance", R"(CREATE TABLE IF NOT EXISTS attendance(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  punch_time TEXT NOT NULL,
  punch_type TEXT NOT NULL DEFAULT 'in',
  source TEXT NOT NULL DEFAULT 'device',
  device_id INTEGER,
  notes TEXT NOT NULL DEFAULT '',
  device_log_key TEXT NOT NULL,
  verify_mode TEXT NOT NULL DEFAULT '',
  inout_mode TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE,
  FOREIGN KEY(device_id) REFERENCES devices(id) ON DELETE SET NULL))"},
    {"fingerprint_templates", R"(CREATE TABLE IF NOT EXISTS fingerprint_templates(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  finger_index INTEGER NOT NULL,
  template_data TEXT NOT NULL,
  device_id INTEGER,
  algorithm_version TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(employee_id, finger_index, device_id),
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE,
  FOREIGN KEY(device_id) REFERENCES devices(id) ON DELETE SET NULL))"},
    {"employee_finger_state", R"(CREATE TABLE IF NOT EXISTS employee_finger_state(
  employee_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  finger_index INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY(employee_id, device_id, finger_index),
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE,
  FOREIGN KEY(device_id) REFERENCES devices(id) ON DELETE CASCADE))"},
    {"payroll_adjustments", R"(CREATE TABLE IF NOT EXISTS payroll_adjustments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  payroll_month TEXT NOT NULL,
  adjustment_type TEXT NOT NULL,
  amount REAL NOT NULL DEFAULT 0,
  notes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"audit_logs", R"(CREATE TABLE IF NOT EXISTS audit_logs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER,
  username TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL,
  entity TEXT NOT NULL DEFAULT '',
  entity_id TEXT NOT NULL DEFAULT '',
  details TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
    {"employee_invites", R"(CREATE TABLE IF NOT EXISTS employee_invites(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  expires_at TEXT NOT NULL,
  used_at TEXT NOT NULL DEFAULT '',
  created_by INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"employee_requests", R"(CREATE TABLE IF NOT EXISTS employee_requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  request_type TEXT NOT NULL,
  from_date TEXT NOT NULL DEFAULT '',
  to_date TEXT NOT NULL DEFAULT '',
  start_time TEXT NOT NULL DEFAULT '',
  end_time TEXT NOT NULL DEFAULT '',
  days REAL NOT NULL DEFAULT 0,
  hours REAL NOT NULL DEFAULT 0,
  details TEXT NOT NULL DEFAULT '',
  attachment_name TEXT NOT NULL DEFAULT '',
  attachment_data TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  manager_note TEXT NOT NULL DEFAULT '',
  approved_by INTEGER,
  approved_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"employee_leave_balances", R"(CREATE TABLE IF NOT EXISTS employee_leave_balances(
  employee_id INTEGER NOT NULL,
  leave_year INTEGER NOT NULL,
  entitled_days REAL NOT NULL DEFAULT 21,
  carry_days REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY(employee_id, leave_year),
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"employee_mobile_devices", R"(CREATE TABLE IF NOT EXISTS employee_mobile_devices(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  device_token TEXT NOT NULL UNIQUE,
  device_name TEXT NOT NULL DEFAULT '',
  platform TEXT NOT NULL DEFAULT '',
  last_seen_at TEXT NOT NULL DEFAULT '',
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"smart_attendance_sites", R"(CREATE TABLE IF NOT EXISTS smart_attendance_sites(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  address TEXT NOT NULL DEFAULT '',
  latitude REAL NOT NULL,
  longitude REAL NOT NULL,
  radius_m REAL NOT NULL DEFAULT 100,
  required_accuracy_m REAL NOT NULL DEFAULT 80,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
    {"face_enrollments", R"(CREATE TABLE IF NOT EXISTS face_enrollments(
  employee_id INTEGER PRIMARY KEY,
  descriptor_json TEXT NOT NULL,
  reference_photo_data TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  enrolled_by INTEGER,
  enrolled_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  approved_by INTEGER,
  approved_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"smart_challenges", R"(CREATE TABLE IF NOT EXISTS smart_challenges(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token_hash TEXT NOT NULL UNIQUE,
  employee_id INTEGER NOT NULL,
  action TEXT NOT NULL DEFAULT 'blink',
  purpose TEXT NOT NULL DEFAULT 'punch',
  expires_at TEXT NOT NULL,
  used_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"smart_employee_devices", R"(CREATE TABLE IF NOT EXISTS smart_employee_devices(
  employee_id INTEGER PRIMARY KEY,
  device_id_hash TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  first_seen_at TEXT NOT NULL DEFAULT '',
  last_seen_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE))"},
    {"smart_attendance_attempts", R"(CREATE TABLE IF NOT EXISTS smart_attendance_attempts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  attendance_id INTEGER,
  result TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  face_distance REAL NOT NULL DEFAULT 0,
  latitude REAL NOT NULL DEFAULT 0,
  longitude REAL NOT NULL DEFAULT 0,
  location_accuracy REAL NOT NULL DEFAULT 0,
  location_address TEXT NOT NULL DEFAULT '',
  location_site_id INTEGER,
  evidence_photo_data TEXT NOT NULL DEFAULT '',
  liveness_trace_json TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY(employee_id) REFERENCES employees(id) ON DELETE CASCADE,
  FOREIGN KEY(attendance_id) REFERENCES attendance(id) ON DELETE SET NULL,
  FOREIGN KEY(location_site_id) REFERENCES smart_attendance_sites(id) ON DELETE SET NULL))"},
    {"device_jobs", R"(CREATE TABLE IF NOT EXISTS device_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id INTEGER NOT NULL,
  job_type TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  progress INTEGER NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  result_json TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  started_at TEXT NOT NULL DEFAULT '',
  finished_at TEXT NOT NULL DEFAULT '',
  FOREIGN KEY(device_id) REFERENCES devices(id) ON DELETE CASCADE))"},
};

// These declarations are pasted after the column name in ALTER TABLE ... ADD COLUMN. SQLite
// accepts a NOT NULL column there only with a default that is not NULL, because the existing rows
// need a value at once. The default must also be a constant, so CURRENT_TIMESTAMP, which the
// CREATE TABLE texts use freely, would be refused here; added time columns such as server_time_utc
// start as '' instead.
constexpr std::string_view kText = "TEXT NOT NULL DEFAULT ''";
// Rows written before the column existed read 0, the same value as a new row that leaves the
// column out, so the two cannot be told apart later.
constexpr std::string_view kInt0 = "INTEGER NOT NULL DEFAULT 0";
// With this default a latitude or face distance that was never recorded reads as 0, not NULL. Code
// that reads such a column has to tell "no value" from a measured zero by other means.
constexpr std::string_view kReal0 = "REAL NOT NULL DEFAULT 0";

// All of these also stand in the CREATE TABLE text of employees, so on a fresh file they are found
// and skipped, and only a file with an older employees table gains them. Keep both declarations
// equal, or fresh and upgraded files will differ. The name photo_thumb_data is compared as text in
// migrateColumns: right after that column is added, the full photo is copied into it. A fresh file
// never takes that path.
constexpr ColumnDef kEmployeeColumns[] = {
    {"device_privilege", kInt0},
    {"photo_thumb_data", kText},
    {"device_sync_status", "TEXT NOT NULL DEFAULT 'pending'"},
    {"device_sync_at", kText},
    {"device_sync_error", kText},
};

// None of these is in the CREATE TABLE text, so a fresh file gets them here too, appended in this
// order. Existing punches start with attendance_method 'device', and copyMethodFromSource then
// corrects them: a row whose source is, say, 'manual' goes from 'device' to 'manual', while a row
// whose source is 'device' already agrees and stays. That step needs the column, so it runs after
// the migration. location_site_id has no default and may be NULL, so old punches carry no site at
// all rather than site 0.
constexpr ColumnDef kAttendanceColumns[] = {
    {"attendance_method", "TEXT NOT NULL DEFAULT 'device'"},
    {"latitude", kReal0},
    {"longitude", kReal0},
    {"location_accuracy", kReal0},
    {"location_address", kText},
    {"location_site_id", "INTEGER"},
    {"face_verified", kInt0},
    {"face_distance", kReal0},
    {"liveness_status", kText},
    {"evidence_photo_data", kText},
    {"mobile_device_id", kText},
    {"verification_id", kText},
    {"server_time_utc", kText},
    {"time_source", kText},
    {"location_verified", kInt0},
    {"location_sample_count", kInt0},
    {"location_spread_m", kReal0},
    {"location_source", kText},
    {"device_id_hash", kText},
};

// The CREATE TABLE text has the same column with the same default, so this matters only for a file
// whose table is older. Challenges already stored there become 'punch' challenges.
constexpr ColumnDef kChallengeColumns[] = {
    {"purpose", "TEXT NOT NULL DEFAULT 'punch'"},
};

// These are absent from the CREATE TABLE text, so each file gets them through the migration. Their
// names and declarations match the columns of the same names in kAttendanceColumns; change the two
// lists together so that attempts and punches stay comparable.
constexpr ColumnDef kAttemptColumns[] = {
    {"server_time_utc", kText},       {"time_source", kText},     {"location_sample_count", kInt0},
    {"location_spread_m", kReal0},    {"location_source", kText}, {"device_id_hash", kText},
};

// Accounts that exist already get 0, and so does the administrator that seedAdministrator inserts,
// as it does not name this column. Generated employee ids start at 1, so 0 matches no employee.
// The column is a plain integer: with foreign keys switched on, SQLite refuses to add a REFERENCES
// column whose default is not NULL. idx_users_employee needs the column, which is why columns are
// added before indexes.
constexpr ColumnDef kUserColumns[] = {
    {"employee_id", kInt0},
};

// Each entry gives the table, its columns and whether an error message names the table. With true
// a failure reads "migrate attendance.latitude: ...", with false only "migrate photo_thumb_data:
// ...". The tables named here must have been created first, since ALTER TABLE fails on a missing
// one. The text "employees" is also what migrateColumns compares to attach the thumbnail copy, so
// it must stay spelled the same in both places.
constexpr AddedColumns kCoreAdded[] = {
    {"employees", kEmployeeColumns, false},
    {"attendance", kAttendanceColumns, true},
    {"smart_challenges", kChallengeColumns, true},
    {"smart_attendance_attempts", kAttemptColumns, true},
    {"users", kUserColumns, true},
};

// The first field must repeat the index name inside the SQL, because createIndexes passes it to
// mendUniqueIndex before it runs the statement. To change the columns of an index, give it a new
// name: under the old one IF NOT EXISTS keeps the old index. The unique indexes on
// biometric_user_id and serial_number leave out '', so many employees may have no biometric id
// while '12' may occur once. ux_att_logkey has no such condition, so two punches can never share a
// device_log_key, not even ''. A failure here rolls back the whole schema transaction.
constexpr IndexDef kCoreIndexes[] = {
    {"idx_employees_bio", "CREATE INDEX IF NOT EXISTS idx_employees_bio ON employees(biometric_user_id)"},
    {"idx_employees_card", "CREATE INDEX IF NOT EXISTS idx_employees_card ON employees(card_number)"},
    {"idx_employees_branch", "CREATE INDEX IF NOT EXISTS idx_employees_branch ON employees(branch)"},
    {"idx_employees_name_ar", "CREATE INDEX IF NOT EXISTS idx_employees_name_ar ON employees(name_ar)"},
    {"idx_employees_department", "CREATE INDEX IF NOT EXISTS idx_employees_department ON employees(department)"},
    // The inactive employees alone: the employee list counts its hidden placeholders here.
    {"idx_employees_inactive", "CREATE INDEX IF NOT EXISTS idx_employees_inactive ON employees(id) WHERE is_active=0"},
    // Short columns of every employee in the order of their ids: the reads over every
    // employee (the punch list beside each punch, the punches of the work rows) take them
    // from this small index instead of the employees' rows, which carry their pictures and
    // are a hundred times larger.
    {"idx_employees_short_columns",
     "CREATE INDEX IF NOT EXISTS idx_employees_short_columns ON employees(id, is_active, name_ar, employee_code, "
     "biometric_user_id, branch)"},
    {"idx_departments_active_name",
     "CREATE INDEX IF NOT EXISTS idx_departments_active_name ON departments(is_active, name)"},
    {"idx_employees_sync_status",
     "CREATE INDEX IF NOT EXISTS idx_employees_sync_status ON employees(device_sync_status)"},
    {"ux_employees_bio",
     "CREATE UNIQUE INDEX IF NOT EXISTS ux_employees_bio ON employees(biometric_user_id) "
     "WHERE biometric_user_id<>''"},
    {"idx_att_emp_time", "CREATE INDEX IF NOT EXISTS idx_att_emp_time ON attendance(employee_id, punch_time)"},
    // Holds every column the work rows read, so they visit no table row.
    {"idx_att_emp_time_method",
     "CREATE INDEX IF NOT EXISTS idx_att_emp_time_method ON attendance(employee_id, punch_time, attendance_method, "
     "source)"},
    {"idx_att_time", "CREATE INDEX IF NOT EXISTS idx_att_time ON attendance(punch_time)"},
    {"idx_att_device_time", "CREATE INDEX IF NOT EXISTS idx_att_device_time ON attendance(device_id, punch_time)"},
    {"ux_att_logkey", "CREATE UNIQUE INDEX IF NOT EXISTS ux_att_logkey ON attendance(device_log_key)"},
    {"idx_devices_branch", "CREATE INDEX IF NOT EXISTS idx_devices_branch ON devices(branch)"},
    {"ux_devices_serial",
     "CREATE UNIQUE INDEX IF NOT EXISTS ux_devices_serial ON devices(serial_number) WHERE serial_number<>''"},
    {"idx_audit_created", "CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_logs(created_at DESC)"},
    {"idx_requests_employee_created",
     "CREATE INDEX IF NOT EXISTS idx_requests_employee_created ON employee_requests(employee_id, created_at DESC)"},
    {"idx_requests_status",
     "CREATE INDEX IF NOT EXISTS idx_requests_status ON employee_requests(status, request_type)"},
    {"idx_invites_employee",
     "CREATE INDEX IF NOT EXISTS idx_invites_employee ON employee_invites(employee_id, created_at DESC)"},
    {"idx_users_employee", "CREATE INDEX IF NOT EXISTS idx_users_employee ON users(employee_id)"},
    {"idx_payroll_month",
     "CREATE INDEX IF NOT EXISTS idx_payroll_month ON payroll_adjustments(payroll_month, employee_id)"},
    {"idx_smart_sites_active",
     "CREATE INDEX IF NOT EXISTS idx_smart_sites_active ON smart_attendance_sites(is_active, name)"},
    {"idx_smart_attempts_emp_created",
     "CREATE INDEX IF NOT EXISTS idx_smart_attempts_emp_created ON smart_attendance_attempts(employee_id, "
     "created_at DESC)"},
    {"idx_smart_attempts_result",
     "CREATE INDEX IF NOT EXISTS idx_smart_attempts_result ON smart_attendance_attempts(result, created_at DESC)"},
    {"idx_smart_challenges_exp",
     "CREATE INDEX IF NOT EXISTS idx_smart_challenges_exp ON smart_challenges(employee_id, expires_at)"},
    {"idx_att_method_time",
     "CREATE INDEX IF NOT EXISTS idx_att_method_time ON attendance(attendance_method, punch_time)"},
    {"idx_smart_employee_device",
     "CREATE INDEX IF NOT EXISTS idx_smart_employee_device ON smart_employee_devices(device_id_hash, status)"},
    {"idx_att_server_time", "CREATE INDEX IF NOT EXISTS idx_att_server_time ON attendance(server_time_utc)"},
};

// The endpoint defaults come from the build, so a build for another service host needs no
// code change.
const std::array<SettingDef, 37> kDefaultSettings = {{
    {"schema_version", "14"},
    {"company_name", "MIVAK Customer"},
    {"language", "ar"},
    {"currency", "EGP"},
    {"expected_work_days", "26"},
    {"backup_interval_days", "7"},
    {"company_logo_data", ""},
    {"auto_device_sync_enabled", "1"},
    {"device_sync_interval_seconds", "300"},
    {"device_status_interval_seconds", "60"},
    {"startup_sync_enabled", "1"},
    {"country_code", "EG"},
    {"timezone_id", "Africa/Cairo"},
    {"update_channel", "stable"},
    {"update_service_url", build::kUpdateServiceURL},
    {"p2p_enabled", "0"},
    {"p2p_broker_url", build::kRelayBrokerURL},
    {"p2p_installation_id", ""},
    {"p2p_secret", ""},
    {"smart_attendance_enabled", "0"},
    {"smart_face_required", "1"},
    {"smart_location_mode", "sites"},
    {"smart_save_evidence", "1"},
    {"smart_face_distance_threshold", "0.61"},
    {"smart_max_accuracy_m", "80"},
    {"smart_require_liveness", "1"},
    {"smart_require_approved_enrollment", "1"},
    {"smart_allow_employee_enrollment", "1"},
    {"smart_photo_retention_days", "90"},
    {"smart_location_min_samples", "3"},
    {"smart_location_max_spread_m", "60"},
    {"smart_single_device", "1"},
    {"smart_min_punch_interval_seconds", "20"},
    {"smart_challenge_seconds", "60"},
    {"smart_reverse_geocode", "1"},
    {"smart_geocoder_url", build::kGeocoderReverseURL},
    {"employee_invite_hours", "48"},
}};

// These are separate from coreTables(), so initDatabase does not create them. The UNIQUE rules
// count '' as an ordinary value: a calendar day and name may occur once for branch '' and once
// more for each named branch, and hr_tasks can hold one row per kind with an empty ref. A caller
// that adds several tasks of one kind must therefore give each its own ref. payroll_runs is keyed
// by the month, so there is one run per month. None of these tables declares a foreign key, so
// deleting an employee cascades to no row here.
constexpr TableDef kV62Tables[] = {
    {"company_calendar", R"(CREATE TABLE IF NOT EXISTS company_calendar(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  day TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'official',
  branch TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'manual',
  is_off INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(day, name, branch)))"},
    {"hr_tasks", R"(CREATE TABLE IF NOT EXISTS hr_tasks(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  details TEXT NOT NULL DEFAULT '',
  employee_id INTEGER,
  ref TEXT NOT NULL DEFAULT '',
  amount REAL NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'pending',
  note TEXT NOT NULL DEFAULT '',
  decided_by TEXT NOT NULL DEFAULT '',
  decided_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(kind, ref)))"},
    {"payroll_runs", R"(CREATE TABLE IF NOT EXISTS payroll_runs(
  month TEXT PRIMARY KEY,
  status TEXT NOT NULL DEFAULT 'draft',
  approved_by TEXT NOT NULL DEFAULT '',
  approved_at TEXT NOT NULL DEFAULT '',
  paid_at TEXT NOT NULL DEFAULT ''))"},
    {"employee_pay_items", R"(CREATE TABLE IF NOT EXISTS employee_pay_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employee_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  amount REAL NOT NULL DEFAULT 0,
  months_left INTEGER NOT NULL DEFAULT 0,
  start_month TEXT NOT NULL DEFAULT '',
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP))"},
};

// idx_employees_active_rows belongs here and not among the core indexes because a failing core
// index makes initDatabase fail. Its shift_id and base_salary are neither added by
// kEmployeeColumns nor used by a core index, so the core steps do not demand them of an old file.
// SQLite uses this partial index only for queries whose own condition implies is_active=1; a query
// over all employees cannot use it.
constexpr IndexDef kV62Indexes[] = {
    {"idx_cal_day", "CREATE INDEX IF NOT EXISTS idx_cal_day ON company_calendar(day)"},
    {"idx_hr_tasks_status", "CREATE INDEX IF NOT EXISTS idx_hr_tasks_status ON hr_tasks(status, created_at)"},
    // The columns the work rows, the payroll and the dashboard read of the active employees:
    // their walks over the company read this instead of the table, whose rows carry the
    // photo thumbnails (kilobytes each). is_active is a column too, so that it covers. A
    // file whose employees lack one of the columns only goes without it.
    {"idx_employees_active_rows",
     "CREATE INDEX IF NOT EXISTS idx_employees_active_rows ON employees(id, employee_code, biometric_user_id, "
     "name_ar, branch, department, shift_id, base_salary, is_active) WHERE is_active=1"},
};

// Sites that exist already start with an empty branch.
constexpr ColumnDef kV62SiteColumns[] = {{"branch", kText}};
// Neither column is known to the core definitions, so the INSERT of the first administrator cannot
// name them. Accounts that exist when the columns are added hold '' in both until something sets
// them.
constexpr ColumnDef kV62UserColumns[] = {{"branch_scope", kText}, {"role_preset", kText}};

// Both tables come from coreTables(), so the core schema must be in place before these columns can
// be added.
constexpr AddedColumns kV62Added[] = {
    {"smart_attendance_sites", kV62SiteColumns, true},
    {"users", kV62UserColumns, true},
};

// Device keys of relayed sign-ins: a browser that signed in through the relay before
// keeps one, which lets its owner in while strangers hold the account. Only the key's
// SHA-256 is stored; the keys of an account go with it.
constexpr TableDef kDeviceKeyTables[] = {
    {"login_device_keys", R"(CREATE TABLE IF NOT EXISTS login_device_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  key_hash TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_used_at TEXT NOT NULL DEFAULT '',
  FOREIGN KEY(user_id) REFERENCES users(id) ON DELETE CASCADE))"},
};

// SQLite does not index the child side of a foreign key by itself. Without this index, each
// deleted user would make the cascade scan the whole table for that user's keys. Looking up a key
// by its hash needs no entry here, since UNIQUE on key_hash already brings an index.
constexpr IndexDef kDeviceKeyIndexes[] = {
    {"idx_login_device_keys_user", "CREATE INDEX IF NOT EXISTS idx_login_device_keys_user ON login_device_keys(user_id)"},
};

}  // namespace

// The spans returned here and below point at constants that live as long as the process, so
// callers may keep them and nothing is copied.
std::span<const TableDef> coreTables() { return kCoreTables; }
std::span<const AddedColumns> coreAddedColumns() { return kCoreAdded; }
// Run these only after coreTables() and coreAddedColumns(): idx_att_method_time,
// idx_att_server_time and idx_employees_sync_status, for example, stand on columns that an older
// file gains in the migration.
std::span<const IndexDef> coreIndexes() { return kCoreIndexes; }
// seedSettings inserts these with INSERT OR IGNORE, so a default fills in a missing key and never
// replaces a stored value. A currency changed from 'EGP' to 'USD' survives each start, while a
// deleted key comes back. For the same reason an edited default reaches only files that lack the
// key; the move of the face threshold from 0.55 to 0.61 needed its own UPDATE. schema_version is
// the exception, as seedSettings overwrites it with kSchemaVersion every time.
std::span<const SettingDef> defaultSettings() { return kDefaultSettings; }
std::span<const TableDef> v62Tables() { return kV62Tables; }
// The first two indexes need the tables of v62Tables(), the third the core employees table.
std::span<const IndexDef> v62Indexes() { return kV62Indexes; }
std::span<const AddedColumns> v62AddedColumns() { return kV62Added; }
std::span<const TableDef> deviceKeyTables() { return kDeviceKeyTables; }
// To be run after deviceKeyTables(), whose table the index is built on.
std::span<const IndexDef> deviceKeyIndexes() { return kDeviceKeyIndexes; }

Result<std::set<std::string>> columnNames(SQLiteConn& c, std::string_view table) {
  // The table name is one of the schema's own constants, never outside input.
  auto rows = c.Query("PRAGMA table_info(" + std::string(table) + ")");
  // A failed query must not look like a table without columns, or the caller would try to add
  // columns that are already there.
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> names;
  for (const auto& r : *rows) {
    std::string n = str(r, "name");
    // SQLite treats Latitude and latitude as one column, but a lookup in the set is exact. Without
    // the folding, a file that spells it "Latitude" would seem to lack it, and ALTER TABLE would
    // fail with a duplicate column. This works only while the names in the column lists are
    // themselves lower case.
    n = asciiLower(n);
    names.insert(std::move(n));
  }
  // The set is a snapshot. addMissingColumns does not update it as it adds columns, so a list that
  // named one new column twice would fail at the second ALTER TABLE.
  return names;
}

}  // namespace mivak::db
