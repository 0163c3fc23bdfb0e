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
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs.h"
#include "http_client.h"
#include "image_check.h"
#include "image_completion.h"
#include "log_file.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"
#include "paths.h"
#include "percent_gauge.h"
#include "platform/disk.h"
#include "platform/drives.h"
#include "platform/shell.h"
#include "resume_record.h"
#include "server_documents.h"
#include "sleep_inhibitor.h"
#include "taskbar_button.h"
#include "taskbar_progress.h"
#include "transfer_plan.h"
#include "transfer_watch.h"
#include "window_mode.h"

namespace vorlek::app {

/// The private message that asks whether to start the installer.
inline constexpr QEvent::Type WM_INSTALL_PROMPT = static_cast<QEvent::Type>(2024);

inline constexpr const char* kAppTitle = "QuendrelV8.0";

/// A download the window will not start, and the text of the box that says why.
struct DownloadRefused {
    bool error;  ///< an error box ("错误"), else an information box ("提示")
    std::string text;
};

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
        SleepInhibitor* inhibitor = nullptr;  ///< held while a transfer runs; may be null
        LogFile* log = nullptr;               ///< receives every log line; may be null
        /// Base64 Ed25519 key that must sign the catalogue; empty when an unsigned one is taken.
        std::string cataloguePublicKey;
        /// Makes the taskbar button of the window it is given; no button is shown when empty.
        std::function<std::unique_ptr<TaskbarButton>(QWidget*)> taskbarButton;
    };
    /// Runs FormCreate; a failure is shown in the default error box and the window keeps the
    /// state reached.
    explicit TfrmMain(Environment env);
    /// Cancels an image check and pauses a running transfer (its state file stays for a
    /// resume) before anything the transfer reports to goes away.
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
    /// Throws DownloadRefused, having changed nothing, when there is no drive, the download
    /// folder cannot be written, or the address no longer answers.
    void StartDownload();
    double GetRemoteFileSize(const std::string& address);
    double GetDriveFreeBytes(const std::filesystem::path& root);
    void btnStopClick();
    void btnStartClick();
    void btnContinueClick();
    void ResumeFromRecord();
    void AddLogLine(const std::string& text);

    // ---- bandwidth cap (u_main_cap.cpp) ----
    /// The menu of caps on the speed label and the gauge, at `globalPos`; the choice is applied
    /// at once and kept in set.ini.
    void ShowCapMenu(const QPoint& globalPos);
    /// Caps this and every later transfer (bytes per second, 0 for none) and keeps it in set.ini.
    void ChooseMaxSpeed(int64_t bytesPerSecond);
    int64_t MaxSpeed() const { return maxSpeed_; }

    // ---- progress and record ----
    void MPHttpShowStats();
    void RestoreFromRecord();
    void cmb_selSysChange();

    // ---- completion ----
    void MPHttpRequestDone(const engine::TransferEnd& end);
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
    PercentGauge* Gauge;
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
    /// The document client for the window's life, so cookies from start-up reach later requests.
    std::unique_ptr<HttpClient> HTTPFiles;

    // State fields.
    std::filesystem::path FAppDir;
    std::unique_ptr<ResumeRecord> FDownIni;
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
    /// The chosen catalogue entry and what the downloader takes from it, from the start of a
    /// transfer to its completion; each way a transfer begins sets it.
    TransferPlan FPlan;

    /// The catalogue entry of each list entry, in list order; owned by the window.
    const std::vector<TItemEx>& Items() const { return items_; }
    /// Whether btn_down shows red bold (else black plain).
    bool DownIsRedBold() const;
    /// True while the finished image is being checked against the catalogue's digest.
    bool CheckingImage() const { return imageCheck_ != nullptr; }
    /// The mode whose row of the layout table the controls show.
    WindowMode Mode() const { return mode_; }
    /// The facts the mode's conditional cells read, as of now.
    ModeFacts Facts() const;

  protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    // DownloadListener: the engine's events, already on this thread.
    void OnDisplay(const std::string& msg) override { AddLogLine(msg); }
    void OnShowStats() override { MPHttpShowStats(); }
    void OnProgressAddSegment(int64_t s, int64_t span, int64_t pos) override;
    void OnProgressSetSpan(int index, int64_t span) override;
    void OnProgressSetPosition(int index, int64_t position) override;
    void OnTransferEnd(const engine::TransferEnd& end) override { MPHttpRequestDone(end); }
    void OnChunks(const engine::ChunkFigures& f) override;
    /// The image's length from the first of the entry's addresses that answers the size probe,
    /// its own first; -1 when none does. `answered`, when given, gets the address that answered.
    double GetImageSize(const TItemEx* item, std::string* answered = nullptr);
    /// How a run begins: a new download, or from a state file.
    enum class Begin { Start, Resume };
    /// What every start and resume shares: the bar cleared, and the downloader given the state
    /// file `stateFile` and FPlan. Called once FPlan is the transfer's.
    void PrepareRun(const std::filesystem::path& stateFile);
    /// Opens the run's file with `open` and begins the prepared run on it. A refusal (the file,
    /// or the downloader) is logged and its words returned; nothing is returned once it runs.
    std::optional<std::string> Launch(
        Begin how, const std::function<std::unique_ptr<engine::OutputFile>()>& open);

    void BuildControls();
    void ConnectCapMenu();
    void ApplyMaxSpeed(int64_t bytesPerSecond);
    void Guarded(const std::function<void()>& handler);
    /// Sets every download control as the mode's row says; the only place that does.
    void ApplyMode(WindowMode mode);
    void SetDownLook(bool enabled, bool redBold);
    bool ImageInstallable() const;
    bool RecordResumable() const;
    const TItemEx* SelectedItem() const;
    /// The plan of the transfer the record names, rebuilt as its start made it.
    TransferPlan RecordedPlan() const;
    void OpenWebPage(const std::string& url);
    void OpenOrReport(const std::string& target);
    void FreeFileStream();
    void WriteRecord(std::optional<int> percent);
    void ShowRecordedProgress();
    void RecordFailed(const std::string& what);
    std::optional<std::filesystem::path> ChooseDrive(double size);
    void PauseEnded();
    void ForgetTransfer();
    void TransferFailed(const engine::TransferEnd& end);
    void StartImageCheck(const std::string& sha256, const std::filesystem::path& image);
    /// The check of `image` (the partial image, or one already renamed) against the digest of
    /// FPlan's entry, then its completion. Under a signed catalogue an image without an entry
    /// there is never completed.
    void CheckThenComplete(const std::filesystem::path& image);
    /// The catalogue's bytes, checked against its signature when a key is set; throws with the
    /// user's text when they are refused.
    std::string FetchCatalogue();
    void PollImageCheck();
    void CompleteDownload();
    void FinishRecordedTransfer();
    void StartInstaller(const std::filesystem::path& installer);
    std::filesystem::path WorkDir() const { return PathFromUtf8(FWorkDir); }

    Environment env_;
    std::unique_ptr<TaskbarButton> taskbarButton_;  // may be null
    std::unique_ptr<TaskbarProgress> taskbar_;      // outlives the watch that reports to it
    std::unique_ptr<TransferWatch> watch_;          // between the downloader and this window
    std::vector<TItemEx> items_;
    std::unique_ptr<engine::OutputFile> fileStream_;
    QSize outerSize_{491, 343};
    bool downRedBold_ = true;
    WindowMode mode_ = WindowMode::Idle;
    bool offered_ = false;             // the record's transfer is offered for a resume
    bool signed_ = false;              // the catalogue's signature was checked and accepted
    bool recordFailureShown_ = false;  // one box per download about the record
    bool pausing_ = false;             // btnStop paused a running transfer; its end is due
    bool chunksVerified_ = false;      // every chunk of the transfer matched its list
    int64_t maxSpeed_ = 0;             // bytes per second over all parts; 0: no cap
    std::unique_ptr<ImageCheck> imageCheck_;
    QTimer* checkTimer_ = nullptr;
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
