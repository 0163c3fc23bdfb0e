// Opening a web page from the window hands it to the desktop and goes on at once: the window
// never waits for xdg-open, which may stay as long as the browser it started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>

#include "scoped_env.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;

TEST(ShellOpen, AWebPageOpensDetachedWithoutWaiting) {
    WindowHarness h;
    TempDir bin;
    // An xdg-open that stays until the test lets it go, its folder is gone or a minute has
    // passed, and tells whose child it is. It holds the test's output open while it lives, so
    // it must not outlive the test.
    const auto release = bin / "release";
    WriteFile(bin / "xdg-open",
              "#!/bin/sh\necho \"$PPID $1\" > \"" + (bin / "opened.tmp").string() + "\"\nmv \"" +
                  (bin / "opened.tmp").string() + "\" \"" + (bin / "opened").string() +
                  "\"\ni=0\nwhile [ ! -e \"" + release.string() + "\" ] && [ -d \"" +
                  bin.path().string() + "\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path =
        bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ScopedEnv env("PATH", path.c_str());
    h.Images({{"A", "x"}}, "");
    h.Catalogue(
        "<downs><d name=\"A\" url=\"u\"/><d name=\"imgset\"/>"
        "<d name=\"memo4\" url=\"http://127.0.0.1/home\"/></downs>");
    h.customize = [](app::TfrmMain::Environment& e) { e.shell = &platform::SystemShell(); };
    auto& w = h.Open();
    QTest::mouseClick(w.Button6, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return std::filesystem::exists(bin / "opened"); }));
    const std::string opened = ReadFile(bin / "opened");
    WriteFile(release, "");
    // Not a child of the window's process: nothing there waits for it.
    EXPECT_NE(std::stol(opened), static_cast<long>(getpid()));
    EXPECT_NE(opened.find("http://127.0.0.1/home"), std::string::npos);
    EXPECT_TRUE(h.dialogs.shown.empty());
}
