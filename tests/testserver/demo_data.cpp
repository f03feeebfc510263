#include "tests/testserver/demo_data.h"

namespace pelmaris::testserver {
namespace {

struct DemoUser {
    const char* handle;
    const char* display_name;
};

// The users, in the order their logins are printed.
constexpr DemoUser demo_users[] = {
    {"deniz", "Deniz Kaya"},
    {"ece", "Ece Yildiz"},
    {"mert", "Mert Demir"},
    {"selin", "Selin Acar"},
};

// Fixed test data of a loopback test server: these logins are printed for whoever runs it and
// protect nothing.
constexpr const char* demo_password = "pelmaris-demo";

}  // namespace

std::vector<DemoLogin> seed_demo_data(Model& model) {
    std::vector<DemoLogin> logins;
    std::vector<std::string> ids;
    for (const auto& user : demo_users) {
        const std::string email = std::string(user.handle) + "@pelmaris.test";
        ids.push_back(model.add_account({.email = email,
                                         .password = demo_password,
                                         .handle = user.handle,
                                         .username = user.display_name,
                                         .verified = true}));
        logins.push_back({email, demo_password});
    }
    const std::string& deniz = ids[0];
    const std::string& ece = ids[1];
    const std::string& mert = ids[2];
    const std::string& selin = ids[3];

    // A team server with every user, ranks and roles, text and voice channels in categories.
    const std::string team = model.create_server(deniz, "Pelmaris Ekibi");
    model.add_member(team, ece, "admin");
    model.add_member(team, mert, "moderator");
    model.add_member(team, selin);
    const std::string talk = model.add_category(team, "Sohbet");
    model.add_channel(team, "duyurular", "text", talk);
    model.add_channel(team, "rastgele", "text", talk);
    const std::string voice = model.add_category(team, "Ses");
    model.add_channel(team, "Toplanti", "voice", voice);
    model.add_channel(team, "Oyun", "voice", voice);
    const std::string developers = model.add_role(team, "Gelistirici", 0x3498db, 2);
    const std::string designers = model.add_role(team, "Tasarimci", 0xe67e22, 1);
    model.give_role(team, ece, developers);
    model.give_role(team, mert, developers);
    model.give_role(team, selin, designers);

    // A smaller server, with a guest.
    const std::string club = model.create_server(deniz, "Kitap Kulubu");
    model.add_member(club, ece);
    model.add_member(club, selin, "member", true);
    const std::string books = model.add_category(club, "Kitaplar");
    model.add_channel(club, "bu-ay", "text", books);
    model.add_channel(club, "Okuma Odasi", "voice", books);
    model.add_role(club, "Okur", 0x2ecc71, 1);

    // Friends, a request waiting for the first user, and a DM.
    model.befriend(deniz, ece);
    model.befriend(deniz, mert);
    model.request_friend(selin, deniz);
    model.open_dm(deniz, ece);
    return logins;
}

}  // namespace pelmaris::testserver
