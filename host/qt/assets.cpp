/*
 * Scans the embedded table for a URL path and unpacks the match with brotli on each call. Nothing
 * is kept between calls, so the caller owns the bytes it gets.
 */
#include "host/qt/assets.h"

#include <brotli/decode.h>

namespace pelmaris::qt {

namespace {

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::string output;
    std::size_t available_in = asset.compressed_size;
    const uint8_t* next_in = asset.compressed;
    // This start value lets the loop run once. A full buffer repeats it, while input that ends too
    // early gives NEEDS_MORE_INPUT, which ends the loop and fails below.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[64 * 1024];
        std::size_t available_out = sizeof(buffer);
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // available_out is now the unused room: 65536 minus 1000 left over appends 64536 bytes.
        output.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return output;
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& asset : embedded_assets()) {
        if (path != asset.path) continue;
        auto bytes = decompress(asset);
        if (!bytes) return std::nullopt;
        return Asset{asset.mime_type, std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace pelmaris::qt
