// Download control: starting, pausing, continuing and resuming the image's download, the
// drive choice and the size probe. A download the window cannot start is refused with a box
// that says why, and the window is left as it was before the click.
#include "app_setup.h"
#include "download_drives.h"
#include "paths.h"
#include "state_file.h"
#include "u_main.h"
#include "window_texts.h"

namespace vorlek::app {
namespace {

constexpr int kPartCount = 20;
const char* kNoAddressText = "该系统对应的网址不存在！";

std::string ClassName(const std::exception& e) {
    if (dynamic_cast<const engine::StateFileError*>(&e)) return "EStateFileError";
    if (dynamic_cast<const engine::OutputFileError*>(&e)) return "EFileStreamError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "EArgumentError";
    return "Exception";
}

}  // namespace

void TfrmMain::FreeFileStream() {
    if (MPHttp) MPHttp->FileStream = nullptr;
    fileStream_.reset();
}

// Nothing of the transfer is left to continue: the record forgets it, and a new download is
// the only way on.
void TfrmMain::ForgetTransfer() {
    FDownIni->ClearTransfer();
    FDownloading = false;
    offered_ = false;
}

void TfrmMain::btn_downClick() {
    WindowMode before = mode_;
    if (FDownloading && (btnStop->isEnabled() || FResumeFailed)) {
        if (!env_.dialogs->Question(this, "询问", "是否重新下载?")) return;
        if (!MPHttp->StateFileName.empty()) MPHttp->Pause();
        FreeFileStream();
        std::error_code ec;
        const ResumeRecord::Transfer t = FDownIni->ReadTransfer();
        const std::filesystem::path dir = t.folder;
        if (!t.partialName.empty()) std::filesystem::remove(dir / t.partialName, ec);
        if (!t.stateName.empty()) std::filesystem::remove(dir / t.stateName, ec);
        // The old transfer is gone: a refusal from here on leaves the idle layout, and the
        // record no longer offers its files.
        ForgetTransfer();
        ApplyMode(WindowMode::Idle);
        before = mode_;
    }
    FResumeFailed = false;
    const TItemEx* item = SelectedItem();
    const double size = GetImageSize(item);
    if (size == -1) {
        ApplyMode(before);
        env_.dialogs->Information(this, "提示", kNoAddressText);
        return;
    }
    // Told before anything is written or the earlier image goes: the server offers another file
    // than the signed list vouches for.
    if (const int64_t expected = TransferPlan::ForEntry(*item, signed_).ExpectedLength();
        expected >= 0 && size != expected) {
        ApplyMode(before);
        AddLogLine("Not downloaded: " + item->url + " is " +
                   std::to_string(static_cast<int64_t>(size)) +
                   " bytes long, the signed catalogue says " + std::to_string(expected));
        env_.dialogs->Error(this, "错误", WrongLengthText());
        return;
    }
    // The earlier finished image goes only once the new one is known to exist.
    const std::string finish = FDownIni->Finish();
    if (!finish.empty()) {
        std::error_code ec;
        std::filesystem::remove(finish, ec);
        FDownIni->SetFinish("");
    }
    ApplyMode(WindowMode::Running);
    Gauge->setValue(0);
    watch_->ShowSpeed("");
    try {
        StartDownload();
    } catch (const DownloadRefused& refused) {
        ApplyMode(before);
        if (refused.error)
            env_.dialogs->Error(this, "错误", refused.text);
        else
            env_.dialogs->Information(this, "提示", refused.text);
    }
}

// The first drive from D to Z with strictly more room than the image; when none has room,
// the highest drive present; none when no drive exists.
std::optional<std::filesystem::path> TfrmMain::ChooseDrive(double size) {
    std::optional<std::filesystem::path> root;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (!env_.drives.Exists(letter)) continue;
        root = env_.drives.Root(letter);
        if (GetDriveFreeBytes(*root) > size) break;
    }
    return root;
}

void TfrmMain::StartDownload() {
    const TItemEx* item = SelectedItem();
    std::string answered;
    const double size = GetImageSize(item, &answered);
    if (size == -1) throw DownloadRefused{false, kNoAddressText};
    if (answered != item->url)
        AddLogLine(item->url + " does not answer; " + answered + " gives the length");
    const std::optional<std::filesystem::path> root = ChooseDrive(size);
    if (!root) throw DownloadRefused{true, NoDriveText(MappedFolders(env_.drives))};
    const std::filesystem::path dir = *root / "kembra" / "tempsoft";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw DownloadRefused{true, UnwritableFolderText(dir, ec)};
    std::unique_ptr<engine::OutputFile> file;
    try {
        file = std::make_unique<engine::OutputFile>(dir / kPartialName,
                                                    engine::OutputFile::Mode::Create);
    } catch (const engine::OutputFileError& e) {
        AddLogLine(e.what());
        throw DownloadRefused{
            true, UnwritableFolderText(dir, std::error_code(e.error(), std::generic_category()))};
    }
    // The partial image just emptied is no longer the complete one an earlier completion left:
    // the next start must not finish it.
    if (FDownIni->Complete()) FDownIni->SetComplete(false);
    FWorkDir = Utf8Of(dir);
    recordFailureShown_ = false;  // a new download may tell of the record once more
    FPlan = TransferPlan::ForEntry(*item, signed_);
    MPHttp->URL = FPlan.Url();
    PrepareRun(dir / kStateName);
    const std::optional<std::string> refused =
        Launch(Begin::Start, [&] { return std::move(file); });
    if (refused) return;  // logged; the record still names what it named
    // The downloader saves its state as soon as the first bytes are on the disk, before the
    // first statistics: the record names the transfer from its start, so a program ended in
    // that second still offers it.
    WriteRecord(std::nullopt);
}

