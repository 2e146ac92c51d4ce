// The settings store and the branch and department name registers.
#include <gtest/gtest.h>

#include "db/convert.h"
#include "db/settings.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using testing::makeApp;
using testing::TempDir;

// The database is opened directly rather than through makeApp, so nothing here sets up a settings
// table. The read has to degrade to an empty map instead of an error, which lets settingOr fall
// back to the default its caller passes.
TEST(Settings, UnreadableTableGivesAnEmptyMap) {
  TempDir dir;
  db::SQLiteDB db(dir.path() + "/empty.db");
  EXPECT_TRUE(getSettings(db).empty());
  EXPECT_EQ(settingOr(getSettings(db), "timezone_id", ""), "");
}

TEST(Settings, SetIsAllOrNothing) {
  TempDir dir;
  auto app = makeApp(dir.path());
  ASSERT_TRUE(app->setSettings({{"company_name", "Acme"}, {"custom_key", "v"}}));
  auto s = app->getSettings();
  EXPECT_EQ(s["company_name"], "Acme");
  EXPECT_EQ(s["custom_key"], "v");

  // The second entry (in key order) is refused by the database: the first is not kept.
  ASSERT_TRUE(app->db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key='zz_bad' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // Keys are written in sorted order, so "Other" is already in place when the trigger aborts on
  // zz_bad. Reading "Acme" afterwards shows the rollback, and the trigger's own text comes through
  // as the error.
  auto r = app->setSettings({{"company_name", "Other"}, {"zz_bad", "1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  s = app->getSettings();
  EXPECT_EQ(s["company_name"], "Acme");
  EXPECT_FALSE(s.contains("zz_bad"));

  // An empty map counts as a successful save.
  EXPECT_TRUE(app->setSettings({}));
}

TEST(Settings, EnsureNamesAddOnlyMissingNames) {
  TempDir dir;
  auto app = makeApp(dir.path());
  auto& db = *app->db;
  ensureBranch(db, "  Cairo ");
  ensureBranch(db, "cairo");
  ensureBranch(db, "   ");
  ASSERT_TRUE(db.Exec("INSERT INTO departments(name,is_active) VALUES('Sales',0)"));
  ensureDepartment(db, "SALES");
  ensureDepartment(db, " HR");

  auto branches = db.Query("SELECT name, is_active FROM branches ORDER BY id").value();
  // Three calls leave one row: the name is stored trimmed, "cairo" matches it regardless of case,
  // and a blank name adds nothing.
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(db::str(branches[0], "name"), "Cairo");
  EXPECT_EQ(db::i64(branches[0], "is_active"), 1);
  auto deps = db.Query("SELECT name, is_active FROM departments ORDER BY id").value();
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(db::str(deps[0], "name"), "Sales");
  EXPECT_EQ(db::i64(deps[0], "is_active"), 0);  // an existing name stays as it is
  EXPECT_EQ(db::str(deps[1], "name"), "HR");
}

}  // namespace
}  // namespace mivak
