#include "u_main.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "app_setup.h"
#include "file_error.h"
#include "http_client.h"
#include "ini_text.h"
#include "paths.h"
#include "replaced_files.h"
#include "signed_fetch.h"
#include "text_codec.h"
#include "update_records.h"

namespace vorlek::update {
namespace {

const char* kCaption = "自动更新";
const char* kErrorCaption = "错误";
const char* kRetryHint = "点“重试”再次更新，或点“退出”先使用当前版本（下次启动时再更新）。";
const char* kProofName = "start-proof.txt";

}  // namespace

TfrmMain::TfrmMain(Environment env)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool), env_(std::move(env)) {
    setObjectName("frmMain");
    setWindowTitle(Q(kCaption));
    setFont(DesignFont(12));
    setFixedSize(317, 47);
    Button1 = new QPushButton(Q("获取更新"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(0, 0, 75, 25);
    Button2 = new QPushButton(Q("更新"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(32, 0, 75, 25);
    pnlInfo = new QLabel(Q("pnlInfo"), this);
    pnlInfo->setObjectName("pnlInfo");
    pnlInfo->setGeometry(0, 0, 317, 47);
    pnlInfo->setAlignment(Qt::AlignCenter);
    pnlInfo->setAutoFillBackground(true);
    pnlInfo->setCursor(Qt::WaitCursor);
    pnlInfo->setFont(DesignFont(12));
    pnlInfo->raise();  // lies over both buttons, which are never seen
    tmDown = new QTimer(this);
    tmDown->setInterval(200);
    tmCopy = new QTimer(this);
    tmCopy->setInterval(200);
    connect(tmDown, &QTimer::timeout, this, [this] { Guarded([this] { tmDownTimer(); }); });
    connect(tmCopy, &QTimer::timeout, this, [this] { Guarded([this] { tmCopyTimer(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
    Guarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate() {
    InitUpdater();
    FLists.Clear();
    FDownThread = nullptr;
    FCopyThread = nullptr;
}

void TfrmMain::InitUpdater() {
    // The tool-window flag set in the constructor keeps the updater off the taskbar.
    FBaseDir = BaseDirText(env_.programDir);
    FSetIni = std::make_unique<IniFile>(env_.programDir / "set.ini");
    FLocalVersion = FSetIni->ReadString("update", "version");
    FManifestUrl = env_.manifestUrl;
}

int TfrmMain::LoadManifest() {
    FLists.Clear();
    refusal_.clear();
    FServerSerial.clear();
    std::unique_ptr<Document> doc;
    std::string body;
    const HttpOptions options{.followRedirects = true, .maxRedirects = 15, .stallTimeoutMs = 5000};
    HttpClient files(options);
    try {
        body = files.Get(FManifestUrl);
    } catch (const std::exception& e) {
        // The box names this log: it must hold the cause.
        Log("Cannot read the update manifest " + FManifestUrl + ": " + e.what());
        return -1;
    }
    if (!env_.publicKey.empty()) {
        // The manifest's exact bytes must carry the publisher's signature, and be no older than
        // one already installed from: an old signed manifest would roll the program back.
        const SignatureCheck check = VerifyFetchedDocument(options, FManifestUrl, "update.xml",
                                                           body, env_.publicKey, env_.programDir);
        if (!check.detail.empty())
            Log(std::string(check ? "The manifest's signature is good, but " : "Refused ") +
                FManifestUrl + ": " + check.detail);
        if (!check) {
            refusal_ = "更新配置文件的签名无效，已拒绝更新（" + check.reason + "）";
            return kRefused;
        }
        FServerSerial = std::to_string(check.fields.serial);
    }
    try {
        doc = xml::LoadXmlText(body);
    } catch (const std::exception& e) {
        Log("Cannot read the update manifest " + FManifestUrl + ": " + e.what());
        return -1;
    }
    try {
        FServerVersion = ManifestVersion(*doc);
    } catch (const UnusableManifest& e) {
        // As a manifest that does not parse: no version could be recorded from it.
        Log("Cannot use the update manifest " + FManifestUrl + ": " + e.what());
        return -1;
    }
    if (FServerVersion == FLocalVersion) return 0;
    // A version that did not start is not installed again until its manifest changes.
    if (const auto failed = ReadFailedVersion(env_.programDir);
        failed && failed->Same(FServerVersion, FServerSerial))
        return kFailedBefore;
    BuildLists(*doc, FBaseDir, FLists);
    // Nothing is fetched for an update that would write outside the program folder or, with a
    // signing key, install a file without a published digest.
    refusal_ = CheckLists(FBaseDir, FLists, !env_.publicKey.empty());
    if (!refusal_.empty()) {
        FLists.Clear();
        return kRefused;
    }
    const size_t listed = FLists.size();
    if (const size_t installed = DropInstalledEntries(FLists)) {
        Log(std::to_string(installed) + " of " + std::to_string(listed) +
            " file(s) are installed already (same SHA-256): neither fetched nor copied");
        if (FLists.size() == 0) return kAlreadyInstalled;
    }
    return 2;
}

void TfrmMain::Button1Click() {
    int r = LoadManifest();
    Log("Checked " + FManifestUrl + ": installed version \"" + FLocalVersion + "\", published \"" +
        FServerVersion + "\", " + std::to_string(FUrls.size()) + " file(s) to update (result " +
        std::to_string(r) + ")");
    if (r == kRefused) {
        FailAndOfferRetry(refusal_);
        return;
    }
    if (r == kFailedBefore) {
        KeepInstalledVersionForNow("version \"" + FServerVersion + "\" (serial \"" + FServerSerial +
                                   "\") failed its start before; it is not installed again "
                                   "until the manifest changes");
        return;
    }
    if (r == kAlreadyInstalled) {
        FSetIni->WriteString("update", "version", FServerVersion);
        Log("Every listed file is installed already; installed version is now \"" + FServerVersion +
            "\"");
        StartMainProgramAndClose();
        return;
    }
    if (r == -1) {
        env_.dialogs->Error(this, kErrorCaption, "打开更新配置文件错误");
        // The main program may read the manifest where the updater could not: it must not
        // hand straight back, or the two would start each other in turn.
        KeepInstalledVersionForNow("the update manifest could not be read");
        return;
    }
    if (FUrls.empty()) {
        // Versions that differ with nothing to fetch cannot be installed: the main program
        // runs the installed one without handing back at once.
        if (r == 2)
            KeepInstalledVersionForNow("the manifest of version \"" + FServerVersion +
                                       "\" lists no file");
        else
            StartMainProgramAndClose();
        return;
    }
    show();
    pnlInfo->setText(Q("发现新版本,软件更新中...,请稍候!"));
    if (!FDownThread) {
        downWorker_ = std::make_unique<TDownThread>(FUrls, FDownDirs, FFileNames, FLists.sha256s,
                                                    FLists.sizes);
        FDownThread = downWorker_.get();
        FDownThread->Resume();
        tmDown->start();
    }
}

void TfrmMain::tmDownTimer() {
    if (!FDownThread) return;
    if (FDownThread->FFailed.load(std::memory_order_acquire)) {
        tmDown->stop();
        FailAndOfferRetry("下载更新文件失败：" + FDownThread->Error());
        return;
    }
    const auto [index, busy] = FDownThread->Snapshot();
    if (index != static_cast<int32_t>(FUrls.size()) - 1 || busy) return;
    tmDown->stop();
    FDownThread = nullptr;
    Log("Downloaded " + std::to_string(FUrls.size()) + " file(s)");
    Button2Click();
}

void TfrmMain::Button2Click() {
    QThread::msleep(200);
    if (FCopyThread) return;
    // A running program file the copy moves aside is removed at a later start, which looks
    // only in the folders listed here.
    std::vector<std::filesystem::path> folders;
    for (const auto& dir : FCopyDirs) folders.push_back(NativePath(dir));
    // Every file of the version goes beside its target first; the installed ones stay whole
    // until the new version has proven itself. set.ini is one of them: its new version is
    // switched with the files, and rolled back with them.
    std::vector<std::filesystem::path> targets;
    for (size_t i = 0; i < FCopyDirs.size(); ++i)
        targets.push_back(NativePath(FCopyDirs[i]) / PathFromUtf8(FFileNames[i]));
    targets.push_back(env_.programDir / "set.ini");
    // A folder that takes no record (read-only, a name taken) fails the update like a copy
    // that fails: the user is offered 重试 and 退出, never left with nothing started.
    try {
        RecordUpdatedFolders(env_.programDir, folders);
        journal_ = std::make_unique<InstallJournal>(Disk(), env_.programDir);
        journal_->Begin(FLocalVersion, FServerVersion, FServerSerial, targets);
    } catch (const std::exception& e) {
        Log(std::string("Cannot begin the update: ") + e.what());
        RollBackQuietly();
        FailAndOfferRetry(std::string("复制更新文件失败：") + e.what());
        return;
    }
    copyWorker_ = std::make_unique<TCopyFileThread>(FDownDirs, FCopyDirs, FFileNames,
                                                    InstallJournal::kStagedSuffix);
    FCopyThread = copyWorker_.get();
    FCopyThread->Resume();
    tmCopy->start();
}

void TfrmMain::tmCopyTimer() {
    if (!FCopyThread) return;
    if (FCopyThread->FFailed.load(std::memory_order_acquire)) {
        tmCopy->stop();
        RollBackQuietly();
        FailAndOfferRetry("复制更新文件失败：" + FCopyThread->Error());
        return;
    }
    const auto [index, percent] = FCopyThread->Snapshot();
    if (index != static_cast<int32_t>(FUrls.size()) - 1 || percent != 100) return;
    tmCopy->stop();
    FCopyThread = nullptr;
    try {
        StageVersionFile();
        journal_->Switch();
    } catch (const std::exception& e) {
        Log(std::string("Cannot put the new version in place: ") + e.what());
        RollBackQuietly();
        FailAndOfferRetry(std::string("安装更新失败：") + e.what());
        return;
    }
    Log("Copied " + std::to_string(FUrls.size()) + " file(s); installed version is now \"" +
        FServerVersion + "\", on trial until it proves its start");
    pnlInfo->setText(Q("发现新版本,软件更新中...,已完成!"));
    StartTrialOfNewVersion();
}

// The new set.ini: the installed one (or, when the release lists one, its own) with the new
// version, written beside set.ini like every other file of the version.
void TfrmMain::StageVersionFile() {
    const std::filesystem::path installed = env_.programDir / "set.ini";
    const std::filesystem::path staged = InstallJournal::StagedName(installed);
    // Begin removed what was staged before, so a staged set.ini now is the release's own.
    // Written straight to its staged name, with no temporary file a kill could leave behind:
    // the journal syncs it before the switch.
    std::optional<std::string> text = Disk().Read(staged, InstallJournal::kMaxBytes);
    if (!text) text = Disk().Read(installed, InstallJournal::kMaxBytes);
    const std::string version = text::Utf8ToSystem(FServerVersion);
    if (const std::string problem = ini::WriteProblem("update", "version", version);
        !problem.empty())
        throw FileError("write", staged, problem);
    Disk().Write(staged, ini::SetValues(text.value_or(""), "update", {{"version", version}}));
}

bool TfrmMain::UpdaterReplaced() const {
    // The updater loads its own file and the libraries beside it.
    const std::filesystem::path updater = env_.programDir / env_.updaterProgram;
    for (const InstallFile& f : journal_->Record().files)
        if (f.target == updater.lexically_normal() ||
            (IsProgramFile(f.target) && f.target.extension() != ".exe" &&
             f.target.parent_path() == env_.programDir.lexically_normal()))
            return true;
    return false;
}

void TfrmMain::StartTrialOfNewVersion() {
    std::vector<std::filesystem::path> programs;
    if (UpdaterReplaced()) programs.push_back(env_.programDir / env_.updaterProgram);
    programs.push_back(env_.programDir / env_.mainProgram);
    trial_ = std::make_unique<StartTrial>(
        *env_.shell, env_.programDir / kProofName, env_.trialDeadline,
        [this](const StartTrial::Outcome& o) { Guarded([this, o] { TrialDone(o); }); }, this);
    trial_->Run(std::move(programs));
}

void TfrmMain::TrialDone(const StartTrial::Outcome& outcome) {
    if (outcome.proven) {
        try {
            journal_->Commit();
        } catch (const std::exception& e) {
            // The new version runs; the next start finishes removing the old one's files.
            Log(std::string("Cannot remove the previous version's files yet: ") + e.what());
        }
        ForgetFailedVersion(env_.programDir);
        Log("Version \"" + FServerVersion +
            "\" proved its start; the previous version's files "
            "are removed");
        close();
        return;
    }
    const std::string program = Utf8Of(outcome.program.filename());
    Log("Version \"" + FServerVersion + "\" failed its start: " + Utf8Of(outcome.program) + ": " +
        outcome.howForLog + "; putting back version \"" + FLocalVersion + "\"");
    RollBackQuietly();
    try {
        RecordFailedVersion(env_.programDir, {FServerVersion, FServerSerial});
    } catch (const std::exception& e) {
        // Without the record the previous version would hand straight back to an updater that
        // cannot run beside this one, and the user would be left with nothing: this start of
        // it leaves the updater alone.
        Log(std::string("Cannot keep the failed version's record: ") + e.what());
        qputenv(kPutOffVariable, "1");
    }
    const std::filesystem::path main = env_.programDir / env_.mainProgram;
    const bool started = env_.shell->StartProgram(main);
    Log(started ? "Started the previous version again" : "Could not start " + Utf8Of(main));
    // The previous version's window comes up while the box is shown; the box must not end up
    // under it unread.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    env_.dialogs->Information(this, "提示",
                              "新版本 " + FServerVersion + " 无法正常启动：" + program + " " +
                                  outcome.how + "。\n\n已恢复为原来的版本" +
                                  (FLocalVersion.empty() ? "" : " " + FLocalVersion) +
                                  (started ? "，并已重新启动。" : "，但无法启动：" + Utf8Of(main)) +
                                  "\n在发布新的更新之前，不会再次安装这个版本。");
    close();
}

void TfrmMain::RollBackQuietly() {
    if (!journal_) return;
    try {
        journal_->RollBack();
    } catch (const std::exception& e) {
        // The journal stays; the next start of either program rolls back again.
        Log(std::string("Cannot roll the update back yet: ") + e.what());
    }
    journal_.reset();
}

InstallDisk& TfrmMain::Disk() const { return env_.disk ? *env_.disk : SystemInstallDisk(); }

// The main program runs its installed version this once; its next start tries the update again.
void TfrmMain::KeepInstalledVersionForNow(const std::string& why) {
    Log("Starting the installed version without updating: " + why);
    try {
        PutOffUpdateOnce(env_.programDir);
    } catch (const std::exception& e) {
        // Without the note the main program would hand straight back to the updater, and the
        // user would never get in: the program started below is told through its environment.
        Log(std::string("Cannot note that the update is put off: ") + e.what());
        qputenv(kPutOffVariable, "1");
    }
    StartMainProgramAndClose();
}

void TfrmMain::StartMainProgramAndClose() {
    // By full path in the program folder: never a same-named file in the current folder.
    const std::filesystem::path program = env_.programDir / env_.mainProgram;
    // The updater is the user's last sight of the tool: a main program that does not start
    // would otherwise leave nothing on the screen and nothing said.
    if (!env_.shell->StartProgram(program)) {
        Log("Could not start " + Utf8Of(program));
        env_.dialogs->Error(this, kErrorCaption, "无法启动主程序：" + Utf8Of(program));
    }
    close();
}

// A failed or refused update says why and lets the user try again at once (the network is
// back, a program holding a file is closed); 退出 runs the installed version, which leaves the
// updater alone for that start, so that the two programs never start each other in turn. The
// old version stays recorded either way.
void TfrmMain::FailAndOfferRetry(const std::string& message) {
    if (!env_.dialogs->RetryOrQuit(this, kErrorCaption, message + "\n\n" + kRetryHint)) {
        KeepInstalledVersionForNow("the user chose it after: " + message);
        return;
    }
    Log("Trying the update again");
    tmDown->stop();
    tmCopy->stop();
    FDownThread = nullptr;
    FCopyThread = nullptr;
    trial_.reset();
    // Both workers have stopped at their failure or never ran: joining them is immediate, and
    // only then may the check rebuild the lists they read.
    downWorker_.reset();
    copyWorker_.reset();
    QTimer::singleShot(0, this, [this] { Guarded([this] { Button1Click(); }); });
}

void TfrmMain::Log(const std::string& event) {
    if (env_.log) env_.log->Append(event);
}

void TfrmMain::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        std::string text = e.what();
        if (text.empty() || text.back() != '.') text += '.';
        tmDown->stop();
        tmCopy->stop();
        env_.dialogs->Error(this, kCaption, text);
        close();
    }
}

void TfrmMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (finished_) {  // start-up already failed and was reported
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (shown_) return;
    shown_ = true;
    // FormShow: the check runs once the window is on screen.
    QTimer::singleShot(0, this, [this] { Guarded([this] { Button1Click(); }); });
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    finished_ = true;
    QWidget::closeEvent(e);
    emit Closed();
}

}  // namespace vorlek::update
