#pragma once
// The common ending of commands that answer with a bare acknowledgement: push a fresh snapshot on
// success, and turn the outcome into the command's reply bytes (an empty packet of its reply type,
// or an error packet naming the failure).

#include <functional>
#include <string_view>

#include "core/base/result.h"
#include "core/server/rest_error.h"
#include "core/shell/core_packet.h"

namespace pelmaris::shell {

// A command's operation label (the phrase that names it in its error texts) and reply type.
struct CommandReply {
    std::string_view label;
    PacketType reply_type;
};

// The label and reply type of every command that ends with finish_command, by command name.
namespace command_reply {
inline constexpr CommandReply sunucu_sil{"sunucu silme", PacketType::SERVER_ACK};
inline constexpr CommandReply kategori_adi{"kategori adi", PacketType::SERVER_ACK};
inline constexpr CommandReply kategori_sil{"kategori silme", PacketType::SERVER_ACK};
inline constexpr CommandReply yerlesim_yaz{"yerlesim", PacketType::SERVER_ACK};
// select_channel answers differently when it joins a voice channel.
inline constexpr CommandReply select_channel_voice{"ses kanalina katilma",
                                                   PacketType::VOICE_JOINED};
inline constexpr CommandReply select_channel{"kanal secimi", PacketType::SERVER_ACK};
inline constexpr CommandReply friend_remove{"arkadas silme", PacketType::USER_ACK};
inline constexpr CommandReply dm_open{"DM acma", PacketType::SERVER_ACK};
inline constexpr CommandReply sunucu_adi_yaz{"sunucu adi", PacketType::SERVER_ACK};
inline constexpr CommandReply sunucu_simgesi_yukle{"simge yukleme", PacketType::SERVER_ACK};
inline constexpr CommandReply sunucu_simgesi_kaldir{"simge kaldirma", PacketType::SERVER_ACK};
inline constexpr CommandReply uye_zaman_asimi{"zaman asimi", PacketType::SERVER_ACK};
inline constexpr CommandReply uye_zaman_asimi_kaldir{"zaman asimi kaldirma",
                                                     PacketType::SERVER_ACK};
inline constexpr CommandReply kategori_ac{"kategori acma", PacketType::SERVER_ACK};
inline constexpr CommandReply kanal_adi{"kanal adi", PacketType::SERVER_ACK};
inline constexpr CommandReply kanal_sil{"kanal silme", PacketType::SERVER_ACK};
inline constexpr CommandReply okundu_isaretle{"okundu", PacketType::SERVER_ACK};
inline constexpr CommandReply sessiz_ayarla{"sessize alma", PacketType::SERVER_ACK};
inline constexpr CommandReply engelle{"engelleme", PacketType::SERVER_ACK};
inline constexpr CommandReply join_invite{"davetle katilma", PacketType::SERVER_ACK};
inline constexpr CommandReply add_channel{"kanal acma", PacketType::SERVER_ACK};
inline constexpr CommandReply friend_add{"arkadaslik istegi", PacketType::USER_ACK};
inline constexpr CommandReply voice_leave{"ses kanalindan ayrilma", PacketType::VOICE_LEFT};
inline constexpr CommandReply voice_set_mute{"ses durumu bildirme", PacketType::VOICE_STATE_SET};
inline constexpr CommandReply voice_set_media{"goruntu durumu bildirme",
                                              PacketType::VOICE_STATE_SET};
inline constexpr CommandReply profil_ac{"profil", PacketType::USER_ACK};
inline constexpr CommandReply profil_kapat{"profil", PacketType::USER_ACK};
inline constexpr CommandReply profil_bio_yaz{"bio", PacketType::USER_ACK};
inline constexpr CommandReply profil_ad_yaz{"gorunen ad", PacketType::USER_ACK};
inline constexpr CommandReply profil_gorsel_yukle{"gorsel yukleme", PacketType::USER_ACK};
inline constexpr CommandReply profil_gorsel_kaldir{"gorsel kaldirma", PacketType::USER_ACK};
inline constexpr CommandReply mesaj_sil{"mesaj silme", PacketType::SERVER_ACK};
inline constexpr CommandReply uye_at{"atma", PacketType::SERVER_ACK};
inline constexpr CommandReply uye_yasakla{"yasaklama", PacketType::SERVER_ACK};
inline constexpr CommandReply mesaj_bildir{"mesaj bildirme", PacketType::SERVER_ACK};
inline constexpr CommandReply profil_bildir{"profil bildirme", PacketType::USER_ACK};
inline constexpr CommandReply bildirimleri_okundu{"bildirim okundu", PacketType::USER_ACK};
inline constexpr CommandReply select_home{"ana sayfa", PacketType::SERVER_ACK};
inline constexpr CommandReply friend_accept{"arkadaslik kabulu", PacketType::USER_ACK};
inline constexpr CommandReply uye_rutbe{"kademe", PacketType::SERVER_ACK};
inline constexpr CommandReply sahiplik_devret{"sahiplik devri", PacketType::SERVER_ACK};
inline constexpr CommandReply rol_ac{"rol acma", PacketType::SERVER_ACK};
inline constexpr CommandReply rol_duzenle{"rol duzenleme", PacketType::SERVER_ACK};
inline constexpr CommandReply rol_tasi{"rol tasima", PacketType::SERVER_ACK};
inline constexpr CommandReply rol_sil{"rol silme", PacketType::SERVER_ACK};
inline constexpr CommandReply uye_rol{"uye rolu", PacketType::SERVER_ACK};
inline constexpr CommandReply select_server{"sunucu secimi", PacketType::SERVER_ACK};
inline constexpr CommandReply create_server{"sunucu kurma", PacketType::SERVER_ACK};
}  // namespace command_reply

// The outcome of a command's work.
using CommandResult = base::Result<void, server::RestError>;

// Pushes one snapshot to the interface (push_state_mirror); its outcome does not matter here.
using PushSnapshot = std::function<void()>;

// The interface's error for a failed command: Sunucu -> SERVER_ERROR with the server's kod and
// mesaj; Yerel -> DECODE_FAILED with the label and the text; Ulasilamadi -> UNREACHABLE (its
// detail is for the log only). The source type is the command's reply type.
CoreError core_error_from_rest(const server::RestError& error, const CommandReply& reply);

// Logs the error's detail as a "[core] " line and answers with its error packet. For commands that
// build their own success reply (gateway_connect) as well as for finish_command.
Bytes rest_error_reply(const server::RestError& error, const CommandReply& reply);

// Success: pushes one snapshot, then answers an empty packet of the reply type. Failure: logs,
// pushes nothing and answers the error packet. Never fails; run it after every lock is released.
Bytes finish_command(const CommandResult& result, const CommandReply& reply,
                     const PushSnapshot& push_snapshot);

}  // namespace pelmaris::shell
