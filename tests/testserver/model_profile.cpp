// The model's own-profile changes: display name, bio and the two images.
#include "core/base/unicode.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

// Both fields are checked before either is written, so a bio that is too long also leaves a valid
// new name unapplied. An absent optional leaves its field as it is.
ModelResult<Account> Model::update_profile(const std::string& user_id,
                                           const std::optional<std::string>& display_name,
                                           const std::optional<std::string>& bio) {
    std::lock_guard lock(mutex_);
    const auto record = accounts_.find(user_id);
    if (record == accounts_.end()) {
        return base::err(ApiError{404, "not_found", "kullanici bulunamadi"});
    }
    std::optional<std::string> name;
    if (display_name) {
        name = base::trim_white_space(*display_name);
        // The length is taken after trimming, so a name of one letter with spaces around it counts
        // as 1 and is refused.
        const auto length = base::scalar_length(*name);
        if (length < 2 || length > 32) {
            return base::err(ApiError{400, "invalid_request", "gorunen ad 2-32 karakter olmali"});
        }
    }
    // The bio is measured and stored untrimmed, and it has no lower limit, so an empty one clears
    // it.
    if (bio && base::scalar_length(*bio) > 190) {
        return base::err(ApiError{400, "invalid_request", "bio en fazla 190 karakter olabilir"});
    }
    Account& account = record->second.account;
    if (name) account.username = *name;
    if (bio) account.bio = *bio;
    return account;
}

void Model::set_profile_image(const std::string& user_id, const std::string& kind,
                              const std::string& hash) {
    std::lock_guard lock(mutex_);
    // The first image creates the user's entry, with the other hash left at its default. A kind
    // other than "avatar" sets the banner.
    ProfileImages& images = profile_images_[user_id];
    (kind == "avatar" ? images.avatar_hash : images.banner_hash) = hash;
}

Model::ProfileImages Model::profile_images(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = profile_images_.find(user_id);
    return found == profile_images_.end() ? ProfileImages{} : found->second;
}

}  // namespace pelmaris::testserver
