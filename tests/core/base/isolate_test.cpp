// A user's value beside the program's own words in plain text: direction controls in it stay
// inside an isolate of its own.

#include "core/base/isolate.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmaris::base {
namespace {

// Unicode direction controls. FSI and RLI open an isolate, which PDI closes; RLE and RLO open an
// embedding or override, which PDF closes.
constexpr const char* kFsi = "\u2068";
constexpr const char* kPdi = "\u2069";
constexpr const char* kPdf = "\u202C";
constexpr const char* kRlo = "\u202E";
constexpr const char* kRle = "\u202B";
constexpr const char* kRli = "\u2067";

// Joins the pieces so that the invisible controls stay readable by name in the cases below.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
}

TEST(Isolated, DirectionControlsAreWrappedAndWhatTheyLeaveOpenIsClosed) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    // Closers are added innermost first: RLI RLO "Ece" gets PDF for the override, PDI for its
    // isolate, then PDI for the wrapper. A PDI already in the value ends its isolate and the
    // override inside it, so no PDF follows. A stray leading PDI would close the wrapper, so a
    // second FSI is put in front for it to close instead.
    const Case cases[] = {
        {"a plain name stays as it is", "Ece Y\u0131ld\u0131z", "Ece Y\u0131ld\u0131z"},
        {"a right-to-left name without controls stays as it is", "\u0633\u0644\u0627\u0645",
         "\u0633\u0644\u0627\u0645"},
        {"an override", cat({kRlo, "Ece"}), cat({kFsi, kRlo, "Ece", kPdf, kPdi})},
        {"an embedding", cat({kRle, "Ece"}), cat({kFsi, kRle, "Ece", kPdf, kPdi})},
        {"a closed embedding", cat({kRle, "Ece", kPdf}), cat({kFsi, kRle, "Ece", kPdf, kPdi})},
        {"an unclosed isolate", cat({kRli, "Ece"}), cat({kFsi, kRli, "Ece", kPdi, kPdi})},
        {"an override inside an unclosed isolate", cat({kRli, kRlo, "Ece"}),
         cat({kFsi, kRli, kRlo, "Ece", kPdf, kPdi, kPdi})},
        {"an isolate's closer ends the embeddings inside it", cat({kRli, kRlo, "Ece", kPdi}),
         cat({kFsi, kRli, kRlo, "Ece", kPdi, kPdi})},
        {"a stray closer cannot end the isolate early", cat({kPdi, kRlo, "Ece"}),
         cat({kFsi, kFsi, kPdi, kRlo, "Ece", kPdf, kPdi})},
        {"a direction mark alone", "\u200FEce", cat({kFsi, "\u200FEce", kPdi})},
    };
    for (const auto& c : cases) EXPECT_EQ(isolated(c.value), c.expected) << c.name;
}

}  // namespace
}  // namespace pelmaris::base
