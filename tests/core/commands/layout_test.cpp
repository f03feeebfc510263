// The category and layout commands through the assembled core against the test chat server:
// category changes followed by one reload of the layout, the layout write applied locally
// without a fetch (and reloaded only after a failure), the name and list rules, the order of
// the checks, the server's refusals, and one token renewal.
#include "core/commands/layout.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using shell::CategoryEntry;
using shell::ChannelRecord;
using testserver::Fault;

// The tests count POSTs to this path to tell how many token renewals a command caused.
constexpr const char* kRefreshPath = "/api/v1/auth/refresh";

// Counts copies of the text, not bytes: repeat("\xc3\xbc", 48) is 48 letters in 96 bytes. Zero or
// fewer times gives an empty string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Lets a test write a JSON array in braces and mix strings with nullptr in it; texts({}) is the
// empty array.
boost::json::array texts(std::initializer_list<boost::json::value_ref> items) {
    return boost::json::array(items);
}

// The helpers address the server in sid, while the commands work on the core's selected_server_id.
// A test that moves to another server has to change both, or its counts are taken on the wrong
// paths.
class LayoutTest : public CoreAppFixture {
  public:
    // Logs Ali in, then makes the server "Atolye" (Ali owner) after the login, so the gateway
    // sends none of its events, and selects it holding its channel "genel".
    void login_with_quiet_server() {
        start_app();
        // An ASSERT inside a helper ends only the helper; the test that called it goes on with sid
        // and genel still empty.
        ASSERT_EQ(login().type, 17);
        sid = server.model().create_server(ali, "Atolye");
        // The new server already holds a channel, and front() depends on that. Its id is known
        // only now, so expected bodies are put together at run time.
        genel = server.model().channels_of(ali, sid)->front().id;
        hold(genel, "genel", 0);
        // The selection is written straight into the state and no select command runs, so the
        // categories stay empty until a test loads or sets them.
        edit([&](AppState& s) { s.selected_server_id = sid; });
        // Drops the login's requests, so that a test's counts start at zero.
        server.requests().clear();
    }

    // A channel record of the quiet server in the core.
    void hold(const std::string& id, const std::string& name, std::int64_t position,
              std::optional<std::string> category = std::nullopt) {
        // The whole record is replaced, so a second call for the same id gives the channel a new
        // position and category. The record belongs to sid, which must be set by then.
        edit([&](AppState& s) {
            s.channel_map.edit()[id] = ChannelRecord{.name = name,
                                                     .kind = "text",
                                                     .server_id = sid,
                                                     .category_id = std::move(category),
                                                     .position = position};
        });
    }

    // Reads sid at the time of the call, so a path built before sid changes still names the
    // earlier server.
    std::string path(const std::string& tail) const { return "/api/v1/servers/" + sid + tail; }

    // Counts only the GETs for the server now in sid. The PUT of a layout write has the same path
    // but is not counted.
    std::size_t layout_fetches() { return server.requests().count("GET", path("/layout")); }

    Envelope write_layout(boost::json::array category_ids, boost::json::array channel_ids,
                          boost::json::array channel_categories) {
        // The second and third lists are paired by index: entry i of the categories belongs to
        // entry i of the channel ids. The first list stands alone and gives the order of the
        // categories.
        return envelope_of("yerlesim_yaz", {{"kategoriIds", std::move(category_ids)},
                                            {"kanalIds", std::move(channel_ids)},
                                            {"kanalKategorileri", std::move(channel_categories)}});
    }

    // Id of the server that path(), hold() and layout_fetches() refer to.
    std::string sid;
    std::string genel;
};

// Gives assertions a text to print. A reply of a type other than 9 yields "", so it can be
// streamed for a successful reply without reading an error out of it.
std::string message_of(const Envelope& reply) {
    return reply.type == 9 ? CoreAppFixture::error_of(reply).message() : "";
}

