// The update server's reply: the minisign key and signature readers and the signed manifest
// reader. The input is the reply body; a body of "key:" and a text reads that text as a key
// setting and as a key line instead. Replies are checked against a fixed test key, so a corpus
// made with its secret half reaches the manifest reader.

#include "host/updater/minisign.h"
#include "host/updater/updater.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_key.h"

using namespace pelmaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const updater::MinisignKey key = fuzz::fuzz_minisign_key();
    const auto text = fuzz::as_text(data, size);
    if (text.starts_with("key:")) {
        (void)updater::parse_public_key_setting(text.substr(4));
        (void)updater::parse_public_key_line(text.substr(4));
        return 0;
    }
    auto release = updater::read_signed_manifest(text, key, "1.0.0", "linux-x86_64");
    if (release && *release) {
        fuzz::check((*release)->sha256.size() == 64, "an offered file has its digest");
        const auto newer = updater::compare_versions((*release)->version, "1.0.0");
        fuzz::check(newer && *newer > 0, "only a newer version is offered");
    }
    // The same bytes as a signature file over an empty manifest.
    (void)updater::verify_minisign(key, "", text);
    return 0;
}
