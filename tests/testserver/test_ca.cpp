/*
 * Creates a certificate authority and a server certificate in memory and returns them as PEM text
 * together with the server's private key. The CA has to come first, because the server certificate
 * takes its issuer name and key identifier from it and is signed with its key. One function builds
 * both kinds, and a null issuer selects the self-signed CA form. OpenSSL objects are held by
 * unique_ptr, so a failed step, which check turns into an exception, still releases them. The CA's
 * private key is not part of the result and is gone once the function returns.
 */
#include "tests/testserver/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace pelmaris::testserver {
namespace {

// One deleter for all the OpenSSL types used here: the overload is picked by pointer type, so each
// object reaches its own free function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

// OpenSSL reports failure through return values, so each caller compares the result with that
// call's own success value and passes a plain bool.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void set_random_serial(X509* certificate) {
    std::unique_ptr<BIGNUM, Free> serial(BN_new());
    // The CA has the same name in each run, and a certificate is identified by issuer and serial.
    // A random 64-bit serial keeps the certificates of two runs apart.
    check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "BN_rand");
    // Writes into the serial number the certificate already owns, so there is nothing to free.
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr,
          "serial");
}

// Works directly on the name inside the certificate. The length of -1 makes OpenSSL measure the
// string, and the last two arguments append each entry at the end, so O comes before CN.
void set_name(X509_NAME* name, const char* common_name) {
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Pelmaris tests"), -1,
                                     -1, 0) == 1,
          "name O");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "name CN");
}

// The value uses OpenSSL's configuration syntax, in which a leading "critical," marks the
// extension as critical. X509_add_ext stores a copy, so the local object is still ours to free.
void add_extension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    std::unique_ptr<X509_EXTENSION, Free> extension(
        X509V3_EXT_conf_nid(nullptr, context, nid, value));
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    check(X509_add_ext(certificate, extension.get(), -1) == 1, "X509_add_ext");
}

// A certificate for `key`, issued by `issuer` (itself when null) and signed with `issuer_key`.
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(certificate.get(), 2) == 1, "version");
    set_random_serial(certificate.get());
    // An hour of slack either side keeps a skewed clock from failing the test.
    check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "notBefore");
    // Counted from now: 30 * 24 * 3600 is 2,592,000 seconds, or 30 days.
    check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600) != nullptr,
          "notAfter");
    // Must come before the extensions, since the "hash" key identifier is computed from this
    // public key.
    check(X509_set_pubkey(certificate.get(), key) == 1, "pubkey");
    set_name(X509_get_subject_name(certificate.get()), common_name);
    // A self-signed certificate is its own issuer, so its subject name has to be set before it is
    // copied into the issuer field below.
    X509* signer = issuer ? issuer : certificate.get();
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) == 1, "issuer");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Gives the extension code the issuer and the subject certificate, from which it derives the
    // two key identifiers.
    X509V3_set_ctx(&context, signer, certificate.get(), nullptr, nullptr, 0);
    if (!issuer) {
        // CA:TRUE and keyCertSign let a client accept this certificate as the signer of another
        // one.
        add_extension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(certificate.get(), &context, NID_subject_key_identifier, "hash");
    } else {
        add_extension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), &context, NID_key_usage,
                      "critical,digitalSignature,keyEncipherment");
        add_extension(certificate.get(), &context, NID_ext_key_usage, "serverAuth");
        // Clients check the host of the URL against these entries. An address is matched with IP
        // entries and a name with DNS entries, so both are needed for the two hosts base_url can
        // give.
        add_extension(certificate.get(), &context, NID_subject_alt_name,
                      "IP:127.0.0.1,DNS:localhost");
        add_extension(certificate.get(), &context, NID_subject_key_identifier, "hash");
        // Copies the subject key identifier of the issuer and fails if there is none, so the CA
        // has to carry that extension.
        add_extension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's length, so success is any value above 0, not 1.
    check(X509_sign(certificate.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // The data still belongs to the BIO and has no terminating zero, so it is copied by length
    // while the BIO is alive.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificate_pem(X509* certificate) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    // No cipher and no password callback: the key is written unencrypted, and start can load it
    // without a prompt.
    check(
        bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
    return bio_text(bio.get());
}

}  // namespace

TestCertificates make_test_certificates() {
    const Key ca_key = make_key();
    const Certificate ca =
        make_certificate(ca_key.get(), "Pelmaris Test CA", nullptr, ca_key.get());
    const Key server_key = make_key();
    const Certificate server =
        make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());
    return TestCertificates{certificate_pem(ca.get()), certificate_pem(server.get()),
                            key_pem(server_key.get())};
}

}  // namespace pelmaris::testserver