// Create, rename and delete: each request is followed by exactly one fetch of the layout, whose
// categories and placements the core then shows.
TEST_F(LayoutTest, CategoryChangesAreFollowedByOneReloadOfTheLayout) {
    login_with_quiet_server();

    // Two blanks on each side of the name: the body checked below is "Oyun", so they are removed
    // before sending.
    const auto created = envelope_of("kategori_ac", {{"ad", "  Oyun  "}});

    ASSERT_EQ(created.type, 6) << message_of(created);
    const auto posted = server.requests().matching("POST", path("/categories"));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body(), R"({"name":"Oyun"})");
    EXPECT_EQ(layout_fetches(), 1u);
    // The fetch has to come after the change, since a layout read before the POST would not
    // contain the new category.
    EXPECT_LT(posted[0].index, server.requests().matching("GET", path("/layout"))[0].index);
    // The server chose the id, so it is read from the model before the core's list is compared
    // with it.
    const auto layout = server.model().layout_of(ali, sid);
    ASSERT_EQ(layout->categories.size(), 1u);
    const std::string category = layout->categories[0].id;
    EXPECT_EQ(state().server_categories, (std::vector<CategoryEntry>{{category, "Oyun"}}));

    // The server moves "genel" into the category; the rename's reload shows that too.
    ASSERT_TRUE(server.model().write_layout(ali, sid, {category}, {{genel, category}}).ok());
    // Without this the create's fetch would be counted again and the rename would seem to reload
    // twice.
    server.requests().clear();
    const auto renamed =
        envelope_of("kategori_adi", {{"kategoriId", category}, {"ad", "Oyun  odasi"}});
    ASSERT_EQ(renamed.type, 6) << message_of(renamed);
    const auto patched = server.requests().matching("PATCH", path("/categories/" + category));
    ASSERT_EQ(patched.size(), 1u);
    // Only the blanks at the ends are cut; the two inside the name reach the server as they were
    // typed.
    EXPECT_EQ(patched[0].body(), R"({"name":"Oyun  odasi"})");
    EXPECT_EQ(layout_fetches(), 1u);
    AppState s = state();
    EXPECT_EQ(s.server_categories, (std::vector<CategoryEntry>{{category, "Oyun  odasi"}}));
    // The record made by hold() had no category and the rename says nothing about channels, so
    // this value can only come from the reloaded placements.
    EXPECT_EQ(s.channel_map.at(genel).category_id, std::optional<std::string>(category));

    server.requests().clear();
    const auto pushed_before = pushed_packets();
    const auto deleted = envelope_of("kategori_sil", {{"kategoriId", category}});
    ASSERT_EQ(deleted.type, 6) << message_of(deleted);
    const auto removed = server.requests().matching("DELETE", path("/categories/" + category));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].body(), "");
    EXPECT_EQ(layout_fetches(), 1u);
    s = state();
    EXPECT_TRUE(s.server_categories.empty());
    // The delete names only the category. That its channel is left without one is learned from the
    // reload.
    EXPECT_EQ(s.channel_map.at(genel).category_id, std::nullopt);
    // Asks for at least one more packet than before the delete, not for an exact number.
    EXPECT_GT(pushed_packets(), pushed_before);
}

