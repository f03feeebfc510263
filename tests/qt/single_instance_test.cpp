// Where the single-instance socket lives: the private runtime folder when the session has one,
// else the shared temporary folder (where the listener's user is checked on hand-over).
#include "host/qt/single_instance.h"

#include <gtest/gtest.h>

namespace pelmaris::qt {
namespace {

TEST(SingleInstanceSocket, LivesInTheRuntimeFolderWhenThereIsOne) {
    const struct {
        const char* runtime_directory;
        const char* path;
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/pelmaris-1000-abc"},
        {"/run/user/1000/", "/run/user/1000/pelmaris-1000-abc"},
        {"", "/tmp/pelmaris-1000-abc"},
        {"run/user/1000", "/tmp/pelmaris-1000-abc"},  // not absolute: not a runtime folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(single_instance_socket_path(QStringLiteral("pelmaris-1000-abc"),
                                              QString::fromUtf8(c.runtime_directory),
                                              QStringLiteral("/tmp"))
                      .toStdString(),
                  c.path)
            << c.runtime_directory;
    }
}

}  // namespace
}  // namespace pelmaris::qt
