#include "host/qt/frame_drawing.h"

#include <gtest/gtest.h>

namespace pelmaris::qt {
namespace {

struct GpuCase {
    const char* chromium_flags;
    QStringList arguments;
    bool without_gpu;
};

class WebEngineGpu : public ::testing::TestWithParam<GpuCase> {};

TEST_P(WebEngineGpu, OnlyTheWholeDisableGpuFlag) {
    const auto& c = GetParam();
    EXPECT_EQ(web_engine_without_gpu(QString::fromUtf8(c.chromium_flags), c.arguments), c.without_gpu)
        << c.chromium_flags << " / " << c.arguments.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebEngineGpu,
    ::testing::Values(GpuCase{"--disable-gpu", {}, true},
                      GpuCase{"--no-sandbox  --disable-gpu --use-fake-device-for-media-stream", {}, true},
                      GpuCase{"", {"--server-url", "http://127.0.0.1:1", "--disable-gpu"}, true},
                      GpuCase{"", {}, false},
                      GpuCase{"--disable-gpu-compositing", {}, false},
                      GpuCase{"--disable-gpu-rasterization --enable-gpu", {}, false},
                      GpuCase{"", {"--disable-gpu-sandbox"}, false},
                      GpuCase{"", {"--server-url=--disable-gpu"}, false}));

}  // namespace
}  // namespace pelmaris::qt
