// The window's error paths: refusals, a record that cannot be written, pauses that have
// nothing to save, and a window destroyed while its transfer runs.
#include <gtest/gtest.h>

#include <QTest>

#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {
constexpr int64_t MiB = 1 << 20;
}  // namespace

TEST(ErrorPaths, DestroyingTheWindowMidTransferKeepsTheStateForAResume) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(4 * MiB, 51)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
    h.window.reset();  // no close event: the destructor alone must end the transfer
    EXPECT_TRUE(std::filesystem::exists(h.DriveD() / "kembra" / "tempsoft" / "windows.gho.Status"));
}
