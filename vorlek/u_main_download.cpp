// Download control: starting, pausing, continuing and resuming the image's download, the
// drive choice and the size probe.
#include "app_setup.h"
#include "http_client.h"
#include "state_file.h"
#include "u_main.h"

namespace vorlek::app {
namespace {

const char* kPartialName = "windows.gho.tmp";
const char* kStateName = "windows.gho.Status";
constexpr int kPartCount = 20;

std::string ClassName(const std::exception& e) {
    if (dynamic_cast<const engine::StateFileError*>(&e)) return "EStateFileError";
    if (dynamic_cast<const engine::OutputFileError*>(&e)) return "EFileStreamError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "EArgumentError";
    return "Exception";
}

}  // namespace

void TfrmMain::FreeFileStream() {
    MPHttp->FileStream = nullptr;
    fileStream_.reset();
}

void TfrmMain::btn_downClick() {
    if (FDownloading && (btnStop->isEnabled() || FResumeFailed)) {
        if (!env_.dialogs->Question(this, "询问", "是否重新下载?")) return;
        MPHttp->Pause();
        FreeFileStream();
        std::error_code ec;
        const std::filesystem::path dir = FDownIni->ReadString("download", "filepath");
        const std::string name = FDownIni->ReadString("download", "filename");
        const std::string status = FDownIni->ReadString("download", "status");
        if (!name.empty()) std::filesystem::remove(dir / name, ec);
        if (!status.empty()) std::filesystem::remove(dir / status, ec);
    }
    FResumeFailed = false;
    const std::string finish = FDownIni->ReadString("download", "finish");
    if (!finish.empty()) {
        std::error_code ec;
        std::filesystem::remove(finish, ec);
    }
    const TItemEx* item = SelectedItem();
    if (GetRemoteFileSize(item ? item->url : std::string()) == -1) {
        env_.dialogs->Information(this, "提示", "该系统对应的网址不存在！");
        return;
    }
    SetDownLook(false, false);
    btnContinue->setEnabled(false);
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    cmb_selSys->setEnabled(false);
    Gauge->setValue(0);
    lblSD->clear();
    if (!finish.empty()) FDownIni->WriteString("download", "finish", "");
    StartDownload();
}

void TfrmMain::StartDownload() {
    const TItemEx* item = SelectedItem();
    const std::string url = item ? item->url : std::string();
    const double size = GetRemoteFileSize(url);
    // The first drive from D to Z with strictly more room than the image; when none has room,
    // the highest drive present.
    std::optional<std::filesystem::path> root;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (!env_.drives.Exists(letter)) continue;
        root = env_.drives.Root(letter);
        if (GetDriveFreeBytes(*root) > size) break;
    }
    if (!root) throw std::runtime_error("没有可用的磁盘（D盘到Z盘都不存在），无法下载");
    const std::filesystem::path dir = *root / "kembra" / "tempsoft";
    FWorkDir = dir.string();
    std::filesystem::create_directories(dir);
    MPBar->Clear();
    MPHttp->URL = url;
    MPHttp->StateFileName = (dir / kStateName).string();
    MPHttp->PartCount = kPartCount;
    fileStream_ =
        std::make_unique<engine::OutputFile>(dir / kPartialName, engine::OutputFile::Mode::Create);
    MPHttp->FileStream = fileStream_.get();
    try {
        MPHttp->Start();
        FDownloading = true;
    } catch (const std::exception& e) {
        FreeFileStream();
        AddLogLine("Unable to start download. " + ClassName(e) + ": " + e.what());
    }
}

double TfrmMain::GetRemoteFileSize(const std::string& address) {
    if (address.empty()) return -1;
    const bool viaMirror =
        !env_.mirrorPrefix.empty() && address.find(env_.mirrorPrefix) != std::string::npos;
    try {
        HttpClient client({.followRedirects = viaMirror});
        return static_cast<double>(client.Head(address));
    } catch (const std::exception&) {
        return -1;
    }
}

double TfrmMain::GetDriveFreeBytes(const std::filesystem::path& root) {
    auto free = env_.disk->FreeBytes(root);
    return free ? static_cast<double>(*free) : 0.0;
}

void TfrmMain::btnStopClick() {
    MPHttp->Pause();
    FreeFileStream();
    cmb_selSys->setEnabled(true);
    btnStop->setEnabled(false);
    btnStart->setEnabled(true);
    SetDownCaption("重新下载");
    SetDownLook(true, true);
}

void TfrmMain::btnStartClick() {
    MPBar->Clear();
    const std::filesystem::path dir = WorkDir();
    MPHttp->StateFileName = (dir / kStateName).string();
    MPHttp->PartCount = kPartCount;
    fileStream_ = std::make_unique<engine::OutputFile>(dir / kPartialName,
                                                       engine::OutputFile::Mode::OpenExisting);
    MPHttp->FileStream = fileStream_.get();
    try {
        MPHttp->Resume();
        FDownloading = true;
        cmb_selSys->setEnabled(false);
        btnStart->setEnabled(false);
        btnStop->setEnabled(true);
        SetDownLook(false, false);
    } catch (const std::exception& e) {
        FreeFileStream();
        AddLogLine("Unable to resume download. " + ClassName(e) + ": " + e.what());
    }
}

void TfrmMain::btnContinueClick() {
    FDownloading = true;
    cmb_selSys->setEnabled(false);
    btnContinue->setEnabled(false);
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    SetDownLook(false, false);
    ResumeFromRecord();
}

void TfrmMain::ResumeFromRecord() {
    FWorkDir = FDownIni->ReadString("download", "filepath");
    MPBar->Clear();
    const std::filesystem::path dir = WorkDir();
    MPHttp->StateFileName = (dir / FDownIni->ReadString("download", "Status")).string();
    MPHttp->PartCount = kPartCount;
    fileStream_ = std::make_unique<engine::OutputFile>(
        dir / FDownIni->ReadString("download", "filename"), engine::OutputFile::Mode::OpenExisting);
    MPHttp->FileStream = fileStream_.get();
    try {
        MPHttp->Resume();
        FDownloading = true;
        FResuming = true;
        btnStart->setEnabled(false);
        btnStop->setEnabled(true);
    } catch (const std::exception& e) {
        FreeFileStream();
        AddLogLine("Unable to resume download. " + ClassName(e) + ": " + e.what());
    }
}

void TfrmMain::OnProgressAddSegment(int64_t s, int64_t span, int64_t pos) {
    MPBar->AddSegment(s, span, pos, Qt::blue);
}

void TfrmMain::OnProgressSetPosition(int index, int64_t position) {
    MPBar->SetPosition(index, position);
}

}  // namespace vorlek::app
