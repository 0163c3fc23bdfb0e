// Under a real X server (run through xvfb-run): the title bar of each box reads exactly its
// caption, as the window system shows it, with nothing of the application's name added.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "app_setup.h"
#include "dialogs.h"
#include "u_main.h"

using namespace vorlek;

namespace {

// The title the X server holds for the box `show` opens.
std::string ShownTitle(const std::function<void()>& show) {
    std::string title = "(no box)";
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 10000))
            return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QTest::qWait(100);  // the title reaches the server with the window's first map
        QProcess xprop;
        xprop.start("xprop", {"-id", QString::number(box->winId()), "_NET_WM_NAME"});
        if (xprop.waitForFinished(10000))
            title = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed().toStdString();
        box->done(QMessageBox::Ok);
    });
    show();
    return title;
}

}  // namespace

TEST(Captions, ABoxTitleIsExactlyItsCaption) {
    MessageBoxDialogs dialogs;
    QWidget window;
    window.show();
    EXPECT_EQ(ShownTitle([&] { dialogs.Information(&window, "提示", "广告位对应的网址不存在!"); }),
              "_NET_WM_NAME(UTF8_STRING) = \"提示\"");
    EXPECT_EQ(ShownTitle([&] { dialogs.Question(&window, "询问", "是否重新下载?"); }),
              "_NET_WM_NAME(UTF8_STRING) = \"询问\"");
    EXPECT_EQ(ShownTitle([&] { dialogs.Error(&window, "错误", "镜像文件改名失败"); }),
              "_NET_WM_NAME(UTF8_STRING) = \"错误\"");
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    SetUpApplication(Q(app::kAppTitle), ProgramKind::Downloader);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
