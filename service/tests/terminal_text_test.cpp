// Terminal connection settings, id and card texts, and picking an adapter's answer.
#include <gtest/gtest.h>

#include "terminals/device_config.h"
#include "terminals/device_manager.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

// Texts come out trimmed, and a port or machine number that reads as 0 falls back to 4370 or 1. So
// port 0, an empty text and a missing column all give 4370, while the key "12a" gives 0 and not
// 12.
TEST(TerminalConfig, FromRow) {
  struct Case {
    db::Row row;
    std::string ip;
    int port, machine;
    std::int64_t key;
    // Empty for a plain key. A sealed one leaves CommKey at 0 and travels in SealedKey, trimmed.
    std::string sealed = "";
  };
  std::vector<Case> cases = {
      {{{"ip", std::string(" 10.0.0.5 ")}, {"port", std::int64_t(4371)}, {"machine_no", std::int64_t(2)},
        {"communication_key", std::string(" 123 ")}},
       "10.0.0.5", 4371, 2, 123},
      {{{"ip", std::string("a")}, {"port", std::int64_t(0)}, {"machine_no", std::int64_t(0)}, {"communication_key", std::string("12a")}},
       "a", 4370, 1, 0},
      {{{"ip", std::string("a")}, {"port", std::string("")}, {"machine_no", std::string("x")}, {"communication_key", std::string("")}},
       "a", 4370, 1, 0},
      {{}, "", 4370, 1, 0},  // missing columns read as 0 and ""
      // A sealed key is carried as it is stored; only the terminal manager opens it.
      {{{"ip", std::string("a")}, {"communication_key", std::string(" enc1:AAAA ")}}, "a", 4370, 1, 0, "enc1:AAAA"},
  };
  for (const auto& c : cases) {
    auto cfg = configFromRow(c.row);
    EXPECT_EQ(cfg.IP, c.ip);
    EXPECT_EQ(cfg.Port, c.port) << c.ip;
    EXPECT_EQ(cfg.MachineNo, c.machine);
    EXPECT_EQ(cfg.CommKey, c.key);
    EXPECT_EQ(cfg.SealedKey, c.sealed);
  }
  auto named = configFromRow({{"name", std::string("Gate")}, {"branch", std::string("Cairo")}});
  EXPECT_EQ(named.Name, "Gate");
  EXPECT_EQ(named.Branch, "Cairo");
}

TEST(TerminalText, IdsAndCards) {
  // Cleaning drops spaces, inner ones too, and empties what cannot be an id: zero, a sign, a
  // letter. The numeric test also limits the length, so an 11-digit id survives cleaning and still
  // is not numeric.
  struct Id {
    const char* in;
    const char* clean;
    bool numeric;
  };
  for (const Id& c : std::vector<Id>{{" 5 7 ", "57", true},
                                     {"0", "", false},
                                     {"-5", "", false},
                                     {"A57", "", false},
                                     {"007", "007", true},
                                     {"12345678901", "12345678901", false},  // 11 digits
                                     {"99999999999999999999999", "99999999999999999999999", false},
                                     {"", "", false}}) {
    EXPECT_EQ(cleanZKID(c.in), c.clean) << c.in;
    EXPECT_EQ(numericZKID(c.in), c.numeric) << c.in;
  }
  struct Card {
    const char* in;
    const char* out;
  };
  // 4294967295 is -1 read as an unsigned 32-bit number, and 4294967040 is -256, so both forms of
  // each are refused. The sign alone is no reason: -5 stays.
  for (const Card& c : std::vector<Card>{{"4294967295", ""}, {"0", ""}, {"-1", ""}, {"-256", ""}, {"4294967040", ""},
                                         {" ", ""}, {"-5", "-5"}, {" 12 34 ", "1234"}}) {
    EXPECT_EQ(cleanCard(c.in), c.out) << c.in;
  }
}

TEST(TerminalText, EnglishName) {
  // Nothing is left of a name without Latin letters, so the id makes up the name.
  EXPECT_EQ(deviceEnglishName("\u0645\u062D\u0645\u062F \u0639\u0644\u064A", "57"), "Employee 57");
  EXPECT_EQ(deviceEnglishName("  Ahmed   \u0645  Ali ", "1"), "Ahmed Ali");
  // The limit is 24 characters: of 26 letters, y and z go.
  EXPECT_EQ(deviceEnglishName("Abcdefghijklmnopqrstuvwxyz", "1"), "Abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(deviceEnglishName("Abcdefghijklmnopqrstuvw yz", "1"), "Abcdefghijklmnopqrstuvw");  // cut, then trimmed
  EXPECT_EQ(deviceEnglishName("Exactly twenty-four b..", "1"), "Exactly twenty-four b..");
}

TEST(BridgeAnswer, LastObjectLineWins) {
  // Lines that are no JSON object, or an empty one, are passed over. In the third case five such
  // lines follow the answer and n stays 1.
  struct Case {
    std::string out;
    std::string want;  // "" means no answer
  };
  std::vector<Case> cases = {
      {"connecting\nreading\n{\"ok\":true,\"n\":1}\n", "1"},
      {"{\"ok\":true,\"n\":1}\n{\"ok\":true,\"n\":2}\n", "2"},
      {"{\"ok\":true,\"n\":1}\r\n{}\r\n[1,2]\r\n\"text\"\r\n{broken\r\n   \r\n", "1"},
      {"no json at all", ""},
      {"{}\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = parseBridgeJSON(c.out);
    if (c.want.empty()) {
      // Output without a usable object is an error, so a caller cannot take it for an empty
      // answer.
      ASSERT_FALSE(r) << c.out;
      EXPECT_EQ(r.error(), "ZK_INVALID_RESPONSE");
    } else {
      ASSERT_TRUE(r) << c.out;
      EXPECT_EQ((*r)["n"].dump(), c.want);
    }
  }
}

}  // namespace
}  // namespace mivak
