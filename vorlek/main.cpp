// vorlek: picks an operating-system image from the catalogue server, downloads it in 20
// parallel parts and hands it to the one-click installer.
#include <QApplication>

#include "app_setup.h"
#include "dialogs.h"
#include "download_drives.h"
#include "log_file.h"
#include "logged_dialogs.h"
#include "output_file.h"
#include "platform/disk.h"
#include "platform/error_mode.h"
#include "platform/shell.h"
#include "replaced_files.h"
#include "settings.h"
#include "sleep_inhibitor.h"
#include "taskbar_button.h"
#include "u_main.h"

int main(int argc, char** argv) {
    using namespace vorlek;
    platform::QuietDriveErrors();  // the drive probes meet empty card readers
    engine::IgnoreFileSizeSignal();
    QApplication application(argc, argv);
    SetUpApplication(Q(app::kAppTitle), ProgramKind::Downloader);
    LogFile log(LogFolder() / "vorlek.log");
    log.Append("vorlek started");
    MessageBoxDialogs boxes;
    // A failed resume is told in an information box; it names the log as error boxes do.
    LoggedDialogs dialogs(boxes, log, {"续传失败!"});
    TellWhenWindowsIsOlder(dialogs);
    // The inhibitor reports through the window's memo once there is a window.
    app::TfrmMain* shown = nullptr;
    auto inhibitor = MakeSystemSleepInhibitor([&log, &shown](const std::string& line) {
        if (shown)
            shown->AddLogLine(line);
        else
            log.Append(line);
    });
    app::TfrmMain::Environment env{
        &dialogs,
        &platform::SystemShell(),
        &platform::SystemDisk(),
        app::DownloadDrives(),
        platform::ExecutableDir(),
        settings::Server(),
        settings::MirrorPrefix(),
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); },
        platform::ExecutableName("update")};
    env.inhibitor = inhibitor.get();
    env.log = &log;
    env.cataloguePublicKey = settings::CataloguePublicKey();
    env.taskbarButton = MakeTaskbarButton;
    // Program files the updater renamed aside while they ran are no longer in use.
    RemoveSetAsideFiles(env.appDir);
    app::TfrmMain frmMain(env);
    shown = &frmMain;
    frmMain.show();
    int rc = application.exec();
    shown = nullptr;
    log.Append("vorlek ended");
    return rc;
}