// The name is checked first of all: before the base URL guard, so also when logged out.
TEST_F(LayoutTest, CategoryNamesHoldOneToFortyEightCharacters) {
    start_app();
    const std::string two_byte = repeat("\xc3\xbc", 48);  // "ü" x 48: 96 bytes
    // Blank names fail after trimming, also when made of wide or no-break spaces. The last name is
    // 48 two-byte letters and one "x": 49 characters in 97 bytes, one over the limit of 48.
    const struct {
        std::string command;
        std::string name;
        std::string label;
    } refused[] = {
        {"kategori_ac", "", "kategori acma"},
        {"kategori_ac", " \t\u3000\u00a0 ", "kategori acma"},
        {"kategori_ac", repeat("a", 49), "kategori acma"},
        {"kategori_adi", "   ", "kategori adi"},
        {"kategori_adi", two_byte + "x", "kategori adi"},
    };
    // Both commands get the same two arguments; kategori_ac is given a kategoriId here although
    // the other tests create categories without one.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.command + " \"" + c.name + "\"");
        const auto error = error_of(envelope_of(c.command, {{"kategoriId", "1"}, {"ad", c.name}}));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), c.label + " cozulemedi: kategori adi 1-48 karakter olmali");
        EXPECT_EQ(error.sourcetype(), 6u);
    }
    // The core answered every refused name by itself; nothing was sent.
    EXPECT_EQ(server.requests().size(), 0u);

    // 48 two-byte letters pass and go to the server without the blanks around them.
    ASSERT_EQ(login().type, 17);
    // Kept in the member, not in a local, because path() below reads it.
    sid = server.model().create_server(ali, "Atolye");
    edit([&](AppState& s) { s.selected_server_id = sid; });
    // An em space before the name and a plain space after it. Once both are cut, exactly 48
    // characters are left, the most that is allowed, though they take 96 bytes.
    const auto reply = envelope_of("kategori_ac", {{"ad", "\u2003" + two_byte + " "}});
    ASSERT_EQ(reply.type, 6) << message_of(reply);
    EXPECT_EQ(server.requests().matching("POST", path("/categories"))[0].body(),
              R"({"name":")" + two_byte + R"("})");
    // The name in the state comes from the reload, so it made the way to the server and back
    // unchanged.
    ASSERT_EQ(state().server_categories.size(), 1u);
    EXPECT_EQ(state().server_categories[0].name, two_byte);
}

// Breaks one guard at a time for each command, three by four runs. The other two conditions hold
// in each run, so the text shows which guard answered.
TEST_F(LayoutTest, EveryCommandNeedsABaseUrlAServerAndALogin) {
    login_with_quiet_server();
    const struct {
        std::string name;
        std::function<void(AppState&)> arrange;
        std::string text;
    } guards[] = {
        {"no base URL", [](AppState& s) { s.base_url.clear(); }, "sunucuya bagli degil"},
        {"no server", [](AppState& s) { s.selected_server_id.clear(); }, "once bir sunucu sec"},
        {"no token", [](AppState& s) { s.access_token.clear(); }, "once giris yapilmali"},
    };
    // The arguments are well formed, with valid names and lists of equal length, so the guard is
    // the only reason to refuse. The ids need not exist, because no request goes out.
    const struct {
        std::string command;
        boost::json::object args;
        std::string label;
    } commands[] = {
        {"kategori_ac", {{"ad", "Oyun"}}, "kategori acma"},
        {"kategori_adi", {{"kategoriId", "5"}, {"ad", "Oyun"}}, "kategori adi"},
        {"kategori_sil", {{"kategoriId", "5"}}, "kategori silme"},
        {"yerlesim_yaz",
         {{"kategoriIds", texts({})},
          {"kanalIds", texts({"1"})},
          {"kanalKategorileri", texts({""})}},
         "yerlesim"},
    };
    // Taken while all three conditions hold; every run ends by putting this copy back.
    const AppState before = state();
    for (const auto& g : guards) {
        for (const auto& c : commands) {
            SCOPED_TRACE(g.name + " / " + c.command);
            edit(g.arrange);
            const auto error = error_of(envelope_of(c.command, c.args));
            EXPECT_EQ(error.code(), 1);
            // For example, a delete without a token says "kategori silme cozulemedi: once giris
            // yapilmali".
            EXPECT_EQ(error.message(), c.label + " cozulemedi: " + g.text);
            // Restores the whole state, so the next run has only its own guard broken.
            edit([&](AppState& s) { s = before; });
        }
    }
    // No request at all, not even the reload after the failed layout write.
    EXPECT_EQ(server.requests().size(), 0u);
}

