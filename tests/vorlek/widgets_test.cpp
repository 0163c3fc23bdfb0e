// The window's pieces that the eye judges: the gauge's text, where boxes appear, the icon;
// and where downloads go by default.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "dialogs.h"
#include "download_drives.h"
#include "multi_progress_bar.h"
#include "paths.h"
#include "percent_gauge.h"
#include "program_icon.h"
#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// Pixels of the gauge's middle third whose brightness differs from `background`'s by more
// than half the scale: text that can be read over that part.
int ContrastingPixels(const QImage& image, QColor background) {
    int n = 0;
    const int bg = qGray(background.rgb());
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
        for (int x = image.width() / 3; x < image.width() * 2 / 3; ++x)
            n += std::abs(qGray(image.pixel(x, y)) - bg) > 128;
    return n;
}

// Shows a real box from `show` and reports its geometry and caption as it appears.
struct SeenBox {
    QRect geometry;
    QString title;
};
SeenBox ShowAndClose(const std::function<void()>& show) {
    SeenBox seen;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 10000))
            return;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = {box->frameGeometry(), box->windowTitle()};
            box->done(QMessageBox::Ok);
        }
    });
    show();
    return seen;
}

}  // namespace

TEST(Widgets, TheGaugeTextReadsOverBothParts) {
    app::PercentGauge gauge(nullptr);
    gauge.resize(350, 25);
    gauge.setFont(QFont(gauge.font().family(), 14, QFont::Bold));
    gauge.setValue(100);  // all blue under the text
    EXPECT_GT(ContrastingPixels(gauge.grab().toImage(), Qt::blue), 10);
    gauge.setValue(0);  // all white under it
    EXPECT_GT(ContrastingPixels(gauge.grab().toImage(), Qt::white), 10);
    gauge.setValue(50);  // the edge runs through the text
    const QImage half = gauge.grab().toImage();
    EXPECT_EQ(QColor(half.pixel(20, 12)), QColor(Qt::blue));
    EXPECT_EQ(QColor(half.pixel(330, 12)), QColor(Qt::white));
}

TEST(Widgets, BoxesAreCentredOnTheirWindowOrOnTheScreen) {
    MessageBoxDialogs dialogs;
    QWidget window;
    window.setGeometry(60, 40, 300, 200);  // not shown yet, as during start-up
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    SeenBox seen = ShowAndClose([&] { dialogs.Information(&window, "提示", "启动时的提示"); });
    EXPECT_LE((seen.geometry.center() - screenCentre).manhattanLength(), 4);
    EXPECT_EQ(seen.title.toStdString(), "提示");

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    seen = ShowAndClose([&] { dialogs.Question(&window, "询问", "是否重新下载?"); });
    EXPECT_LE((seen.geometry.center() - window.frameGeometry().center()).manhattanLength(), 4);
    EXPECT_EQ(seen.title.toStdString(), "询问");
}

TEST(Widgets, BothProgramsHaveAnIcon) {
    const QImage downloader = ProgramIcon(ProgramKind::Downloader).pixmap(32).toImage();
    const QImage updater = ProgramIcon(ProgramKind::Updater).pixmap(32).toImage();
    ASSERT_EQ(downloader.size(), QSize(32, 32));
    EXPECT_NE(downloader, updater);
    EXPECT_EQ(qAlpha(downloader.pixel(16, 16)), 255);  // drawn, not an empty picture
    EXPECT_FALSE(ProgramIcon(ProgramKind::Updater).availableSizes().isEmpty());
}

TEST(Widgets, DriveDIsTheDesktopsDownloadFolderWhereTheSystemHasNoLetters) {
    // A folder name is the user's: it may hold the ";" and "=" of the drive map.
    for (const char* name : {"下载", "下;载", "dl;E=/tmp"}) {
        SCOPED_TRACE(name);
        TempDir home;
        std::filesystem::create_directories(home / ".config");
        WriteFile(home / ".config" / "user-dirs.dirs",
                  std::string("XDG_DOWNLOAD_DIR=\"$HOME/") + name + "\"\n");
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME"),
                         oldDrives = qgetenv("VORLEK_DRIVES");
        qputenv("HOME", QByteArray::fromStdString(Utf8Of(home.path())));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Utf8Of(home / ".config")));
        qunsetenv("VORLEK_DRIVES");
        const platform::Drives drives = app::DownloadDrives();
        qputenv("HOME", oldHome);
        oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
        if (!oldDrives.isNull()) qputenv("VORLEK_DRIVES", oldDrives);
        if (platform::SystemHasDriveLetters()) {
            // Windows: the real letters, whatever the desktop's download folder is.
            const auto system = platform::SystemDriveRoots();
            for (char letter = 'D'; letter <= 'Z'; ++letter) {
                const auto it = system.find(letter);
                EXPECT_EQ(drives.Root(letter),
                          it == system.end() ? std::nullopt : std::optional(it->second))
                    << letter;
            }
            continue;
        }
        EXPECT_EQ(drives.Root('D'), home / PathFromUtf8(name));
        EXPECT_EQ(app::MappedFolders(drives),
                  std::vector<std::string>{Utf8Of(home / PathFromUtf8(name))});
    }
}

// A cut part's segment shrinks and the piece cut off arrives as a segment of its own: once
// every byte is in, the whole bar is filled, with no gap and nothing counted twice.
TEST(Widgets, TheSegmentBarCoversTheFileOnceAfterACut) {
    app::MultiProgressBar bar(nullptr);
    bar.resize(200, 4);
    bar.AddSegment(0, 100, 0, Qt::blue);
    bar.AddSegment(100, 100, 100, Qt::blue);
    bar.SetSpan(0, 50);                    // part 0 now ends at byte 49 ...
    bar.AddSegment(50, 50, 50, Qt::blue);  // ... and a free connection takes 50-99
    bar.SetPosition(0, 50);
    bar.SetPosition(1, 200);
    bar.SetPosition(2, 100);
    const QImage image = bar.grab().toImage();
    int white = 0;
    for (int x = 0; x < image.width(); ++x) white += QColor(image.pixel(x, 2)) == QColor(Qt::white);
    EXPECT_EQ(white, 0);
    EXPECT_THROW(bar.SetSpan(3, 1), std::out_of_range);
}
