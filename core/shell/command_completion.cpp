#include "core/shell/command_completion.h"

#include <string>
#include <variant>

#include "core/base/log.h"

namespace pelmaris::shell {

CoreError core_error_from_rest(const server::RestError& error, const CommandReply& reply) {
    const std::uint32_t source_type = source_type_of(reply.reply_type);
    if (const auto* server = std::get_if<server::Sunucu>(&error)) {
        return CoreError::server_error(server->kod, server->mesaj, source_type);
    }
    if (const auto* local = std::get_if<server::Yerel>(&error)) {
        return CoreError::decode_failed(std::string(reply.label), local->text, source_type);
    }
    return CoreError::unreachable(source_type);
}

Bytes rest_error_reply(const server::RestError& error, const CommandReply& reply) {
    base::log_linef("[core] {}", server::rest_error_detail(error));
    return encode_error_packet(core_error_from_rest(error, reply));
}

Bytes finish_command(const CommandResult& result, const CommandReply& reply,
                     const PushSnapshot& push_snapshot) {
    if (!result.ok()) return rest_error_reply(result.error(), reply);
    if (push_snapshot) push_snapshot();
    return make_core_packet(reply.reply_type);
}

}  // namespace pelmaris::shell