// The write is applied locally from the command's own lists: categories in the given order
// with the names the core knows ("" for an unknown one), channels at positions 0, 1, ... with
// their categories; nothing is fetched.
TEST_F(LayoutTest, ALayoutWriteIsSentAndAppliedWithoutAFetch) {
    login_with_quiet_server();
    const std::string oyun = server.model().add_category(sid, "Oyun");
    const std::string sohbet = server.model().add_category(sid, "Sohbet");
    const std::string eski = server.model().add_category(sid, "Eski");
    const std::string ikinci = server.model().add_channel(sid, "ikinci");
    // The core starts with "genel" at 0 and "ikinci" at 1, the reverse of the order written below,
    // so both positions must change.
    hold(ikinci, "ikinci", 1);
    // The write carries ids only. The names shown afterwards are looked up in this list.
    edit([&](AppState& s) {
        s.server_categories = {{oyun, "Oyun"}, {sohbet, "Sohbet"}, {eski, "Eski"}};
    });

    const auto reply =
        write_layout(texts({sohbet, oyun}), texts({ikinci, genel}), texts({"", sohbet}));

    ASSERT_EQ(reply.type, 6) << message_of(reply);
    const auto put = server.requests().matching("PUT", path("/layout"));
    ASSERT_EQ(put.size(), 1u);
    // No positions are sent: the order of the two arrays carries them. A channel without a
    // category still has the key, with "" as its value.
    EXPECT_EQ(put[0].body(), R"({"category_ids":[")" + sohbet + R"(",")" + oyun +
                                 R"("],"channels":[{"id":")" + ikinci +
                                 R"(","category_id":""},{"id":")" + genel + R"(","category_id":")" +
                                 sohbet + R"("}]})");
    // With no fetch made, the state checked below can only come from the command's own lists.
    EXPECT_EQ(layout_fetches(), 0u);
    const AppState s = state();
    // "Eski" was left out of the list and is gone from the local list.
    EXPECT_EQ(s.server_categories,
              (std::vector<CategoryEntry>{{sohbet, "Sohbet"}, {oyun, "Oyun"}}));
    // The position is the index in kanalIds: "ikinci" comes first and gets 0, "genel" gets 1. The
    // "" sent for "ikinci" is kept in the core as no value, not as an empty id.
    EXPECT_EQ(s.channel_map.at(ikinci).position, 0);
    EXPECT_EQ(s.channel_map.at(ikinci).category_id, std::nullopt);
    EXPECT_EQ(s.channel_map.at(genel).position, 1);
    EXPECT_EQ(s.channel_map.at(genel).category_id, std::optional<std::string>(sohbet));
    // The server took it too.
    const auto layout = server.model().layout_of(ali, sid);
    // The server's order agrees with the local one, so a later reload would not move the channels.
    EXPECT_EQ(layout->channels[0].id, ikinci);
    EXPECT_EQ(layout->channels[1].category_id, sohbet);
}

// One layout write for the single channel "genel", with the body it must send and the categories
// and placement the core must show afterwards.
struct WriteCase {
    std::string name;
    boost::json::array category_ids;
    boost::json::array channel_categories;  // for the one channel "genel"
    std::string body;                       // {genel} stands for its id
    std::vector<CategoryEntry> categories;
    std::optional<std::string> category;
};

