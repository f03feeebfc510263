#include "core/selftest/quic_certificate.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace pelmaris::selftest {
namespace {

gnutls_datum_t datum_of(const std::string& bytes) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
            static_cast<unsigned int>(bytes.size())};
}

// The fields of a DER certificate that the self-test relies on.
struct Parsed {
    std::vector<std::string> dns_names;
    std::time_t not_before = 0;
    std::time_t not_after = 0;
    int signature_algorithm = 0;
    unsigned curve = 0;
    bool self_signed = false;
};

Parsed parse(const std::string& der) {
    Parsed out;
    gnutls_x509_crt_t crt = nullptr;
    EXPECT_EQ(gnutls_x509_crt_init(&crt), 0);
    const gnutls_datum_t datum = datum_of(der);
    EXPECT_EQ(gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER), 0);
    for (unsigned index = 0;; ++index) {
        std::array<char, 256> name{};
        std::size_t size = name.size();
        const int type =
            gnutls_x509_crt_get_subject_alt_name(crt, index, name.data(), &size, nullptr);
        if (type < 0) break;
        if (type == GNUTLS_SAN_DNSNAME) out.dns_names.emplace_back(name.data(), size);
    }
    out.not_before = gnutls_x509_crt_get_activation_time(crt);
    out.not_after = gnutls_x509_crt_get_expiration_time(crt);
    out.signature_algorithm = gnutls_x509_crt_get_signature_algorithm(crt);
    gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
    gnutls_datum_t x{nullptr, 0};
    gnutls_datum_t y{nullptr, 0};
    if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) == 0) {
        gnutls_free(x.data);
        gnutls_free(y.data);
    }
    out.curve = curve;
    unsigned verify_status = 0;
    out.self_signed =
        gnutls_x509_crt_verify(crt, &crt, 1, 0, &verify_status) == 0 && verify_status == 0;
    gnutls_x509_crt_deinit(crt);
    return out;
}

TEST(QuicSelfSignedCertificate, HasTheFieldsTheSelfTestNeeds) {
    const auto made = make_self_signed_certificate({"localhost"});
    ASSERT_TRUE(made.ok()) << made.error();
    const Parsed parsed = parse(made->certificate_der);
    EXPECT_EQ(parsed.dns_names, std::vector<std::string>{"localhost"});
    EXPECT_EQ(parsed.not_before, 157766400);   // 1975-01-01 00:00:00 UTC
    EXPECT_EQ(parsed.not_after, 67090118400);  // 4096-01-01 00:00:00 UTC
    EXPECT_EQ(parsed.signature_algorithm, GNUTLS_SIGN_ECDSA_SHA256);
    EXPECT_EQ(parsed.curve, static_cast<unsigned>(GNUTLS_ECC_CURVE_SECP256R1));
    EXPECT_TRUE(parsed.self_signed);
}

TEST(QuicSelfSignedCertificate, ItsKeyIsPkcs8AndBelongsToTheCertificate) {
    const auto made = make_self_signed_certificate({"localhost"});
    ASSERT_TRUE(made.ok()) << made.error();
    gnutls_x509_privkey_t key = nullptr;
    ASSERT_EQ(gnutls_x509_privkey_init(&key), 0);
    const gnutls_datum_t key_der = datum_of(made->private_key_der);
    EXPECT_EQ(gnutls_x509_privkey_import_pkcs8(key, &key_der, GNUTLS_X509_FMT_DER, nullptr,
                                               GNUTLS_PKCS_PLAIN),
              0);
    gnutls_x509_crt_t crt = nullptr;
    ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
    const gnutls_datum_t crt_der = datum_of(made->certificate_der);
    ASSERT_EQ(gnutls_x509_crt_import(crt, &crt_der, GNUTLS_X509_FMT_DER), 0);
    std::array<unsigned char, 64> key_id{};
    std::array<unsigned char, 64> crt_id{};
    std::size_t key_id_size = key_id.size();
    std::size_t crt_id_size = crt_id.size();
    EXPECT_EQ(gnutls_x509_privkey_get_key_id(key, 0, key_id.data(), &key_id_size), 0);
    EXPECT_EQ(gnutls_x509_crt_get_key_id(crt, 0, crt_id.data(), &crt_id_size), 0);
    EXPECT_EQ(std::string(key_id.begin(), key_id.begin() + key_id_size),
              std::string(crt_id.begin(), crt_id.begin() + crt_id_size));
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
}

TEST(QuicSelfSignedCertificate, EachOneHasAFreshKey) {
    const auto first = make_self_signed_certificate({"localhost"});
    const auto second = make_self_signed_certificate({"localhost"});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first->private_key_der, second->private_key_der);
    EXPECT_NE(first->certificate_der, second->certificate_der);
}

}  // namespace
}  // namespace pelmaris::selftest