void TfrmMain::PrepareRun(const std::filesystem::path& stateFile) {
    MPBar->Clear();
    MPHttp->StateFileName = Utf8Of(stateFile);
    MPHttp->PartCount = kPartCount;
    chunksVerified_ = false;
    FPlan.Give(*MPHttp, [this](const std::string& line) { AddLogLine(line); });
}

std::optional<std::string> TfrmMain::Launch(
    Begin how, const std::function<std::unique_ptr<engine::OutputFile>()>& open) {
    pausing_ = false;  // a pause's end still queued is dropped once the new run starts
    try {
        fileStream_ = open();
        MPHttp->FileStream = fileStream_.get();
        if (how == Begin::Start)
            MPHttp->Start();
        else
            MPHttp->Resume();
        FDownloading = true;
        return std::nullopt;
    } catch (const std::exception& e) {
        FreeFileStream();
        AddLogLine(std::string(how == Begin::Start ? "Unable to start download. "
                                                   : "Unable to resume download. ") +
                   ClassName(e) + ": " + e.what());
        return std::string(e.what());
    }
}

// The image's length from the first of the entry's addresses that answers: a dead or slow
// server does not stall the one download the user sees.
double TfrmMain::GetImageSize(const TItemEx* item, std::string* answered) {
    if (!item) return -1;
    std::vector<std::string> sources{item->url};
    sources.insert(sources.end(), item->mirrors.begin(), item->mirrors.end());
    for (const std::string& source : sources) {
        const double size = GetRemoteFileSize(source);
        if (size == -1) continue;
        if (answered) *answered = source;
        return size;
    }
    return -1;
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
    // Nothing of this run was set up: an earlier run's record is not this command's to touch.
    if (MPHttp->StateFileName.empty()) return;
    // Only a transfer that runs has an end to wait for; the pause is judged by that end.
    pausing_ = MPHttp->Running();
    MPHttp->Pause();
    FreeFileStream();
    // Nothing ran (a start whose first request failed, a resume that could not begin) and no
    // earlier pause saved a state: 继续 would have nothing to continue from.
    std::error_code ec;
    if (!pausing_ && !std::filesystem::is_regular_file(PathFromUtf8(MPHttp->StateFileName), ec))
        return PauseEnded();
    ApplyMode(WindowMode::Paused);
}

// A continue after a pause in this run: the transfer and its plan are the ones it paused.
void TfrmMain::btnStartClick() {
    const std::filesystem::path dir = WorkDir();
    PrepareRun(dir / kStateName);
    // Opened before the run begins: a partial image gone since the pause is the handler's
    // failure, told in its box, and the window stays paused.
    auto file = std::make_unique<engine::OutputFile>(dir / kPartialName,
                                                     engine::OutputFile::Mode::OpenExisting);
    const std::optional<std::string> refused =
        Launch(Begin::Resume, [&] { return std::move(file); });
    if (!refused) ApplyMode(WindowMode::Running);
}

void TfrmMain::btnContinueClick() {
    FDownloading = true;
    ApplyMode(WindowMode::Running);
    ResumeFromRecord();
}

void TfrmMain::ResumeFromRecord() {
    const ResumeRecord::Transfer t = FDownIni->ReadTransfer();
    FWorkDir = t.folder;
    recordFailureShown_ = false;
    const std::filesystem::path dir = WorkDir();
    FPlan = RecordedPlan();
    PrepareRun(dir / t.stateName);
    const std::optional<std::string> refused = Launch(Begin::Resume, [&] {
        return std::make_unique<engine::OutputFile>(dir / t.partialName,
                                                    engine::OutputFile::Mode::OpenExisting);
    });
    if (!refused) {
        FResuming = true;
        return;
    }
    // Nothing runs: the running layout would wait for an end that never comes.
    FResumeFailed = true;
    ApplyMode(WindowMode::ResumeFailed);
    env_.dialogs->Information(this, "提示", "续传失败!\n" + ResumeNotBegunText(*refused));
}

TransferPlan TfrmMain::RecordedPlan() const {
    return TransferPlan::ForRecord(items_, FDownIni->Url(), signed_);
}

void TfrmMain::OnProgressAddSegment(int64_t s, int64_t span, int64_t pos) {
    MPBar->AddSegment(s, span, pos, Qt::blue);
}

void TfrmMain::OnProgressSetSpan(int index, int64_t span) { MPBar->SetSpan(index, span); }

void TfrmMain::OnProgressSetPosition(int index, int64_t position) {
    MPBar->SetPosition(index, position);
}

}  // namespace vorlek::app