// The cases share one login and one state, so each write lands on what the last one left. The
// empty write at the end thus starts with "k9" in the local list.
TEST_F(LayoutTest, LayoutWriteBodiesAndLocalResults) {
    login_with_quiet_server();
    const std::vector<WriteCase> cases = {
        // A null entry is read as no category, the same as "".
        {"null category",
         texts({}),
         texts({nullptr}),
         R"({"category_ids":[],"channels":[{"id":"{genel}","category_id":""}]})",
         {},
         std::nullopt},
        // A category the core does not know is sent and shown with no name until a reload.
        {"unknown category",
         texts({"k9"}),
         texts({"k9"}),
         R"({"category_ids":["k9"],"channels":[{"id":"{genel}","category_id":"k9"}]})",
         {{"k9", ""}},
         "k9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests().clear();
        // The test server refuses unknown categories; the answer here is the client's concern.
        const auto fault = server.faults().script({.method = "PUT", .path = path("/layout")},
                                                  Fault::reply(200, "{}"), 1);

        const auto reply = write_layout(c.category_ids, texts({genel}), c.channel_categories);

        // The scripted answer is meant for one request. Removing it keeps it from answering a
        // later write if this one was never sent.
        server.faults().remove(fault);
        ASSERT_EQ(reply.type, 6) << message_of(reply);
        std::string body = c.body;
        // 7 is the length of the placeholder "{genel}". The id does not exist until the server is
        // made, so the table cannot contain it.
        body.replace(body.find("{genel}"), 7, genel);
        EXPECT_EQ(server.requests().matching("PUT", path("/layout"))[0].body(), body);
        const AppState s = state();
        EXPECT_EQ(s.server_categories, c.categories);
        EXPECT_EQ(s.channel_map.at(genel).category_id, c.category);
    }

    // Three empty lists: two empty arrays; the channels keep their places.
    server.requests().clear();
    // The scripted answers are gone, so the test server itself takes this write. Lengths of zero
    // and zero count as equal.
    ASSERT_EQ(write_layout(texts({}), texts({}), texts({})).type, 6);
    EXPECT_EQ(server.requests().matching("PUT", path("/layout"))[0].body(),
              R"({"category_ids":[],"channels":[]})");
    // The local list is replaced, not merged: "k9" from the last case is gone.
    EXPECT_TRUE(state().server_categories.empty());
    EXPECT_EQ(state().channel_map.at(genel).position, 0);
}

// Channels and their categories are matched by index, so lists of different length have no clear
// meaning and are refused before anything is sent.
TEST_F(LayoutTest, UnevenLayoutListsSendNothing) {
    login_with_quiet_server();
    const AppState before = state();
    // Covers a category list that is too short and one that is too long. The second also shows
    // that an empty channel list does not skip the comparison.
    const struct {
        std::string name;
        boost::json::array channels;
        boost::json::array categories;
    } cases[] = {
        {"three and two", texts({"1", "2", "3"}), texts({"", ""})},
        {"none and one", texts({}), texts({nullptr})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = error_of(write_layout(texts({"9"}), c.channels, c.categories));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), "yerlesim cozulemedi: yerlesim listeleri esit uzunlukta olmali");
    }
    EXPECT_EQ(server.requests().size(), 0u);
    // The refusal leaves the local channels as they were.
    EXPECT_EQ(state().channel_map, before.channel_map);
    // The category list is compared with nothing.
    EXPECT_EQ(write_layout(texts({}), texts({genel}), texts({""})).type, 6);
}

// A refused write: the server's layout is fetched once and shown, and the answer is the refusal.
TEST_F(LayoutTest, ARefusedLayoutWriteReloadsTheLayoutAndReportsTheRefusal) {
    login_with_quiet_server();
    // Added on the server only. The core has not heard of it, so seeing it later proves that the
    // layout was fetched.
    const std::string oyun = server.model().add_category(sid, "Oyun");
    // Position 4 and category "yerel" exist only in the core; the server has neither, so the
    // reload must overwrite both.
    hold(genel, "genel", 4, "yerel");
    // Ali owns the server and could write its layout, so the refusal has to be scripted. It is
    // used up after one PUT.
    server.faults().script({.method = "PUT", .path = path("/layout")},
                           Fault::error(403, "forbidden", "bu islem icin yonetici olmalisin"), 1);

    const auto error = error_of(write_layout(texts({}), texts({genel}), texts({""})));

    // A refusal by the server has code 5 and carries the server's own code and text; the checks
    // made in the core answer with code 1.
    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.servercode(), "forbidden");
    EXPECT_EQ(error.message(), "bu islem icin yonetici olmalisin");
    EXPECT_EQ(layout_fetches(), 1u);
    const AppState s = state();
    // This tells a reload from a local apply: the refused write named no categories, so applying
    // it would leave the list empty. Position 0 and no category would look the same either way.
    EXPECT_EQ(s.server_categories, (std::vector<CategoryEntry>{{oyun, "Oyun"}}));
    EXPECT_EQ(s.channel_map.at(genel).position, 0);
    EXPECT_EQ(s.channel_map.at(genel).category_id, std::nullopt);
}

