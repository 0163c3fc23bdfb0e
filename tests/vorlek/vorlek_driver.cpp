// Drives the main window in a process of its own for the process-level tests: the same window
// library as vorlek, offscreen, with message boxes answered No and the shell recorded.
//   vorlek_driver PROGRAM_DIR download|continue
// Prints "done" and exits 0 when the download completes; 1 when it cannot start.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "recording_shell.h"
#include "scripted_dialogs.h"
#include "settings.h"
#include "u_main.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vorlek::test::ScriptedDialogs dialogs;
    vorlek::test::RecordingShell shell;
    vorlek::app::TfrmMain::Environment env{&dialogs,
                                           &shell,
                                           &vorlek::platform::SystemDisk(),
                                           vorlek::platform::Drives::FromSettings(),
                                           argv[1],
                                           vorlek::settings::Server(),
                                           "",
                                           [] {}};
    vorlek::app::TfrmMain w(env);
    w.show();
    const std::string action = argv[2];
    QPushButton* button = action == "download" ? w.btn_down : w.btnContinue;
    if (!button->isEnabled()) {
        std::puts("button disabled");
        return 1;
    }
    button->click();
    std::puts("started");
    std::fflush(stdout);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!w.FDownloading && !w.btnStop->isEnabled()) {
            std::puts("done");
            std::fflush(stdout);
            application.exit(0);
        }
    });
    poll.start(50);
    return application.exec();
}
