/*
 * Makes throwaway keys and certificates in memory with OpenSSL. The authority signs itself, then
 * signs a one-day certificate for loopback use, so its key and certificate must exist before the
 * server's are made. Only the authority's certificate reaches the disk, for clients to trust. A
 * separate Ed25519 pair signs text and gives out its public key and signatures as Base64.
 */
#include "support/test_ca.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include "http/json.h"

namespace mivak::testing {
namespace {

EVP_PKEY* newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("key generation failed");
  return k;
}

// The issuer goes into the context for extensions that refer to it. X509_add_ext stores a copy, so
// the local extension is freed here.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer means self-signed: the certificate takes its own name as issuer, and issuerKey
// must then be the private half of key. The caller owns the result.
X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* c = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Starting an hour in the past tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  if (!issuer) {
    addExt(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExt(c, signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field set above.
  if (!X509_sign(c, issuerKey, EVP_sha256())) throw std::runtime_error("certificate signing failed");
  return c;
}

}  // namespace

TestCA::TestCA(const std::string& dir) {
  caKey_ = newKey();
  caCert_ = newCert(caKey_, "MIVAK Test CA", nullptr, caKey_, 1);
  serverKey_ = newKey();
  serverCert_ = newCert(serverKey_, "127.0.0.1", caCert_, caKey_, 2);
  caFile_ = dir + "/test-ca.pem";
  FILE* f = std::fopen(caFile_.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + caFile_);
  PEM_write_X509(f, caCert_);
  std::fclose(f);
}

TestCA::~TestCA() {
  X509_free(serverCert_);
  EVP_PKEY_free(serverKey_);
  X509_free(caCert_);
  EVP_PKEY_free(caKey_);
}

SigningKey::SigningKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) throw std::runtime_error("ed25519 keygen failed");
  EVP_PKEY_CTX_free(ctx);
}

SigningKey::~SigningKey() { EVP_PKEY_free(key); }

std::string SigningKey::publicKeyBase64() const {
  unsigned char raw[32];
  size_t n = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &n);
  return base64Encode(std::string_view(reinterpret_cast<char*>(raw), n));
}

std::string SigningKey::signBase64(const std::string& text) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t n = sizeof sig;
  // Ed25519 takes no separate digest and signs the whole text in one call, hence the null digest
  // and no update step.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    throw std::runtime_error("ed25519 sign failed");
  }
  EVP_MD_CTX_free(ctx);
  return base64Encode(std::string_view(reinterpret_cast<char*>(sig), n));
}

}  // namespace mivak::testing
