// vorlek: picks an operating-system image from the catalogue server, downloads it in 20
// parallel parts and hands it to the one-click installer.
#include <QApplication>

#include "app_setup.h"
#include "dialogs.h"
#include "output_file.h"
#include "platform/disk.h"
#include "platform/drives.h"
#include "platform/shell.h"
#include "settings.h"
#include "u_main.h"

namespace vorlek::app {
TfrmMain* frmMain = nullptr;
}

int main(int argc, char** argv) {
    using namespace vorlek;
    engine::IgnoreFileSizeSignal();
    QApplication application(argc, argv);
    QApplication::setApplicationName(Q(app::kAppTitle));
    QApplication::setApplicationDisplayName(Q(app::kAppTitle));
    InstallChineseTranslation();
    MessageBoxDialogs dialogs;
    app::TfrmMain::Environment env{
        &dialogs,
        &platform::SystemShell(),
        &platform::SystemDisk(),
        platform::Drives::FromSettings(),
        platform::ExecutableDir(),
        settings::Server(),
        settings::MirrorPrefix(),
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }};
    app::TfrmMain window(env);
    app::frmMain = &window;
    window.show();
    int rc = application.exec();
    app::frmMain = nullptr;
    return rc;
}
