#pragma once
// Throw-away certificates for the loopback self-test: made at run time, kept only in memory.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pelmaris::selftest {

struct SelfSignedCertificate {
    std::string certificate_der;  // X.509, DER
    std::string private_key_der;  // PKCS#8, DER, unencrypted
};

// A self-signed certificate for the given DNS names with a fresh ECDSA P-256 key, signed with
// ECDSA over SHA-256, valid from 1975-01-01 to 4096-01-01 UTC. The error is GnuTLS's text.
base::Result<SelfSignedCertificate, std::string> make_self_signed_certificate(
    const std::vector<std::string>& dns_names);

}  // namespace pelmaris::selftest
