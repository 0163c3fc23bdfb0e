// update: brings the tool's own files up to date from the server's manifest, then starts the
// main program again.
#include <QApplication>
#include <QTimer>

#include "app_setup.h"
#include "dialogs.h"
#include "install_journal.h"
#include "log_file.h"
#include "logged_dialogs.h"
#include "paths.h"
#include "platform/drives.h"
#include "platform/error_mode.h"
#include "replaced_files.h"
#include "server_documents.h"
#include "settings.h"
#include "start_proof.h"
#include "u_main.h"
#include "update_records.h"
#include "updater_lock.h"

int main(int argc, char** argv) {
    vorlek::platform::QuietDriveErrors();  // a folder on a removed disk fails, asks nothing
    const std::filesystem::path proof = vorlek::TakeStartProofRequest();
    QApplication app(argc, argv);
    vorlek::SetUpApplication(vorlek::Q("自动更新"), vorlek::ProgramKind::Updater);
    if (!proof.empty()) {
        // The updater that installed this one asks whether it runs: its libraries load and its
        // event loop turns. It touches nothing else; that updater is still at work.
        vorlek::ProveStartOnceRunning(proof);
        QTimer::singleShot(100, &app, &QApplication::quit);
        return app.exec();
    }
    vorlek::LogFile log(vorlek::LogFolder() / "update.log");
    log.Append("update started");
    const std::filesystem::path programDir = vorlek::platform::ExecutableDir();
    const auto lock = vorlek::UpdaterLock::TryTake(programDir);
    if (!lock) {
        if (vorlek::UpdaterLock::HeldElsewhere(programDir)) {
            // The other updater starts the main program when it is done.
            log.Append("Another updater is at work in " + vorlek::Utf8Of(programDir) + "; ending");
            return 0;
        }
        // Nobody holds it, yet it cannot be had (a read-only folder): no update can be installed
        // here, and the main program, told so, runs the installed version instead of handing
        // straight back.
        const std::filesystem::path main = programDir / vorlek::platform::ExecutableName("vorlek");
        log.Append("Cannot take the updater's lock in " + vorlek::Utf8Of(programDir) +
                   "; starting the installed version without updating");
        qputenv(vorlek::kPutOffVariable, "1");
        if (!vorlek::platform::SystemShell().StartProgram(main))
            log.Append("Could not start " + vorlek::Utf8Of(main));
        return 0;
    }
    // An update that an updater began and did not finish (killed, power cut, its trial never
    // seen to its end) is undone: this run starts again from the whole old version.
    try {
        vorlek::InstallJournal journal(vorlek::SystemInstallDisk(), programDir);
        if (const auto done = journal.Recover(); done != vorlek::InstallJournal::Recovery::Nothing)
            log.Append(done == vorlek::InstallJournal::Recovery::Committed
                           ? "Finished removing the previous version's files of a proven update"
                           : "Rolled back an update that was not finished");
    } catch (const std::exception& e) {
        log.Append(std::string("Cannot recover the update's journal: ") + e.what());
    }
    vorlek::MessageBoxDialogs boxes;
    vorlek::LoggedDialogs dialogs(boxes, log);
    vorlek::TellWhenWindowsIsOlder(dialogs);
    vorlek::update::TfrmMain::Environment env{&dialogs,
                                              &vorlek::platform::SystemShell(),
                                              programDir,
                                              vorlek::settings::ServerUrl(vorlek::kManifestPath),
                                              vorlek::settings::UpdatePublicKey(),
                                              vorlek::platform::ExecutableName("vorlek")};
    env.log = &log;
    env.updaterProgram = vorlek::platform::ExecutableName("update");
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
