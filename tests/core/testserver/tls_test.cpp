// The https variant: a CA made at start that clients can trust, a certificate for both names.
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

#include "tests/core/testserver/server_fixture.h"
#include "tests/testserver/test_ca.h"

namespace pelmaris::testserver {
namespace {

constexpr const char* login_path = "/api/v1/auth/login";
constexpr const char* good_login = R"({"email":"tls@ornek.com","password":"parola123"})";

ProbeRequest login_request() {
    return {.method = "POST",
            .target = login_path,
            .body = good_login,
            .headers = {{"Content-Type", "application/json"}}};
}

class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        server.model().add_account(
            {.email = "tls@ornek.com", .password = "parola123", .handle = "tls"});
    }
    TestServer server{{.tls = true}};
};

TEST_F(Tls, TrustedClientsReachBothNames) {
    EXPECT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));
    for (const auto host : {UrlHost::loopback_ip, UrlHost::localhost}) {
        const auto reply = probe(server.base_url(host), login_request(), std::chrono::seconds(10),
                                 server.ca_pem());
        EXPECT_EQ(reply.status, 200) << server.base_url(host) << ": " << reply.error.message();
    }
}

TEST_F(Tls, ClientsWithoutTheCaRefuseTheCertificate) {
    const auto reply = probe(server.base_url(), login_request(), std::chrono::seconds(10));
    EXPECT_FALSE(reply.answered());
    // Another CA of the same shape is no good either.
    const auto stranger = make_test_certificates();
    EXPECT_FALSE(
        probe(server.base_url(), login_request(), std::chrono::seconds(10), stranger.ca_pem)
            .answered());
}

TEST_F(Tls, FaultsWorkOverTls) {
    server.faults().script({.path = login_path}, Fault::redirect(302, "/baska"), 1);
    const auto redirected =
        probe(server.base_url(), login_request(), std::chrono::seconds(10), server.ca_pem());
    EXPECT_EQ(redirected.status, 302);
    EXPECT_EQ(redirected.header("Location"), "/baska");

    server.faults().script({.path = login_path}, Fault::drop(), 1);
    EXPECT_FALSE(
        probe(server.base_url(), login_request(), std::chrono::seconds(10), server.ca_pem())
            .answered());
}

TEST_F(Tls, RestartKeepsTheCa) {
    const std::string ca = server.ca_pem();
    server.stop();
    server.start();
    EXPECT_EQ(server.ca_pem(), ca);
    EXPECT_EQ(probe(server.base_url(), login_request(), std::chrono::seconds(10), ca).status, 200);
}

TEST(TestCa, CaIsACaAndTheLeafIsNot) {
    const auto certificates = make_test_certificates();
    auto read = [](const std::string& pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
        return std::unique_ptr<X509, decltype(&X509_free)>(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    };
    const auto ca = read(certificates.ca_pem);
    const auto leaf = read(certificates.server_cert_pem);
    ASSERT_TRUE(ca && leaf);
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_check_ca(leaf.get()), 0);
    EXPECT_EQ(X509_check_host(leaf.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(leaf.get(), "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_host(leaf.get(), "example.com", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_issued(ca.get(), leaf.get()), X509_V_OK);
    EXPECT_EQ(certificates.server_key_pem.find("-----BEGIN PRIVATE KEY-----"), 0u);
}

}  // namespace
}  // namespace pelmaris::testserver
