/*
 * Builds a self-signed certificate and its private key with GnuTLS and returns both as DER. The
 * key comes first because the certificate embeds its public half and is signed with it; the
 * signature comes after every field is set, and the exports last. Each failing step returns at
 * once with a label and GnuTLS's text, while the unique_ptrs free whatever handles exist by then.
 */
#include "core/selftest/quic_certificate.h"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <ctime>
#include <memory>

namespace pelmaris::selftest {

namespace {

// 1975-01-01 00:00:00 UTC and 4096-01-01 00:00:00 UTC.
constexpr std::time_t kValidFrom = 157766400;
// Does not fit in 32 bits, so this needs a 64-bit time_t.
constexpr std::time_t kValidUntil = 67090118400;

// The GnuTLS handle types are pointers to these structs, so a unique_ptr to the struct can own a
// handle.
struct CrtDeleter {
    void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
struct KeyDeleter {
    void operator()(gnutls_x509_privkey_int* key) const { gnutls_x509_privkey_deinit(key); }
};

std::string failure(std::string_view what, int code) {
    return fmt::format("{}: {}", what, gnutls_strerror(code));
}

// Copies a GnuTLS buffer out and frees it.
std::string take_datum(gnutls_datum_t& datum) {
    // Copied by size, not as a C string: DER may contain zero bytes.
    std::string out(reinterpret_cast<const char*>(datum.data), datum.size);
    gnutls_free(datum.data);
    datum.data = nullptr;
    return out;
}

}  // namespace

base::Result<SelfSignedCertificate, std::string> make_self_signed_certificate(
    const std::vector<std::string>& dns_names) {
    gnutls_x509_privkey_t raw_key = nullptr;
    if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) {
        return base::err(failure("anahtar", rc));
    }
    std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter> key(raw_key);
    // For ECDSA the size argument carries the curve itself, encoded by the macro, instead of a
    // number of bits.
    if (int rc = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                              GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        rc < 0) {
        return base::err(failure("anahtar uretimi", rc));
    }

    gnutls_x509_crt_t raw_crt = nullptr;
    if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) {
        return base::err(failure("sertifika", rc));
    }
    std::unique_ptr<gnutls_x509_crt_int, CrtDeleter> crt(raw_crt);

    // A random positive serial number, as the X.509 rules want it unique per issuer.
    std::array<unsigned char, 16> serial{};
    if (int rc = gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()); rc < 0) {
        return base::err(failure("seri numarasi", rc));
    }
    // Clearing the top bit keeps the DER integer positive, and setting the lowest keeps the first
    // byte from being zero, so the serial is always 16 significant bytes: 0x80 becomes 0x01, 0xFE
    // becomes 0x7F.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x01);

    const char* dn_error = nullptr;
    // A braced list runs its calls from left to right, and all of them run even if one fails; the
    // loop below reports the first failure. Version 3 is what permits extensions. The basic
    // constraints 0 and -1 mean not a CA and no path length limit.
    const auto checks = {
        gnutls_x509_crt_set_version(crt.get(), 3),
        gnutls_x509_crt_set_serial(crt.get(), serial.data(), serial.size()),
        gnutls_x509_crt_set_activation_time(crt.get(), kValidFrom),
        gnutls_x509_crt_set_expiration_time(crt.get(), kValidUntil),
        gnutls_x509_crt_set_dn(crt.get(), "CN=Pelmaris QUIC self-test", &dn_error),
        gnutls_x509_crt_set_key(crt.get(), key.get()),
        gnutls_x509_crt_set_basic_constraints(crt.get(), 0, -1),
        gnutls_x509_crt_set_key_usage(crt.get(), GNUTLS_KEY_DIGITAL_SIGNATURE),
    };
    for (int rc : checks) {
        if (rc < 0) return base::err(failure("sertifika alani", rc));
    }
    // Appending keeps the names added before. An empty list leaves the certificate without
    // alternative names.
    for (const auto& name : dns_names) {
        if (int rc = gnutls_x509_crt_set_subject_alt_name(
                crt.get(), GNUTLS_SAN_DNSNAME, name.data(), name.size(), GNUTLS_FSAN_APPEND);
            rc < 0) {
            return base::err(failure("alternatif ad", rc));
        }
    }
    // The certificate is passed as its own issuer, which makes it self-signed. A field changed
    // after this would not be covered by the signature.
    if (int rc = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0);
        rc < 0) {
        return base::err(failure("imza", rc));
    }

    SelfSignedCertificate out;
    gnutls_datum_t datum{nullptr, 0};
    if (int rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &datum); rc < 0) {
        return base::err(failure("sertifika disa aktarimi", rc));
    }
    out.certificate_der = take_datum(datum);
    if (int rc = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr,
                                                   GNUTLS_PKCS_PLAIN, &datum);
        rc < 0) {
        return base::err(failure("anahtar disa aktarimi", rc));
    }
    // The same datum serves both exports, which works because take_datum has freed and cleared it
    // after the first.
    out.private_key_der = take_datum(datum);
    return out;
}

}  // namespace pelmaris::selftest
