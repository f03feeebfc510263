// GET /api/v1/images/{hash}: the raw bytes of an image, addressed by their SHA-256 digest.
// Images are content-addressed, so one store serves every test server of the process.
#include <map>
#include <mutex>

#include "tests/testserver/crypto.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {

namespace {

std::mutex images_mutex;
std::map<std::string, std::string> images;  // by hash

// The type a real image store would record at upload: known signatures, else none.
std::string sniffed_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return "application/octet-stream";
}

}  // namespace

std::string store_image(std::string bytes) {
    std::string hash = sha256_hex(bytes);
    std::lock_guard lock(images_mutex);
    images[hash] = std::move(bytes);
    return hash;
}

void add_image_routes(Router& router) {
    router.add("GET", "/api/v1/images/{hash}", Access::bearer, [](RouteContext& context) {
        std::string bytes;
        {
            std::lock_guard lock(images_mutex);
            const auto found = images.find(context.param("hash"));
            if (found == images.end()) return error_response(404, "not_found", "gorsel bulunamadi");
            bytes = found->second;
        }
        HttpResponse response;
        response.status = 200;
        response.content_type = sniffed_type(bytes);
        response.body = std::move(bytes);
        return response;
    });
}

}  // namespace pelmaris::testserver
