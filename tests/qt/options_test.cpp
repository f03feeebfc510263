#include "host/qt/options.h"

#include <gtest/gtest.h>

#include "config/app_config.h"

namespace pelmaris::qt {
namespace {

struct OptionsCase {
    QStringList arguments;
    bool allow_unknown;
    const char* server_url;  // nullptr = refused
    const char* error_part = "";
};

class CommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLine, ServerUrl) {
    const auto& c = GetParam();
    const auto options = parse_options(c.arguments, c.allow_unknown);
    if (c.server_url == nullptr) {
        ASSERT_FALSE(options) << c.arguments.join(' ').toStdString();
        EXPECT_NE(options.error().find(c.error_part), std::string::npos) << options.error();
        return;
    }
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->server_url.toStdString(), c.server_url);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        OptionsCase{{}, false, ""},
        OptionsCase{{"--server-url", "http://127.0.0.1:8080"}, false, "http://127.0.0.1:8080"},
        OptionsCase{{"--server-url=https://sohbet.example/"}, false, "https://sohbet.example"},
        OptionsCase{{"--server-url", "HTTPS://Sohbet.Example:8443"}, false,
                    "https://sohbet.example:8443"},
        OptionsCase{{"--server-url", "https://a:1", "--server-url", "http://localhost:2"}, false,
                    "http://localhost:2"},
        OptionsCase{{"-platform", "offscreen", "--server-url", "https://a:1"}, true, "https://a:1"},
        // Plain http only for this machine, in each way of writing it.
        OptionsCase{{"--server-url", "http://localhost"}, false, "http://localhost"},
        OptionsCase{{"--server-url", "http://LocalHost:8080/"}, false, "http://localhost:8080"},
        OptionsCase{{"--server-url", "http://127.255.0.9:1"}, false, "http://127.255.0.9:1"},
        OptionsCase{{"--server-url", "http://[::1]:8080"}, false, "http://[::1]:8080"},
        OptionsCase{{"--server-url", "https://10.0.0.5:8443"}, false, "https://10.0.0.5:8443"},
        OptionsCase{{"--server-url", "https://[2001:db8::1]"}, false, "https://[2001:db8::1]"},
        OptionsCase{{"--server-url", "http://sohbet.example"}, false, nullptr,
                    "sifresiz http yalnizca"},
        OptionsCase{{"--server-url", "HTTP://Sohbet.Example:8443"}, false, nullptr,
                    "sifresiz http yalnizca"},
        OptionsCase{{"--server-url", "http://10.0.0.5:8080"}, false, nullptr,
                    "sifresiz http yalnizca"},
        OptionsCase{{"--server-url", "http://128.0.0.1"}, false, nullptr, "sifresiz http yalnizca"},
        OptionsCase{{"--server-url", "http://0.0.0.0:8080"}, false, nullptr,
                    "sifresiz http yalnizca"},
        OptionsCase{{"--server-url", "http://[::2]"}, false, nullptr, "sifresiz http yalnizca"},
        OptionsCase{{"--server-url", "http://localhost.sohbet.example"}, false, nullptr,
                    "sifresiz http yalnizca"},
        OptionsCase{{"--server-url", "http://127.0.0.1.sohbet.example"}, false, nullptr,
                    "sifresiz http yalnizca"},
        OptionsCase{{"-platform", "offscreen"}, false, nullptr, "bilinmeyen secenek: -platform"},
        OptionsCase{{"--server-url"}, false, nullptr, "--server-url bir adres bekliyor"},
        OptionsCase{{"--server-url", "ftp://sohbet.example"}, false, nullptr,
                    "gecersiz sunucu adresi: ftp://sohbet.example"},
        OptionsCase{{"--server-url", "javascript:alert(1)"}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", "sohbet.example"}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", "http://"}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", "http://exa mple.com"}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", "http://[::1"}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", ""}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", "http://sohbet.example/api"}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", "http://sohbet.example/?x=1"}, false, nullptr, "gecersiz"},
        OptionsCase{{"--server-url", "http://sohbet.example/#x"}, false, nullptr, "gecersiz"},
        // A password in the address is refused without being echoed.
        OptionsCase{{"--server-url", "http://ali:gizli@sohbet.example"}, false, nullptr,
                    "kullanici bilgisi"}));

TEST(CommandLine, PasswordInTheAddressIsNotEchoed) {
    const auto options = parse_options({"--server-url", "http://ali:gizli@sohbet.example"}, false);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().find("gizli"), std::string::npos) << options.error();
}

TEST(CommandLine, WithoutTheOptionTheBuildsServerIsUsed) {
    EXPECT_EQ(server_base_url(Options{}).toStdString(), std::string(config::kDefaultServerBaseUrl));
    EXPECT_EQ(server_base_url(Options{QStringLiteral("http://127.0.0.1:9")}).toStdString(),
              "http://127.0.0.1:9");
}

}  // namespace
}  // namespace pelmaris::qt
