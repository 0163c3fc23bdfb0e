// The updater's window and controller: checks the versions, runs the download worker and
// then the copy worker (polled by two 200 ms timers), records the new version and starts the
// main program again.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dialogs.h"
#include "ini_file.h"
#include "install_journal.h"
#include "log_file.h"
#include "platform/shell.h"
#include "start_trial.h"
#include "u_copyfilethread.h"
#include "u_downthread.h"
#include "update_plan.h"

namespace vorlek::update {

class TfrmMain : public QWidget {
    Q_OBJECT
  public:
    struct Environment {
        Dialogs* dialogs;
        platform::Shell* shell;
        std::filesystem::path programDir;  ///< folder of the updater's executable
        std::string manifestUrl;
        std::string publicKey;  ///< Base64 Ed25519 key; empty when unsigned manifests are taken
        std::string mainProgram = "vorlek";
        LogFile* log = nullptr;                 ///< receives the updater's events; may be null
        std::string updaterProgram = "update";  ///< the updater's own file in the program folder
        /// How long each program of a new version may take to prove its start.
        std::chrono::milliseconds trialDeadline{15000};
        InstallDisk* disk = nullptr;  ///< the journal's file steps; null for the system's
    };
    explicit TfrmMain(Environment env);
    ~TfrmMain() override;

    void FormCreate();
    void InitUpdater();
    /// −1: the manifest could not be fetched or parsed; 0: versions equal; 2: lists built.
    /// Failures reading the parsed manifest's values propagate.
    int LoadManifest();
    void Button1Click();
    void tmDownTimer();
    void Button2Click();
    void tmCopyTimer();

    // Controls and fields, named as designed.
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* pnlInfo;
    QTimer* tmDown;
    QTimer* tmCopy;
    std::string FBaseDir;
    std::string FManifestUrl;
    std::unique_ptr<IniFile> FSetIni;
    std::string FLocalVersion;
    std::string FServerVersion;
    std::string FServerSerial;  ///< the manifest's serial when it was signed, else empty
    UpdateLists FLists;
    StringList& FUrls = FLists.urls;
    StringList& FDownDirs = FLists.downDirs;
    StringList& FCopyDirs = FLists.copyDirs;
    StringList& FFileNames = FLists.fileNames;
    TDownThread* FDownThread = nullptr;
    TCopyFileThread* FCopyThread = nullptr;

    /// True once the window has closed (the updater's end).
    bool Finished() const { return finished_; }

  signals:
    /// The window closed: the updater's work is over.
    void Closed();

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    enum : int { kRefused = -2, kFailedBefore = -3, kAlreadyInstalled = -4 };
    void StartMainProgramAndClose();
    void KeepInstalledVersionForNow(const std::string& why);
    void RollBackQuietly();
    void StageVersionFile();
    void StartTrialOfNewVersion();
    void TrialDone(const StartTrial::Outcome& outcome);
    bool UpdaterReplaced() const;
    InstallDisk& Disk() const;
    void FailAndOfferRetry(const std::string& message);
    void Guarded(const std::function<void()>& handler);
    void Log(const std::string& event);

    Environment env_;
    std::string refusal_;
    bool shown_ = false;
    bool finished_ = false;
    // The workers live as long as the window; FDownThread and FCopyThread only point at them.
    std::unique_ptr<TDownThread> downWorker_;
    std::unique_ptr<TCopyFileThread> copyWorker_;
    std::unique_ptr<InstallJournal> journal_;  ///< the update being installed, from the copy on
    std::unique_ptr<StartTrial> trial_;
};

}  // namespace vorlek::update
