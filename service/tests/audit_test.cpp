// The audit writer: the row it stores, the 4000-byte cut and ignored failures.
#include <gtest/gtest.h>

#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "http/json.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using testing::makeApp;
using testing::TempDir;

Session someone() {
  Session s;
  s.UserID = 7;
  s.Username = "hr.user";
  return s;
}

std::string arabic(size_t letters) {
  std::string s;
  for (size_t i = 0; i < letters; ++i) s += "ب";  // two bytes each: D8 A8
  return s;
}

TEST(Audit, StoresOneRowWithDetailsCutAt4000Bytes) {
  TempDir dir;
  auto app = makeApp(dir.path());
  struct Case {
    std::string details;
    std::string stored;
  } cases[] = {
      {std::string(4000, 'a'), std::string(4000, 'a')},
      {std::string(4001, 'a'), std::string(4000, 'a')},
      {"", ""},
      // 1 + 2000 × 2 bytes: the cut falls inside the last letter and keeps its first byte.
      {"x" + arabic(2000), "x" + arabic(1999) + "\xD8"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app->db->Exec("DELETE FROM audit_logs"));
    audit(*app, someone(), audit_action::kSaveSettings, audit_entity::kSettings, "", c.details);
    auto rows = app->db->Query("SELECT * FROM audit_logs").value();
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(db::str(r, "details"), c.stored) << c.details.size();
    EXPECT_EQ(db::i64(r, "user_id"), 7);
    EXPECT_EQ(db::str(r, "username"), "hr.user");
    EXPECT_EQ(db::str(r, "action"), "SAVE_SETTINGS");
    EXPECT_EQ(db::str(r, "entity"), "settings");
    EXPECT_EQ(db::str(r, "entity_id"), "");
    EXPECT_EQ(db::str(r, "created_at").size(), 19u);
  }
  // The broken byte reaches a JSON answer as the replacement character.
  auto rows = app->db->Query("SELECT details FROM audit_logs").value();
  Json j = {{"details", db::str(rows[0], "details")}};
  auto text = encodeJSON(j);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("ب\\ufffd\"}")) << text->substr(text->size() - 20);
}

TEST(Audit, FailureIsIgnored) {
  TempDir dir;
  auto app = makeApp(dir.path());
  ASSERT_TRUE(app->db->Exec("DROP TABLE audit_logs"));
  audit(*app, someone(), audit_action::kLogin, audit_entity::kAuth, "7", "");  // neither throws nor stops
  EXPECT_EQ(audit_action::withSuffix(audit_action::kPayrollPrefix, "approved"), "PAYROLL_APPROVED");
}

}  // namespace
}  // namespace mivak
