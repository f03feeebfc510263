#include "host/qt/memory_tuning.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmaris::qt {

namespace {

constexpr std::string_view kTunablesVariable = "GLIBC_TUNABLES";
constexpr std::string_view kEngineFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr std::string_view kScriptFlags = "--js-flags";

struct Tunable {
    std::string_view name;
    std::string value;
};

std::array<Tunable, 2> engine_tunables() {
    return {
        // A fixed threshold also keeps the C library from raising it as large blocks are freed.
        Tunable{"glibc.malloc.mmap_threshold", std::to_string(kLargeBlockBytes)},
        // The renderer runs some forty threads in a call; with a heap of their own each, what
        // they free stays scattered among live blocks in heaps that are never returned. Two
        // shared heaps reuse it instead.
        Tunable{"glibc.malloc.arena_max", std::to_string(kEngineHeaps)},
    };
}

bool names(std::string_view settings, std::string_view name) {
    std::size_t start = 0;
    while (start <= settings.size()) {
        const auto end = std::min(settings.find(':', start), settings.size());
        const auto item = settings.substr(start, end - start);
        if (item.substr(0, item.find('=')) == name) return true;
        start = end + 1;
    }
    return false;
}

bool has_script_flags(std::string_view flags) {
    std::size_t start = 0;
    while (start < flags.size()) {
        const auto end = std::min(flags.find(' ', start), flags.size());
        const auto flag = flags.substr(start, end - start);
        if (flag == kScriptFlags || flag.starts_with(std::string(kScriptFlags) + "=")) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void keep_large_blocks_out_of_heaps() {
#if defined(__GLIBC__)
    // Setting the threshold also turns off its growth.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
#endif
}

std::string web_engine_allocator_tunables(std::optional<std::string_view> current) {
    std::string settings(current.value_or(std::string_view{}));
    for (const auto& tunable : engine_tunables()) {
        if (names(settings, tunable.name)) continue;
        if (!settings.empty()) settings += ':';
        settings.append(tunable.name).append("=").append(tunable.value);
    }
    return settings;
}

void tune_web_engine_allocator() {
#if defined(__GLIBC__)
    const char* current = std::getenv(kTunablesVariable.data());
    const auto settings = web_engine_allocator_tunables(
        current ? std::optional<std::string_view>(current) : std::nullopt);
    setenv(kTunablesVariable.data(), settings.c_str(), 1);
#endif
}

std::string web_engine_flags_with_collection(std::optional<std::string_view> current) {
    std::string flags(current.value_or(std::string_view{}));
    if (has_script_flags(flags)) return flags;
    if (!flags.empty()) flags += ' ';
    flags.append(kScriptFlags).append("=--expose-gc");
    return flags;
}

void let_page_ask_for_collection() {
    const char* current = std::getenv(kEngineFlagsVariable.data());
    const auto flags = web_engine_flags_with_collection(
        current ? std::optional<std::string_view>(current) : std::nullopt);
    setenv(kEngineFlagsVariable.data(), flags.c_str(), 1);
}

}  // namespace pelmaris::qt
