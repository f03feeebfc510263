// The image scheme's path rule on URLs the page asks for: the path never carries a query, a
// fragment or a leading slash, and only a plain hash (no separator, no dot) is ever served.
#include "core/server/image_scheme.h"
#include "core/server/records_rules.h"
#include "tests/fuzz/fuzz_check.h"

using namespace pelmaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto uri = fuzz::as_text(data, size);
    const std::string path = server::image_request_path(uri);
    fuzz::check(path.size() <= uri.size(), "the path is part of the URL");
    fuzz::check(path.find_first_of("?#") == std::string::npos, "no query or fragment");
    fuzz::check(!path.starts_with('/'), "no leading slash");
    if (server::is_image_hash(path)) {
        fuzz::check(path.size() == 64 && path.find_first_of("/.\\") == std::string::npos,
                    "a served hash names one file");
        fuzz::check(server::image_request_path(server::image_url(path)) == path,
                    "a hash's own URL leads back to it");
    }
    return 0;
}
