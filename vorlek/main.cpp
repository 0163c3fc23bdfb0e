// vorlek: picks an operating-system image from the catalogue server, downloads it in 20
// parallel parts and hands it to the one-click installer.
#include <QApplication>

#include "app_setup.h"
#include "dialogs.h"
#include "log_file.h"
#include "logged_dialogs.h"
#include "platform/disk.h"
#include "platform/drives.h"
#include "platform/shell.h"
#include "settings.h"
#include "sleep_inhibitor.h"
#include "u_main.h"

namespace vorlek::app {
TfrmMain* frmMain = nullptr;
}

int main(int argc, char** argv) {
    using namespace vorlek;
    QApplication application(argc, argv);
    QApplication::setApplicationName(Q(app::kAppTitle));
    QApplication::setApplicationDisplayName(Q(app::kAppTitle));
    InstallChineseTranslation();
    LogFile log(LogFolder() / "vorlek.log");
    log.Append("vorlek started");
    MessageBoxDialogs boxes;
    // A failed resume is told in an information box; it names the log as error boxes do.
    LoggedDialogs dialogs(boxes, log, {"续传失败!"});
    auto inhibitor = MakeSystemSleepInhibitor([&log](const std::string& line) {
        if (app::frmMain)
            app::frmMain->AddLogLine(line);
        else
            log.Append(line);
    });
    app::TfrmMain::Environment env{
        &dialogs,
        &platform::SystemShell(),
        &platform::SystemDisk(),
        platform::Drives::FromSettings(),
        platform::ExecutableDir(),
        settings::Server(),
        settings::MirrorPrefix(),
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }};
    env.inhibitor = inhibitor.get();
    env.log = &log;
    app::TfrmMain window(env);
    app::frmMain = &window;
    window.show();
    int rc = application.exec();
    app::frmMain = nullptr;
    log.Append("vorlek ended");
    return rc;
}
