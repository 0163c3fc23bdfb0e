// The end of a transfer: failures, and for a complete image its final name and folder, the
// installer beside it, the install prompt and the download counter report.
#include <QCoreApplication>

#include "app_setup.h"
#include "digest.h"
#include "http_client.h"
#include "u_main.h"

namespace vorlek::app {
namespace {

// Moves a file, across file systems too; false with `error` set when it did not arrive.
bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string& error) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) std::filesystem::remove(from, ec);
    }
    if (ec) error = ec.message();
    return !ec && std::filesystem::is_regular_file(to, ec);
}

}  // namespace

void TfrmMain::MPHttpRequestDone(int errorCode, const std::string& reason) {
    FreeFileStream();
    if (errorCode != 200) {
        if (FResuming && errorCode != 204) {
            FResuming = false;
            env_.dialogs->Information(this, "提示", "续传失败!");
            FResumeFailed = true;
            SetDownCaption("重新下载");
            SetDownLook(true, true);
        }
        AddLogLine("Finished, error #" + std::to_string(errorCode) + " " + reason);
        return;
    }
    FDownloading = false;
    cmb_selSys->setEnabled(true);
    lblJD->clear();
    lblSD->clear();
    Gauge->setValue(0);
    const std::filesystem::path workDir = WorkDir();
    FDownIni->WriteValues("download", {{"url", ""},
                                       {"filepath", ""},
                                       {"filename", ""},
                                       {"status", ""},
                                       {"begin", "0"},
                                       {"end", "0"}});
    SetDownLook(true, true);
    btnStart->setEnabled(false);
    btnStop->setEnabled(false);
    AddLogLine("Finished");

    bool ready = false;
    // rename() replaces a stale "windows.gho" left in the download folder, so a finished
    // image is never stranded under its partial name once the record is emptied.
    std::error_code ec;
    std::filesystem::rename(workDir / "windows.gho.tmp", workDir / "windows.gho", ec);
    if (ec) {
        env_.dialogs->Error(this, "错误", "镜像文件改名失败：" + ec.message());
    } else if (!ImageMatchesCatalogue(workDir / "windows.gho")) {
        return;  // a corrupt image is no completed download: nothing is offered or counted
    } else {
        ready = FinishImage(workDir.parent_path() / "oversoft");
    }
    if (ready) {
        if (env_.dialogs->Question(this, "询问", "下载完成，是否重装系统？")) {
            StartInstaller(workDir.parent_path() / "oversoft" / kInstallerName);
            // The window closes once this handler, and the counter report, are done.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        } else {
            btn_setup->setEnabled(true);
        }
    }
    ReportDownloadCount();
}

// Checks the image against the catalogue's SHA-256 for it, when the catalogue gives one. A
// mismatch is reported and the image deleted, so that it is never installed.
bool TfrmMain::ImageMatchesCatalogue(const std::filesystem::path& image) {
    const TItemEx* item = nullptr;
    for (const TItemEx& i : items_)
        if (i.url == MPHttp->URL) item = &i;
    if (!item || item->sha256.empty() || SameDigest(Sha256OfFile(image), item->sha256)) return true;
    std::error_code ec;
    std::filesystem::remove(image, ec);
    std::filesystem::remove(image.parent_path() / "windows.gho.Status", ec);
    env_.dialogs->Error(this, "错误", "镜像校验失败，文件已损坏，请重新下载");
    return false;
}

// Moves and records the finished image, and places the installer beside it. False (after
// telling the user) when the image cannot be offered for installation.
bool TfrmMain::FinishImage(const std::filesystem::path& finalDir) {
    const std::filesystem::path workDir = WorkDir();
    const std::filesystem::path image = workDir / "windows.gho";
    std::error_code ec;
    std::filesystem::create_directories(finalDir, ec);
    std::filesystem::remove(finalDir / "windows.gho", ec);
    std::string error;
    if (!MoveFile(image, finalDir / "windows.gho", error)) {
        env_.dialogs->Error(this, "错误", "镜像文件移动失败：" + error);
        return false;
    }
    std::filesystem::remove(workDir / "windows.gho.Status", ec);
    FDownIni->WriteString("download", "finish", (finalDir / "windows.gho").string());
    const std::filesystem::path installer = finalDir / kInstallerName;
    if (!std::filesystem::exists(installer, ec))
        std::filesystem::copy_file(FAppDir / kInstallerName, installer,
                                   std::filesystem::copy_options::skip_existing, ec);
    if (!std::filesystem::is_regular_file(installer, ec)) {
        env_.dialogs->Error(this, "错误", "安装程序复制失败：" + installer.string());
        btn_setup->setEnabled(true);
        return false;
    }
    return true;
}

// The installer by its full path; it is a program, so it is started rather than opened.
void TfrmMain::StartInstaller(const std::filesystem::path& installer) {
    if (!env_.shell->StartProgram(installer)) AddLogLine("Cannot start " + installer.string());
}

void TfrmMain::WMInstallPrompt() {
    if (!env_.dialogs->Question(this, "询问", "下载完成，是否重装系统？")) {
        SetDownLook(true, true);
        return;
    }
    const std::filesystem::path finish = FDownIni->ReadString("download", "finish");
    // Beside the finished image; without one, the installer in the program folder (never a
    // file of that name in the current folder).
    const std::filesystem::path installer = finish.filename() == "windows.gho"
                                                ? finish.parent_path() / kInstallerName
                                                : FAppDir / kInstallerName;
    std::error_code ec;
    if (!std::filesystem::exists(installer, ec))
        std::filesystem::copy_file(FAppDir / kInstallerName, installer,
                                   std::filesystem::copy_options::skip_existing, ec);
    StartInstaller(installer);
    close();
}

void TfrmMain::btn_setupClick() {
    QCoreApplication::postEvent(this, new QEvent(WM_INSTALL_PROMPT));
}

void TfrmMain::ReportDownloadCount() {
    HttpClient files({.documentClientHeaders = true});
    FCatalog = xml::LoadXmlText(files.Get(env_.server + kCataloguePath));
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
