// update: brings the tool's own files up to date from the server's manifest, then starts the
// main program again.
#include <QApplication>

#include "app_setup.h"
#include "dialogs.h"
#include "log_file.h"
#include "logged_dialogs.h"
#include "platform/drives.h"
#include "platform/error_mode.h"
#include "replaced_files.h"
#include "server_documents.h"
#include "settings.h"
#include "u_main.h"

int main(int argc, char** argv) {
    vorlek::platform::QuietDriveErrors();  // a folder on a removed disk fails, asks nothing
    QApplication app(argc, argv);
    vorlek::SetUpApplication(vorlek::Q("自动更新"), vorlek::ProgramKind::Updater);
    vorlek::LogFile log(vorlek::LogFolder() / "update.log");
    log.Append("update started");
    vorlek::MessageBoxDialogs boxes;
    vorlek::LoggedDialogs dialogs(boxes, log);
    vorlek::TellWhenWindowsIsOlder(dialogs);
    vorlek::update::TfrmMain::Environment env{&dialogs,
                                              &vorlek::platform::SystemShell(),
                                              vorlek::platform::ExecutableDir(),
                                              vorlek::settings::ServerUrl(vorlek::kManifestPath),
                                              vorlek::settings::UpdatePublicKey(),
                                              vorlek::platform::ExecutableName("vorlek")};
    env.log = &log;
    // Program files an earlier update renamed aside while they ran are no longer in use.
    vorlek::RemoveSetAsideFiles(env.programDir);
    vorlek::update::TfrmMain frmMain(env);
    // A tool window does not count as the application's last window, so its close ends the
    // program explicitly.
    QObject::connect(&frmMain, &vorlek::update::TfrmMain::Closed, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    frmMain.show();
    const int rc = app.exec();
    log.Append("update ended");
    return rc;
}
