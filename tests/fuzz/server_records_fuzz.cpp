// Every record reader of the chat server's replies and events, on the same JSON value: whatever
// the server sends, a reader answers a record or nothing. The text rules (ids, times, initials)
// read the raw input as well.
#include "core/base/json.h"
#include "core/server/records_messages.h"
#include "core/server/records_moderation.h"
#include "core/server/records_rules.h"
#include "core/server/records_servers.h"
#include "core/server/records_users.h"
#include "tests/fuzz/fuzz_check.h"

using namespace pelmaris;
namespace json = boost::json;

namespace {

// Results are discarded, so a reader fails here only by crashing, letting an exception escape or
// tripping a sanitizer. A value of the wrong kind is ordinary input for each call.
void read_value(const json::value& value) {
    using namespace server;
    (void)read_history_message(value);
    (void)read_read_state(value);
    (void)read_read_state_list(value);
    (void)read_ban_entry(value);
    (void)read_audit_entry(value);
    (void)read_notification(value);
    (void)read_role(value);
    (void)read_roles_sorted(value);
    (void)read_member(value);
    (void)read_channel(value);
    (void)read_named_entry(value);
    (void)read_layout_category(value);
    (void)read_layout_channel(value);
    (void)read_user(value);
    (void)read_user_list(value);
    (void)read_profile(value);
    (void)read_relationship(value);
    (void)read_dm_channel(value);
    (void)json_id_string(value);
    (void)json_unsigned_id_string(value);
    (void)read_id_list(&value);
    (void)read_unsigned_id_list(value);
    (void)read_image_url_strict(value, "icon");
    (void)read_image_url_lenient(value, "icon");
    (void)read_image_hash_strict(value, "avatar");
    (void)read_image_hash_lenient(value, "avatar");
    // These readers take the array itself, so values of other kinds reach them only as elements,
    // through the one-element list the entry point builds.
    if (const auto* elements = value.if_array()) {
        (void)read_unread_notices(*elements);
        (void)read_member_list(*elements);
        (void)read_channel_list(*elements);
        (void)read_named_entry_list(*elements);
        (void)read_relationship_list(*elements);
        (void)read_dm_channel_list(*elements);
    }
}

void read_text(std::string_view text) {
    using namespace server;
    (void)message_id_number(text);
    (void)message_id_less(text, "12345");
    (void)initial_of(text);
    (void)parse_rfc3339_ms(text);
    (void)role_tier(text);
    (void)can_offer_rank(1, text, "moderator");
    // The check runs one way: accepted text must have 64 characters, but text of that length may
    // still be refused.
    if (is_image_hash(text)) fuzz::check(text.size() == 64, "a hash has 64 characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    // This comes before parsing so that input that is not JSON still exercises the text rules.
    read_text(text);
    if (auto value = base::parse_json(text)) {
        read_value(*value);
        // A record inside the usual reply shapes: a list, and an event's data.
        json::value listed = json::array{*value};
        // For {"id":"7"} the readers get the object, then [{"id":"7"}], then "7" from the loop
        // below.
        read_value(listed);
        if (const auto* fields = value->if_object()) {
            // Only one level is opened here; deeper objects are reached just as far as the readers
            // themselves descend.
            for (const auto& [key, member] : *fields) {
                read_value(member);
                if (const auto* inner = member.if_string()) read_text(*inner);
            }
        }
    }
    // Unparsable input also ends in 0, which lets libFuzzer keep it in the corpus.
    return 0;
}
