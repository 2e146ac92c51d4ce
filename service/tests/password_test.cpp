// Stored passwords: the key derivation against published vectors, and verification.
#include <gtest/gtest.h>

#include "auth/password.h"
#include "http/json.h"
#include "system/util.h"

namespace mivak {
namespace {

// Checks the key derivation alone, then the stored form built on it, then verification against
// that form. The derivation must give fixed answers for fixed inputs. A stored hash is rebuilt
// from its own salt, so a change of iteration count, key length or encoding fails here.
struct Vector {
  // Strings with their own length, because the last vector holds zero bytes: built from a plain
  // literal it would stop at "pass" and "sa".
  std::string password, salt;
  int iterations;
  size_t keyLen;
  const char* hex;
};

TEST(Pbkdf2SHA256, KnownAnswers) {
  const Vector vectors[] = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      // Longer than one 32-byte block: the second block is cut.
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "89b69d0516f829893c696226650a8687"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(hexLower(pbkdf2SHA256(v.password, v.salt, v.iterations, v.keyLen)), v.hex)
        << v.password << " c=" << v.iterations;
  }
}

TEST(PasswordHash, StoredForm) {
  PasswordHash h = hashPassword("KVALR@705");
  EXPECT_EQ(h.salt.size(), 24u);
  EXPECT_EQ(h.hash.size(), 44u);
  EXPECT_NE(hashPassword("KVALR@705").salt, h.salt) << "every hash gets a fresh salt";
  auto salt = base64Decode(h.salt);
  ASSERT_TRUE(salt);
  // The derivation takes the decoded salt bytes, not their base64 text; its 32 bytes encode to the
  // 44 characters checked above.
  EXPECT_EQ(base64Encode(pbkdf2SHA256("KVALR@705", *salt, 120000, 32)), h.hash);
}

TEST(PasswordVerify, ExactMatchOnly) {
  PasswordHash h = hashPassword("secret pw");
  // Text that does not decode as base64 must give a plain false, like a wrong password.
  struct Case {
    std::string password, hash, salt;
    bool ok;
  } cases[] = {
      {"secret pw", h.hash, h.salt, true},
      {"secret pw ", h.hash, h.salt, false},
      {"Secret pw", h.hash, h.salt, false},
      {"secret pw", "%%%", h.salt, false},
      {"secret pw", h.hash, "not base64!", false},
      {"secret pw", "", h.salt, false},  // a stored hash of no bytes never matches
      {"", "", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyPassword(c.password, c.hash, c.salt), c.ok) << "'" << c.password << "'";
}

}  // namespace
}  // namespace mivak
