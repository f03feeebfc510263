/*
 * Keeps the shell's commands as plain data and finds an entry by its name. Two helpers, envelope
 * and value, build the common kinds of entry, and build_table joins them with four entries written
 * out in full. command_table builds the list on its first call and afterwards hands out views of
 * that same list, which find_command searches from front to back. No command is run here: an entry
 * says which arguments are expected, where the command runs and what shape its answer has. The
 * list does not change once built, so views and pointers into it last until static objects are
 * destroyed.
 */
#include "core/shell/command_table.h"

#include <algorithm>

namespace pelmaris::shell {

namespace {

using enum ArgType;
// Main and Task shorten the last columns of the table. Task is also the default of value, so a
// command that must run on the main thread has to say Main in its entry.
constexpr auto Main = RunOn::MainThread;
constexpr auto Task = RunOn::Task;
// BodyKind gets aliases instead of a using enum because it shares the enumerator name RawBytes
// with ReplyKind; bringing both enums into scope would make that name clash.
constexpr auto Named = BodyKind::NamedArguments;
constexpr auto Raw = BodyKind::RawBytes;

// Builds an entry that takes named arguments, runs as a task and answers with an envelope of the
// given packet type. The type is a PacketType value written as an integer: friend_add passes 7,
// which is USER_ACK, and voice_leave passes 11, which is VOICE_LEFT. Renumbering an enumerator
// therefore means changing the entries that use it.
CommandSpec envelope(std::string_view name, std::vector<ArgSpec> args, std::int32_t type) {
    // The name is stored as a view, not copied, so it must come from storage that outlives the
    // table; the string literals in build_table do. The same holds for the argument keys.
    return {name, Named, std::move(args), Task, ReplyKind::Envelope, type};
}
// Builds an entry that answers with a JSON value, which has no envelope, so its packet type is
// fixed at 0. For example, value("make_invite", {{"baseUrl", Text}}) gives a named-argument
// command that runs as a task and has one required string.
CommandSpec value(std::string_view name, std::vector<ArgSpec> args, RunOn run = Task) {
    return {name, Named, std::move(args), run, ReplyKind::Value, 0};
}

// Both helpers fix the body kind to named arguments, so the entries with a raw body are spelled
// out and leave their argument list empty. subscribe_state is spelled out too, because it combines
// named arguments with a raw-bytes reply, which neither helper produces.
std::vector<CommandSpec> build_table() {
    // The vector copies its entries out of this initializer list, argument vectors included. That
    // cost is paid once, since command_table keeps the result. A name must appear once:
    // find_command stops at the first match, so a second entry with the same name would never be
    // found.
    return {
        value("gelistirme_kopar", {{"taze", Bool}}),
        value("engellenenler", {}),
        envelope("sunucu_sil", {{"onayAdi", Text}}, 6),
        envelope("kategori_adi", {{"kategoriId", Text}, {"ad", Text}}, 6),
        envelope("kategori_sil", {{"kategoriId", Text}}, 6),
        envelope("yerlesim_yaz",
                 {{"kategoriIds", TextList},
                  {"kanalIds", TextList},
                  {"kanalKategorileri", CategoryList}},
                 6),
        value("discord_durum", {}),
        value("discord_baglan", {}),
        value("discord_sonuc", {{"durum", Text}}),
        value("discord_kanallari", {{"durum", Text}, {"sunucuId", Text}}),
        value("dogrulama_kodu_gonder", {{"baseUrl", Text}, {"email", Text}, {"password", Text}}),
        value("discord_profil",
              {{"durum", Text}, {"avatar", Bool}, {"banner", Bool}, {"ad", Bool}}),
        value("discord_sunucu",
              {{"durum", Text}, {"sunucuId", Text}, {"duyuruKanali", OptionalText}}),
        value("hesabi_sil", {{"parola", Text}}),
        value("acilis_girisi", {{"baseUrl", Text}}),
        envelope("quic_self_test", {{"payloadLen", U32}}, 16),
        envelope("gateway_connect",
                 {{"baseUrl", Text},
                  {"mode", Text},
                  {"handle", OptionalText},
                  {"username", OptionalText},
                  {"email", OptionalText},
                  {"password", OptionalText},
                  {"code", OptionalText}},
                 17),
        envelope("send_message", {{"content", Text}}, 4),
        envelope("select_channel", {{"channelId", Text}}, 6),
        envelope("friend_remove", {{"userId", Text}}, 7),
        envelope("dm_open", {{"userId", Text}}, 6),
        envelope("sunucu_adi_yaz", {{"name", Text}}, 6),
        {"sunucu_simgesi_yukle", Raw, {}, Task, ReplyKind::Envelope, 6},
        envelope("sunucu_simgesi_kaldir", {}, 6),
        envelope("uye_zaman_asimi", {{"userId", Text}, {"seconds", U32}, {"reason", OptionalText}},
                 6),
        envelope("uye_zaman_asimi_kaldir", {{"userId", Text}}, 6),
        value("sunucu_yasaklari", {}),
        value("sunucu_sikayetleri", {}),
        value("denetim_kaydi", {}),
        value("yasak_kaldir", {{"userId", Text}}),
        value("sikayet_kapat", {{"reportId", Text}, {"actioned", Bool}, {"resolution", Text}}),
        envelope("uye_rutbe", {{"userId", Text}, {"rank", Text}}, 6),
        envelope("sahiplik_devret", {{"userId", Text}}, 6),
        envelope("rol_ac", {{"name", Text}, {"color", U32}}, 6),
        envelope("rol_duzenle", {{"roleId", Text}, {"name", OptionalText}, {"color", OptionalU32}},
                 6),
        envelope("rol_tasi", {{"roleId", Text}, {"up", Bool}}, 6),
        envelope("rol_sil", {{"roleId", Text}}, 6),
        envelope("uye_rol", {{"userId", Text}, {"roleId", Text}, {"give", Bool}}, 6),
        envelope("kategori_ac", {{"ad", Text}}, 6),
        envelope("kanal_adi", {{"kanalId", Text}, {"ad", Text}}, 6),
        envelope("kanal_sil", {{"kanalId", Text}}, 6),
        envelope("okundu_isaretle", {{"hedef", Text}}, 6),
        envelope("sessiz_ayarla", {{"hedef", Text}, {"sessiz", Bool}}, 6),
        envelope("engelle", {{"kullaniciId", Text}, {"engel", Bool}}, 6),
        envelope("select_server", {{"serverId", Text}}, 6),
        envelope("logout", {}, 7),
        envelope("create_server", {{"baseUrl", Text}, {"name", Text}}, 6),
        envelope("join_invite", {{"baseUrl", Text}, {"code", Text}}, 6),
        value("make_invite", {{"baseUrl", Text}}),
        envelope("add_channel",
                 {{"baseUrl", Text}, {"name", Text}, {"kind", Text}, {"categoryId", OptionalText}},
                 6),
        envelope("friend_add", {{"baseUrl", Text}, {"username", Text}}, 7),
        envelope("voice_leave", {}, 11),
        envelope("voice_set_mute", {{"selfMute", Bool}, {"selfDeaf", Bool}}, 12),
        envelope("voice_set_media", {{"selfVideo", Bool}, {"selfStream", Bool}}, 12),
        envelope("voice_signal_send", {{"peerUserId", Text}, {"kind", Text}, {"data", Text}}, 18),
        value("voice_ice_servers", {{"baseUrl", Text}}),
        envelope("profil_ac", {{"userId", Text}}, 7),
        envelope("profil_kapat", {}, 7),
        envelope("profil_bio_yaz", {{"bio", Text}}, 7),
        envelope("profil_ad_yaz", {{"ad", Text}}, 7),
        {"profil_gorsel_yukle", Raw, {}, Task, ReplyKind::Envelope, 7},
        envelope("profil_gorsel_kaldir", {{"tur", Text}}, 7),
        envelope("mesaj_sil", {{"channelId", Text}, {"messageId", Text}, {"reason", OptionalText}},
                 6),
        envelope("uye_at", {{"userId", Text}, {"reason", OptionalText}}, 6),
        envelope("uye_yasakla", {{"userId", Text}, {"reason", OptionalText}}, 6),
        envelope(
            "mesaj_bildir",
            {{"channelId", Text}, {"messageId", Text}, {"category", Text}, {"note", OptionalText}},
            6),
        envelope("profil_bildir", {{"userId", Text}, {"category", Text}, {"note", OptionalText}},
                 7),
        envelope("bildirimleri_okundu", {}, 7),
        envelope("select_home", {}, 6),
        envelope("friend_accept", {{"userId", Text}}, 7),
        value("discord_sayfasi_ac", {{"url", Text}}, Main),
        value("tepsi_metinleri", {{"ac", Text}, {"cik", Text}}, Main),
        {"handle_core_packet", Raw, {}, Main, ReplyKind::RawBytes, 0},
        {"subscribe_state", Named, {{"channel", Channel}}, Main, ReplyKind::RawBytes, 0},
        value("bildirim_tercihi", {{"acik", Bool}, {"icerik", Bool}, {"gizliMetin", Text}}, Main),
        value("magaza_paketi", {}, Main),
        value("mikrofon_ayarlarini_ac", {}, Main),
    };
}

}  // namespace

std::span<const CommandSpec> command_table() {
    // A function-local static is initialised on first use, and the language makes concurrent first
    // calls wait for that one initialisation. Later calls just read a const vector, so they need
    // no lock.
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    const auto table = command_table();
    // A linear scan that compares whole names, so "Logout" does not find logout, and a prefix or
    // an empty name finds nothing.
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const CommandSpec& spec) { return spec.name == name; });
    // The span is a local, but it merely views the static vector, so the address taken here stays
    // valid after the return. Callers do not own the entry and must not delete it.
    return found == table.end() ? nullptr : &*found;
}

}  // namespace pelmaris::shell
