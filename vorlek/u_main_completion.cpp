// The end of a transfer: failures, a pause that leaves nothing to continue, the image's check
// against the catalogue, and for a complete image its final folder, the installer beside it,
// the install prompt and the download counter report. The file work is image_completion's.
#include <QCoreApplication>

#include "app_setup.h"
#include "paths.h"
#include "transfer_end.h"
#include "u_main.h"
#include "window_texts.h"

namespace vorlek::app {

void TfrmMain::MPHttpRequestDone(const engine::TransferEnd& end) {
    using Kind = engine::TransferEnd::Kind;
    if (!MPHttp) return;  // the downloader's own teardown, while the window goes
    FreeFileStream();
    const bool paused = pausing_;
    pausing_ = false;
    if (end.What() == Kind::Done) {
        // Noted before the check: a window closed or a process ended during the check leaves
        // a record that the next start completes, not one that offers a resume.
        FDownIni->SetComplete(true);
        return CheckThenComplete(WorkDir() / kPartialName);
    }
    const bool pauseEnd = paused || end.What() == Kind::Paused;
    const bool resumed = FResuming && !pauseEnd;
    // A wrong length comes with the first answer, before the length is taken.
    const bool failedInTransfer =
        !pauseEnd && (MPHttp->ContentLength() > 0 || end.What() == Kind::WrongLength);
    if (resumed || failedInTransfer) return TransferFailed(end);
    AddLogLine("Finished, error #" + std::to_string(end.Code()) + " " + end.Reason());
    if (paused) PauseEnded();
}

// A transfer that ended on a failure after the first answer is told at once, with what to
// do. The window goes where the user can act: 继续 from the state file when it is still
// good, else a new download.
void TfrmMain::TransferFailed(const engine::TransferEnd& end) {
    std::error_code ec;
    // What was downloaded belongs to another image: its state file can only fail again, so it
    // goes, and neither this run nor the next start offers to continue from it. The record
    // keeps naming the partial image, for 下载 to delete.
    if (end.What() == engine::TransferEnd::Kind::FileChanged)
        std::filesystem::remove(PathFromUtf8(MPHttp->StateFileName), ec);
    const bool stateLeft =
        std::filesystem::is_regular_file(PathFromUtf8(MPHttp->StateFileName), ec);
    const std::string why = TransferFailureText(end, WorkDir(), stateLeft);
    if (FResuming) {
        FResuming = false;
        FResumeFailed = true;
        env_.dialogs->Information(this, "提示", "续传失败!\n" + why);
    } else {
        env_.dialogs->Error(this, "错误", why);
    }
    AddLogLine("Finished, error #" + std::to_string(end.Code()) + " " + end.Reason());
    if (stateLeft) return ApplyMode(WindowMode::Paused);
    if (FResumeFailed) return ApplyMode(WindowMode::ResumeFailed);
    // The record keeps naming the transfer, as after any failure; 下载 starts it anew.
    offered_ = false;
    ApplyMode(WindowMode::Idle);
}

// A pause is only worth its name when a continue can start from what it saved. A pause whose
// own save failed still has the state file the last periodic save left: the transfer goes on
// from there. Otherwise the window goes back to idle and the record forgets the transfer.
void TfrmMain::PauseEnded() {
    std::error_code ec;
    if (std::filesystem::is_regular_file(PathFromUtf8(MPHttp->StateFileName), ec)) return;
    const bool nothingYet = MPHttp->ContentLength() == 0;
    if (FDownloading) ForgetTransfer();  // an earlier run's record stays as it was
    ApplyMode(WindowMode::Idle);
    taskbar_->Idle();
    if (nothingYet)
        env_.dialogs->Information(this, "提示", NothingToContinueText());
    else
        env_.dialogs->Error(this, "错误", PauseNotSavedText(MPHttp->StateFileName));
}

// The image is checked where it lies, before it is renamed: a check cut short by
// closing the window leaves the transfer as the record names it.
void TfrmMain::StartImageCheck(const std::string& sha256, const std::filesystem::path& image) {
    ApplyMode(WindowMode::Checking);
    Gauge->setMaximum(100);
    Gauge->setValue(0);
    Gauge->setFormat(Q("校验中 %p%"));
    AddLogLine("Checking " + Utf8Of(image));
    imageCheck_ = std::make_unique<ImageCheck>(image, sha256);
    checkTimer_->start();
}

void TfrmMain::PollImageCheck() {
    if (!imageCheck_) return;
    const ImageCheck::Outcome outcome = imageCheck_->Result();
    Gauge->setValue(imageCheck_->Percent());
    if (outcome == ImageCheck::Outcome::Running) return;
    checkTimer_->stop();
    Gauge->setFormat(Q("%p%"));
    const std::filesystem::path image = imageCheck_->Image();
    const std::string error = imageCheck_->Error();
    imageCheck_.reset();
    if (outcome == ImageCheck::Outcome::Match) return CompleteDownload();
    if (outcome == ImageCheck::Outcome::Cancelled) return;
    // A corrupt or unreadable image is no completed download: nothing is offered or counted.
    ForgetTransfer();
    ApplyMode(WindowMode::Idle);
    Gauge->setValue(0);
    taskbar_->Failed(outcome == ImageCheck::Outcome::Mismatch ? "镜像校验失败"
                                                              : "无法读取镜像文件");
    if (outcome == ImageCheck::Outcome::Mismatch) {
        DiscardImage(image);
        AddLogLine("Checksum mismatch: " + Utf8Of(image));
        env_.dialogs->Error(this, "错误", "镜像校验失败，文件已损坏，请重新下载");
        // The damaged image is gone; a fresh download is one answer away.
        if (env_.dialogs->Question(this, "询问", "是否重新下载?")) btn_downClick();
    } else {
        AddLogLine("Checksum failed: " + error);
        env_.dialogs->Error(this, "错误", "无法读取镜像文件 " + Utf8Of(image) + "，请重新下载");
    }
}

void TfrmMain::FinishRecordedTransfer() {
    const ResumeRecord::Transfer t = FDownIni->ReadTransfer();
    FWorkDir = t.folder;
    MPHttp->URL = t.url;
    FPlan = RecordedPlan();
    std::error_code ec;
    const std::filesystem::path partial = WorkDir() / kPartialName;
    // The check runs before the rename: an image renamed or moved already has passed it, unless
    // a run without a key renamed it unchecked.
    const std::filesystem::path renamed = WorkDir() / kImageName;
    const std::filesystem::path moved = FinalFolder(WorkDir()) / kImageName;
    if (!t.folder.empty() && !std::filesystem::exists(partial, ec) &&
        (std::filesystem::is_regular_file(renamed, ec) ||
         std::filesystem::is_regular_file(moved, ec))) {
        AddLogLine("Completing the download of " + t.url + ", whose image was already renamed");
        if (!signed_) return CompleteDownload();
        return CheckThenComplete(std::filesystem::is_regular_file(renamed, ec) ? renamed : moved);
    }
    if (t.folder.empty() || !std::filesystem::is_regular_file(partial, ec)) {
        // Nothing of the image is left to complete.
        AddLogLine("The completed download's image is gone: " + Utf8Of(partial));
        ForgetTransfer();
        return ApplyMode(WindowMode::Idle);
    }
    AddLogLine("Completing the download of " + t.url + " from " + Utf8Of(partial));
    CheckThenComplete(partial);
}

void TfrmMain::CheckThenComplete(const std::filesystem::path& image) {
    const TItemEx* item = FPlan.Entry();
    // Every chunk matched a list the catalogue vouches for as it landed: no pass over the
    // whole image is needed.
    const bool chunksVouch = chunksVerified_ && item && !item->chunksSha256.empty();
    if (item && !item->sha256.empty())
        return chunksVouch ? CompleteDownload() : StartImageCheck(item->sha256, image);
    if (!signed_) return CompleteDownload();
    // Nothing vouches for this image: it never reaches the installer.
    AddLogLine("Not completed: the signed catalogue no longer lists " + MPHttp->URL);
    ForgetTransfer();
    ApplyMode(WindowMode::Idle);
    DiscardImage(image);
    taskbar_->Failed(UnlistedImageText());
    env_.dialogs->Error(this, "错误", UnlistedImageText());
}

// The repair is told on the gauge by the transfer's watch; the window keeps the verdict.
void TfrmMain::OnChunks(const engine::ChunkFigures& f) { chunksVerified_ = f.verdictMs >= 0; }

void TfrmMain::CompleteDownload() {
    lblJD->clear();
    watch_->ShowSpeed("");
    Gauge->setValue(0);
    const std::filesystem::path workDir = WorkDir();
    FDownloading = false;
    offered_ = false;
    ApplyMode(WindowMode::Idle);
    AddLogLine("Finished");
    // A completion that fails (a rename or a move in the way) stays on record and is tried
    // again at every start; the download it completes is counted once, the first time.
    const bool counted = FDownIni->Counted();

    bool ready = false;
    bool recordLetGo = false;
    std::string error;
    PlacedImage placed;
    if (!RenamePartialImage(workDir, error)) {
        AddLogLine(error);
        taskbar_->Failed(error);
        env_.dialogs->Error(this, "错误", "镜像文件改名失败：" + Utf8Of(workDir / kPartialName));
    } else if (!(placed = PlaceFinishedImage(workDir, FAppDir)).moved) {
        AddLogLine(placed.error);
        taskbar_->Failed(placed.error);
        env_.dialogs->Error(this, "错误", "镜像文件移动失败：" + Utf8Of(workDir / kImageName));
    } else {
        // The record lets go of the transfer only once it names the image: a completion cut
        // short before here is done again at the next start, never lost.
        FDownIni->SetFinish(Utf8Of(placed.image));
        FDownIni->ClearTransfer();
        recordLetGo = true;
        // Before the prompt, which waits for the user: they are called to it.
        taskbar_->Completed("系统镜像已保存到 " + Utf8Of(placed.image));
        ready = placed.installerReady;
        if (!ready) {
            // 安装 stays off: it would only start a program that is not there.
            AddLogLine(placed.error);
            env_.dialogs->Error(this, "错误", InstallerMissingText(placed.installer));
        }
    }
    if (ready) {
        if (env_.dialogs->Question(this, "询问", "下载完成，是否重装系统？")) {
            StartInstaller(placed.installer);
            // The window closes once this handler, and the counter report, are done.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        } else {
            ApplyMode(WindowMode::Idle);  // 安装 now has its image
        }
    }
    if (counted) return AddLogLine("This download was counted at an earlier start");
    if (!recordLetGo) FDownIni->SetCounted();
    ReportDownloadCount();
}

// The installer by its full path; it is a program, so it is started rather than opened.
void TfrmMain::StartInstaller(const std::filesystem::path& installer) {
    if (!env_.shell->StartProgram(installer)) AddLogLine("Cannot start " + Utf8Of(installer));
}

void TfrmMain::WMInstallPrompt() {
    // 下载 comes on; a mode of this run keeps its own layout, 安装 as the image now allows.
    auto promptEnded = [this] {
        ApplyMode(mode_ == WindowMode::Finished || mode_ == WindowMode::ResumeOffered
                      ? WindowMode::Idle
                      : mode_);
    };
    // 安装 was offered for an image that may have gone since (deleted, its drive removed):
    // the installer never starts with nothing to install.
    const std::filesystem::path image = PathFromUtf8(FDownIni->Finish());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image, ec)) {
        AddLogLine("The finished image is gone: " + Utf8Of(image));
        promptEnded();
        env_.dialogs->Error(this, "错误", ImageMissingText(image));
        return;
    }
    if (!env_.dialogs->Question(this, "询问", "下载完成，是否重装系统？")) return promptEnded();
    std::filesystem::path installer;
    if (!ReadyInstaller(FDownIni->Finish(), FAppDir, installer)) {
        // The window stays: closing it would end the program with nothing started.
        env_.dialogs->Error(this, "错误", InstallerMissingText(installer));
        return;
    }
    StartInstaller(installer);
    close();
}

void TfrmMain::btn_setupClick() {
    QCoreApplication::postEvent(this, new QEvent(WM_INSTALL_PROMPT));
}

void TfrmMain::ReportDownloadCount() {
    FCatalog = xml::LoadXmlText(FetchCatalogue());
    std::string count;
    if (FirstCounter(*FCatalog, count)) FTotalCount = count;
    try {
        HttpClient client;
        FTotalCount = ReportCount(client, env_.server, FTotalCount);
    } catch (const std::exception&) {
        env_.dialogs->Information(this, "提示", "网址不存在！");
    }
}

}  // namespace vorlek::app
