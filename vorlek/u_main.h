// The main program's only window: start-up (version gate, catalogue, layout, system list),
// the download of the chosen image with pause, continue and resume, the progress display and
// resume record, completion with the installer hand-off, and the auxiliary buttons.
//
// Every handler runs on the GUI thread; the downloader's events arrive there through the
// window's event queue.
#pragma once

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs.h"
#include "ini_file.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"
#include "platform/disk.h"
#include "platform/drives.h"
#include "platform/shell.h"
#include "server_documents.h"

namespace vorlek::app {

/// The private message that asks whether to start the installer.
inline constexpr QEvent::Type WM_INSTALL_PROMPT = static_cast<QEvent::Type>(2024);

inline constexpr const char* kAppTitle = "QuendrelV8.0";
// char8_t, so that a path made from it is UTF-8 on every system.
inline constexpr const char8_t* kInstallerName = u8"一键安装系统.EXE";

class TfrmMain : public QWidget, private engine::DownloadListener {
    Q_OBJECT
  public:
    struct Environment {
        Dialogs* dialogs;
        platform::Shell* shell;
        platform::Disk* disk;
        platform::Drives drives;
        std::filesystem::path appDir;  ///< the program folder
        std::string server;            ///< catalogue server base address
        std::string mirrorPrefix;      ///< RedirectMirrorPrefix
        std::function<void()> quit;    ///< asks the application to end once its loop runs
        std::string updaterName = "update";
    };
    /// Runs FormCreate; a failure is shown in the default error box and the window keeps the
    /// state reached.
    explicit TfrmMain(Environment env);
    ~TfrmMain() override;

    // ---- start-up and window ----
    void FormCreate();
    void LoadPageSettings();
    void FillSystemList();
    void FormClose();
    void FormDestroy();
    /// The outer size start-up asked for (client area plus the designed frame).
    QSize DesignedOuterSize() const { return outerSize_; }

    // ---- download control ----
    void btn_downClick();
    void StartDownload();
    double GetRemoteFileSize(const std::string& address);
    double GetDriveFreeBytes(const std::filesystem::path& root);
    void btnStopClick();
    void btnStartClick();
    void btnContinueClick();
    void ResumeFromRecord();
    void AddLogLine(const std::string& text);

    // ---- progress and record ----
    void MPHttpShowStats();
    void RestoreFromRecord();
    void cmb_selSysChange();

    // ---- completion ----
    void MPHttpRequestDone(int errorCode, const std::string& reason);
    void WMInstallPrompt();
    void btn_setupClick();
    void ReportDownloadCount();

    // ---- auxiliary buttons ----
    void BitBtn1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

    // Controls, named as designed.
    QPlainTextEdit* DisplayMemo;
    QFrame* Panel1;
    QLabel* img;
    QProgressBar* Gauge;
    QLabel* Label3;
    QLabel* lblSD;
    QLabel* lblJD;
    QLabel* Label2;
    QLabel* Label1;
    QPushButton* BitBtn1;
    QPushButton* btnStop;
    QPushButton* btnStart;
    QPushButton* btn_down;
    QPushButton* btn_setup;
    QPushButton* Button1;
    QComboBox* cmb_selSys;
    QPushButton* btnContinue;
    MultiProgressBar* MPBar;
    QLabel* lblTS;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Panel2;
    QLabel* imgGG;
    QPushButton* Button6;
    std::unique_ptr<engine::MultipartHttpDownloader> MPHttp;

    // State fields.
    std::filesystem::path FAppDir;
    std::unique_ptr<IniFile> FDownIni;
    std::string FWorkDir;
    bool FDownloading = false;
    bool FResuming = false;
    bool FResumeFailed = false;
    std::unique_ptr<Document> FCatalog;
    int32_t FImgHeight = 0;
    int32_t FImgWidth = 0;
    std::string FTutorialUrl;
    std::string FDriverTutorialUrl;
    std::string FFeedbackUrl;
    std::string FHomeUrl;
    std::string FAdImageUrl;
    std::string FTotalCount;

    /// The catalogue entry of each list entry, in list order; owned by the window.
    const std::vector<TItemEx>& Items() const { return items_; }
    /// Whether btn_down shows red bold (else black plain).
    bool DownIsRedBold() const;

  protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    // DownloadListener: the engine's events, already on this thread.
    void OnDisplay(const std::string& msg) override { AddLogLine(msg); }
    void OnShowStats() override { MPHttpShowStats(); }
    void OnProgressAddSegment(int64_t s, int64_t span, int64_t pos) override;
    void OnProgressSetPosition(int index, int64_t position) override;
    void OnRequestDone(int code, const std::string& reason) override {
        MPHttpRequestDone(code, reason);
    }

    void BuildControls();
    void Guarded(const std::function<void()>& handler);
    void SetDownLook(bool enabled, bool redBold);
    void SetDownCaption(const char* caption);
    const TItemEx* SelectedItem() const;
    void OpenWebPage(const std::string& url);
    void FreeFileStream();
    void WriteRecord(bool withPercent, int percent);
    void ShowRecordedProgress();
    std::filesystem::path WorkDir() const { return std::filesystem::path(FWorkDir); }
    bool ImageMatchesCatalogue(const std::filesystem::path& image);
    bool FinishImage(const std::filesystem::path& finalDir);
    void StartInstaller(const std::filesystem::path& installer);

    Environment env_;
    std::vector<TItemEx> items_;
    std::unique_ptr<engine::OutputFile> fileStream_;
    QSize outerSize_{491, 343};
    bool downRedBold_ = true;
    struct Anchored {
        QWidget* w;
        QRect designed;
        bool right, bottom, stretch;
    };
    std::vector<Anchored> anchored_;
};

/// "%2f" of n / 1024 / 1024: two decimals.
std::string MegabyteText(int64_t bytes);
/// Percent formatted with "%3.0f", read back as an integer.
int WholePercent(double percent);
/// lblSD: whole kilobytes per second from kilobits per second (integer part, div 8).
std::string KilobytesPerSecondText(double speed);
/// The hidden statistics line.
std::string StatsLine(int64_t received, double percent, double speed, double elapsedMs);

}  // namespace vorlek::app