// A refused category change is not followed by a reload; a failed reload after an accepted
// change fails the command although the server made the change.
TEST_F(LayoutTest, CategoryFailuresAndReloadFailures) {
    login_with_quiet_server();
    const std::string veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = "parola456", .handle = "veli", .username = "Veli"});
    const std::string other = server.model().create_server(veli, "Veli'nin");
    // As a plain member Ali can select this server but may not change its categories.
    server.model().add_member(other, ali, "member");
    // The category exists, so the refusals below are about Ali's rights and not about an unknown
    // id.
    const std::string theirs = server.model().add_category(other, "Onlarin");
    edit([&](AppState& s) { s.selected_server_id = other; });
    const std::string mine = sid;
    // Moves path() and layout_fetches() to the other server along with the selection, so the zero
    // below is counted where a reload would go.
    sid = other;
    const struct {
        std::string command;
        boost::json::object args;
    } refused[] = {
        {"kategori_ac", {{"ad", "Yeni"}}},
        {"kategori_adi", {{"kategoriId", theirs}, {"ad", "Yeni"}}},
        {"kategori_sil", {{"kategoriId", theirs}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.command);
        const auto error = error_of(envelope_of(c.command, c.args));
        EXPECT_EQ(error.code(), 5);
        EXPECT_EQ(error.servercode(), "forbidden");
        EXPECT_EQ(error.message(), "bu islem icin yonetici olmalisin");
    }
    EXPECT_EQ(layout_fetches(), 0u);

    sid = mine;
    edit([&](AppState& s) { s.selected_server_id = mine; });
    // Ali owns this server, so the rights are in order and the unknown id is what the server
    // refuses.
    const auto unknown = error_of(envelope_of("kategori_sil", {{"kategoriId", "404"}}));
    EXPECT_EQ(unknown.servercode(), "not_found");
    EXPECT_EQ(unknown.message(), "kategori bulunamadi");
    EXPECT_EQ(layout_fetches(), 0u);

    // Only the fetch is made to fail; the POST before it is accepted.
    server.faults().script({.method = "GET", .path = path("/layout")},
                           Fault::error(500, "internal", "ic hata"), 1);
    const auto reload = error_of(envelope_of("kategori_ac", {{"ad", "Oyun"}}));
    EXPECT_EQ(reload.servercode(), "internal");
    EXPECT_EQ(reload.message(), "ic hata");
    // The server has the category while the core's list stays empty: the core adds nothing by
    // itself and waits for the reload to show it.
    EXPECT_EQ(server.model().layout_of(ali, sid)->categories.size(), 1u);
    EXPECT_TRUE(state().server_categories.empty());
}

