// A certificate authority made for one test run, and a server certificate it signed for
// 127.0.0.1: the loopback fakes of outside HTTPS services present it, and the code under
// test trusts the authority through its CA file setting.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace mivak::testing {

class TestCA {
 public:
  // Writes the authority's certificate to `dir`/test-ca.pem.
  explicit TestCA(const std::string& dir);
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& caFile() const { return caFile_; }
  X509* serverCert() const { return serverCert_; }
  EVP_PKEY* serverKey() const { return serverKey_; }

 private:
  std::string caFile_;
  EVP_PKEY* caKey_ = nullptr;
  X509* caCert_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
  X509* serverCert_ = nullptr;
};

// An Ed25519 key pair for signing test manifests.
struct SigningKey {
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  std::string publicKeyBase64() const;
  std::string signBase64(const std::string& text) const;
  EVP_PKEY* key = nullptr;
};

}  // namespace mivak::testing
