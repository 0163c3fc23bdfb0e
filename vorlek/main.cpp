// vorlek: picks an operating-system image from the catalogue server, downloads it in 20
// parallel parts and hands it to the one-click installer.
#include <QApplication>

#include "app_setup.h"
#include "dialogs.h"
#include "download_drives.h"
#include "platform/disk.h"
#include "platform/shell.h"
#include "settings.h"
#include "u_main.h"

int main(int argc, char** argv) {
    using namespace vorlek;
    QApplication application(argc, argv);
    SetUpApplication(Q(app::kAppTitle), ProgramKind::Downloader);
    MessageBoxDialogs dialogs;
    app::TfrmMain::Environment env{
        &dialogs,
        &platform::SystemShell(),
        &platform::SystemDisk(),
        app::DownloadDrives(),
        platform::ExecutableDir(),
        settings::Server(),
        settings::MirrorPrefix(),
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }};
    app::TfrmMain frmMain(env);
    frmMain.show();
    return application.exec();
}