// Each case expects two attempts with one renewal between them: the first is turned away for its
// expired token, the second carries the new one.
TEST_F(LayoutTest, AnExpiredTokenIsRenewedOnceForEachRequest) {
    login_with_quiet_server();
    const std::string category = server.model().add_category(sid, "Oyun");
    const struct {
        std::string command;
        boost::json::object args;
        std::string method;
        std::string path;
    } cases[] = {
        {"kategori_ac", {{"ad", "Yeni"}}, "POST", path("/categories")},
        {"kategori_adi",
         {{"kategoriId", category}, {"ad", "Ad"}},
         "PATCH",
         path("/categories/" + category)},
        {"yerlesim_yaz",
         {{"kategoriIds", texts({category})},
          {"kanalIds", texts({genel})},
          {"kanalKategorileri", texts({category})}},
         "PUT",
         path("/layout")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Needed before every case, since the renewal in the case before left a valid token.
        server.model().expire_access_tokens(ali);
        server.requests().clear();

        const auto reply = envelope_of(c.command, c.args);

        EXPECT_EQ(reply.type, 6) << message_of(reply);
        EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
        const auto attempts = server.requests().matching(c.method, c.path);
        ASSERT_EQ(attempts.size(), 2u);
        // The repeat must carry the token that the renewal put into the state.
        EXPECT_EQ(attempts[1].bearer_token(), state().access_token);
        // The body has to survive the first attempt, so that the repeat does not send an empty or
        // changed one.
        EXPECT_EQ(attempts[1].body(), attempts[0].body());
    }
    EXPECT_EQ(state().channel_map.at(genel).category_id, std::optional<std::string>(category));

    // The reload's own fetch renews too.
    server.requests().clear();
    const auto before = state().access_token;
    // The token is still good, so the DELETE passes at once and only the fetch after it meets the
    // 401.
    server.faults().script({.method = "GET", .path = path("/layout")}, Fault::unauthorized(), 1);
    ASSERT_EQ(envelope_of("kategori_sil", {{"kategoriId", category}}).type, 6);
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    // The fetch that was turned away and its repeat.
    EXPECT_EQ(layout_fetches(), 2u);
    EXPECT_NE(state().access_token, before);
    for (const auto& left : state().server_categories) EXPECT_NE(left.id, category);
    // The first case made "Yeni" on the server, and the layout write then dropped it from the
    // local list by not naming it. The reload brings it back as the only category left.
    EXPECT_EQ(state().server_categories.size(), 1u);
}

// The renewal is tried once: after a second 401 the command gives up. It then counts as a failed
// write, so the layout is fetched as for a refusal.
TEST_F(LayoutTest, ASecondUnauthorizedIsFinalAndTheWriteIsReloaded) {
    login_with_quiet_server();
    // Two uses, one for each attempt; with one the repeat would succeed.
    server.faults().script({.method = "PUT", .path = path("/layout")}, Fault::unauthorized(), 2);

    const auto error = error_of(write_layout(texts({}), texts({genel}), texts({""})));

    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.servercode(), "unauthorized");
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    EXPECT_EQ(server.requests().count("PUT", path("/layout")), 2u);
    EXPECT_EQ(layout_fetches(), 1u);
}

// The reload follows the selection of the moment; the written layout keeps the server it was
// written for.
TEST_F(LayoutTest, ASelectionChangeWhileTheRequestWaits) {
    login_with_quiet_server();
    // sid keeps naming this server throughout the test, so path() and layout_fetches() refer to it
    // even while the other one is selected.
    const std::string first = sid;
    const std::string second = server.model().create_server(ali, "Ikinci");
    const std::string second_category = server.model().add_category(second, "Orada");

    const auto held =
        server.faults().script({.method = "POST", .path = path("/categories")}, Fault::hold(), 1);
    auto created = start_call("kategori_ac", {{"ad", "Burada"}});
    // The selection may change only once the POST is at the server. Changed earlier, the command
    // could still pick the second server for the create itself.
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    edit([&](AppState& s) { s.selected_server_id = second; });
    server.faults().release(held);
    ASSERT_EQ(created.wait_for(20s), std::future_status::ready);
    // The category was made in the first server, yet the reload asks for the server selected when
    // the answer came.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/servers/" + second + "/layout"), 1u);
    EXPECT_EQ(layout_fetches(), 0u);
    EXPECT_EQ(state().server_categories, (std::vector<CategoryEntry>{{second_category, "Orada"}}));

    edit([&](AppState& s) { s.selected_server_id = first; });
    const auto put_held =
        server.faults().script({.method = "PUT", .path = path("/layout")}, Fault::hold(), 1);
    // Starts away from 0, so that the position checked at the end shows the write was applied.
    hold(genel, "genel", 3);
    auto written = start_call("yerlesim_yaz", {{"kategoriIds", texts({})},
                                               {"kanalIds", texts({genel})},
                                               {"kanalKategorileri", texts({""})}});
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    edit([&](AppState& s) { s.selected_server_id = second; });
    server.faults().release(put_held);
    ASSERT_EQ(written.wait_for(20s), std::future_status::ready);
    const AppState s = state();
    // The channel records are keyed by id, so the write reaches "genel" although its server is no
    // longer selected.
    EXPECT_EQ(s.channel_map.at(genel).position, 0);
    // The category list belongs to the selected server. Applying the write's empty list here would
    // wipe the second server's categories.
    EXPECT_EQ(s.server_categories, (std::vector<CategoryEntry>{{second_category, "Orada"}}));
}

}  // namespace
}  // namespace pelmaris::commands
