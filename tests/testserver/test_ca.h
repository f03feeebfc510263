#pragma once
// A throw-away certificate authority and a server certificate it signed, made at start so
// no key ever sits in the tree. The server certificate names 127.0.0.1 and localhost.

#include <string>

namespace pelmaris::testserver {

struct TestCertificates {
    std::string ca_pem;           // what clients trust
    std::string server_cert_pem;  // the leaf, signed by the CA
    std::string server_key_pem;   // the leaf's private key (PKCS#8)
};

// Throws std::runtime_error when OpenSSL fails.
TestCertificates make_test_certificates();

}  // namespace pelmaris::testserver
