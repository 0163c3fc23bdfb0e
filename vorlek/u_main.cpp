// Window construction, start-up, the close path and the auxiliary buttons.
#include "u_main.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "app_setup.h"
#include "picture.h"
#include "program_icon.h"
#include "signed_fetch.h"
#include "speed_cap.h"
#include "update_gate.h"
#include "window_texts.h"

namespace vorlek::app {
namespace {

// The designed frame: outer 491 x 343 around a client area of 483 x 309.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 34;
constexpr int kPanelWidth = 483;
constexpr int kPanelHeight = 309;
constexpr int kStripHeight = 89;
// The background picture's designed size, and the largest side taken from a catalogue.
constexpr int32_t kDesignedImgWidth = 475;
constexpr int32_t kDesignedImgHeight = 305;
constexpr int32_t kMaxPictureSide = 8192;

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect r) {
    auto* b = new QPushButton(Q(caption), parent);
    b->setObjectName(name);
    b->setGeometry(r);
    return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, QRect r, bool blue) {
    auto* l = new QLabel(Q(caption), parent);
    l->setObjectName(name);
    l->setGeometry(r);
    l->setAttribute(Qt::WA_TranslucentBackground);  // drawn over the background picture
    if (blue) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        l->setPalette(p);
    }
    return l;
}

}  // namespace

TfrmMain::TfrmMain(Environment env) : QWidget(nullptr), env_(std::move(env)) {
    BuildControls();
    HTTPFiles = std::make_unique<HttpClient>(HttpOptions{.documentClientHeaders = true});
    if (env_.taskbarButton) taskbarButton_ = env_.taskbarButton(this);
    taskbar_ = std::make_unique<TaskbarProgress>(taskbarButton_.get());
    watch_ = std::make_unique<TransferWatch>(
        *static_cast<engine::DownloadListener*>(this), env_.inhibitor, Gauge, lblSD,
        [this] {
            return engine::DownloadFigures{MPHttp->ContentLength(), MPHttp->ReceivedBytes(),
                                           MPHttp->ElapsedMs(),     MPHttp->Speed(),
                                           MPHttp->Percent(),       MPHttp->Connected(),
                                           MPHttp->OfflineMs()};
        },
        taskbar_.get());
    MPHttp = std::make_unique<engine::MultipartHttpDownloader>(
        [this](std::function<void()> task) {
            QMetaObject::invokeMethod(
                this, [this, task = std::move(task)] { Guarded(task); }, Qt::QueuedConnection);
        },
        watch_.get());
    bool created = false;
    Guarded([this, &created] {
        FormCreate();
        created = true;
    });
    if (!created) ApplyMode(WindowMode::StartupFailed);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

TfrmMain::~TfrmMain() {
    imageCheck_.reset();
    // Stopped while every control and the record still exist: the pause keeps the state file
    // for a resume, and no end event can reach a window half torn down.
    if (MPHttp && MPHttp->Running() && !MPHttp->StateFileName.empty()) {
        try {
            MPHttp->Pause();
        } catch (const std::exception&) {
        }
    }
    FormDestroy();
    // The downloader goes before the file it may still be writing; MPHttp is empty while it
    // goes, so an end event from its teardown finds nothing to act on.
    std::unique_ptr<engine::MultipartHttpDownloader> downloader = std::move(MPHttp);
    downloader.reset();
    fileStream_.reset();
}

void TfrmMain::BuildControls() {
    setObjectName("frmMain");
    setWindowTitle(Q(kAppTitle));
    setWindowIcon(ProgramIcon(ProgramKind::Downloader));
    setFont(DesignFont(12));
    resize(kPanelWidth, kPanelHeight);

    DisplayMemo = new QPlainTextEdit(Q("DisplayMemo"), this);
    DisplayMemo->setObjectName("DisplayMemo");
    DisplayMemo->setGeometry(0, 0, 153, 104);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    Panel1->setFrameShape(QFrame::NoFrame);

    img = new QLabel(Panel1);
    img->setObjectName("img");
    img->setGeometry(0, kStripHeight, kPanelWidth, kPanelHeight - kStripHeight);
    img->setScaledContents(true);
    img->setPixmap(QPixmap::fromImage(RenderPicture(550, 370, QString())));

    Gauge = new PercentGauge(Panel1);
    Gauge->setObjectName("Gauge");
    Gauge->setGeometry(67, 202, 350, 25);

    Label3 = MakeLabel(Panel1, "Label3", "速度(KB/S)：", {69, 180, 72, 12}, true);
    lblSD = MakeLabel(Panel1, "lblSD", "", {141, 180, 229, 12}, true);
    lblJD = MakeLabel(Panel1, "lblJD", "11", {141, 149, 12, 12}, true);
    lblJD->setMinimumWidth(12);
    Label2 = MakeLabel(Panel1, "Label2", "进度(MB)：", {81, 149, 60, 12}, true);
    Label1 = MakeLabel(Panel1, "Label1", "选择系统：", {81, 115, 60, 12}, true);

    BitBtn1 = MakeButton(Panel1, "BitBtn1", "退出", {394, 241, 60, 25});
    btnStop = MakeButton(Panel1, "btnStop", "暂停", {333, 241, 60, 25});
    btnStart = MakeButton(Panel1, "btnStart", "继续", {272, 241, 60, 25});
    btn_down = MakeButton(Panel1, "btn_down", "下载", {150, 241, 60, 25});
    btn_setup = MakeButton(Panel1, "btn_setup", "安装", {89, 241, 60, 25});
    Button1 = MakeButton(Panel1, "Button1", "备份驱动", {28, 241, 60, 25});

    cmb_selSys = new QComboBox(Panel1);
    cmb_selSys->setObjectName("cmb_selSys");
    cmb_selSys->setGeometry(144, 105, 254, 20);
    cmb_selSys->setEditable(false);

    btnContinue = MakeButton(Panel1, "btnContinue", "续传", {211, 241, 60, 25});
    MPBar = new MultiProgressBar(Panel1);
    MPBar->setObjectName("MPBar");
    MPBar->setGeometry(-490, 264, 483, 28);
    lblTS = MakeLabel(Panel1, "lblTS", "lblTS", {0, 208, 30, 12}, false);
    lblTS->setVisible(false);
    Button2 = MakeButton(Panel1, "Button2", "重装教程", {28, 272, 80, 25});
    Button3 = MakeButton(Panel1, "Button3", "使用说明", {204, 272, 80, 25});
    Button4 = MakeButton(Panel1, "Button4", "软件留言", {292, 272, 80, 25});
    Button5 = MakeButton(Panel1, "Button5", "驱动安装教程", {116, 272, 80, 25});

    Panel2 = new QLabel(Q("广告位"), Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(0, 0, kPanelWidth, kStripHeight);
    Panel2->setAlignment(Qt::AlignCenter);
    Panel2->setAutoFillBackground(true);
    imgGG = new QLabel(Panel2);
    imgGG->setObjectName("imgGG");
    imgGG->setGeometry(0, 0, kPanelWidth, kStripHeight);
    imgGG->setScaledContents(true);
    imgGG->setVisible(false);

    Button6 = MakeButton(Panel1, "Button6", "官方网站", {384, 272, 75, 25});

    checkTimer_ = new QTimer(this);
    checkTimer_->setInterval(100);
    connect(checkTimer_, &QTimer::timeout, this, [this] { Guarded([this] { PollImageCheck(); }); });

    // The background lies under every other control.
    img->lower();
    Panel1->raise();
    SetDownLook(true, true);

    QWidget* order[] = {BitBtn1,     btnStop, btnStart, btn_down, btn_setup, Button1, cmb_selSys,
                        btnContinue, Button2, Button3,  Button4,  Button5,   Button6};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    anchored_ = {{Label3, Label3->geometry(), false, true, false},
                 {Label2, Label2->geometry(), false, true, false},
                 {Label1, Label1->geometry(), false, true, false},
                 {BitBtn1, BitBtn1->geometry(), true, true, false},
                 {btn_down, btn_down->geometry(), true, true, false},
                 {Button1, Button1->geometry(), true, true, false},
                 {cmb_selSys, cmb_selSys->geometry(), false, true, true}};

    auto on = [this](QPushButton* b, void (TfrmMain::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(btn_down, &TfrmMain::btn_downClick);
    on(btnStop, &TfrmMain::btnStopClick);
    on(btnStart, &TfrmMain::btnStartClick);
    on(btnContinue, &TfrmMain::btnContinueClick);
    on(btn_setup, &TfrmMain::btn_setupClick);
    on(BitBtn1, &TfrmMain::BitBtn1Click);
    on(Button1, &TfrmMain::Button1Click);
    on(Button2, &TfrmMain::Button2Click);
    on(Button3, &TfrmMain::Button3Click);
    on(Button4, &TfrmMain::Button4Click);
    on(Button5, &TfrmMain::Button5Click);
    on(Button6, &TfrmMain::Button6Click);
    // Only a change by the user; the list's own filling blocks the signal.
    connect(cmb_selSys, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { cmb_selSysChange(); }); });
    ConnectCapMenu();
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int w = width(), h = height();
    Panel1->setGeometry(0, 0, w, h);
    Panel2->setGeometry(0, 0, w, kStripHeight);
    imgGG->setGeometry(0, 0, w, kStripHeight);
    img->setGeometry(0, kStripHeight, w, std::max(0, h - kStripHeight));
    const int dx = w - kPanelWidth, dy = h - kPanelHeight;
    for (const auto& a : anchored_) {
        QRect r = a.designed;
        if (a.bottom) r.translate(0, dy);
        if (a.right && !a.stretch) r.translate(dx, 0);
        if (a.stretch) r.setWidth(std::max(0, r.width() + dx));
        a.w->setGeometry(r);
    }
}

void TfrmMain::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        // The framework's default error box: the failure's own text, the application title.
        env_.dialogs->Error(this, kAppTitle, e.what());
    }
}

void TfrmMain::SetDownLook(bool enabled, bool redBold) {
    btn_down->setEnabled(enabled);
    downRedBold_ = redBold;
    QFont f = btn_down->font();
    f.setBold(redBold);
    btn_down->setFont(f);
    // Active and inactive only: a disabled button keeps the greyed text that tells it is off.
    QPalette p = btn_down->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::ButtonText, redBold ? Qt::red : Qt::black);
    btn_down->setPalette(p);
}

void TfrmMain::ApplyMode(WindowMode mode) {
    mode_ = mode;
    const ModeLayout l = LayoutFor(mode, Facts());
    if (l.downCaption) btn_down->setText(Q(*l.downCaption));
    SetDownLook(l.down, l.redBold);
    btnStop->setEnabled(l.stop);
    btnStart->setEnabled(l.start);
    btnContinue->setEnabled(l.cont);
    btn_setup->setEnabled(l.setup);
    cmb_selSys->setEnabled(l.list);
}

ModeFacts TfrmMain::Facts() const { return {ImageInstallable(), offered_, !items_.empty()}; }

// 安装 only with an image on record and an installer to start for it.
bool TfrmMain::ImageInstallable() const {
    if (!FDownIni) return false;
    const std::string finish = FDownIni->Finish();
    std::error_code ec;
    const std::filesystem::path image = PathFromUtf8(finish);
    if (finish.empty() || !std::filesystem::is_regular_file(image, ec)) return false;
    // ReadyInstaller copies one from the program folder when none lies where it belongs.
    return std::filesystem::is_regular_file(InstallerFor(image, FAppDir), ec) ||
           std::filesystem::is_regular_file(FAppDir / InstallerFile(), ec);
}

bool TfrmMain::DownIsRedBold() const { return downRedBold_; }

const TItemEx* TfrmMain::SelectedItem() const {
    int i = cmb_selSys->currentIndex();
    if (i < 0 || i >= static_cast<int>(items_.size())) return nullptr;
    return &items_[static_cast<size_t>(i)];
}

void TfrmMain::FormCreate() {
    FDownloading = FResuming = FResumeFailed = false;
    FAppDir = env_.appDir;
    ApplyMaxSpeed(ReadMaxSpeed(FAppDir / "set.ini"));
    Gauge->setMinimum(0);
    Gauge->setValue(0);
    FDownIni = std::make_unique<ResumeRecord>(
        FAppDir / kRecordName, [this](const std::string& what) { RecordFailed(what); });
    const std::string installed = ReadInstalledVersion(FAppDir / "set.ini");
    const UpdateGate gate(FAppDir, env_.server + kManifestPath);
    FCatalog = xml::LoadXmlText(HTTPFiles->Get(env_.server + kManifestPath));
    const std::string published = ManifestVersion(*FCatalog);
    const std::string heldBack =
        installed != published ? gate.HoldBack(published, *HTTPFiles) : std::string();
    if (!heldBack.empty())
        AddLogLine("Version \"" + installed + "\" runs without updating to \"" + published +
                   "\": " + heldBack);
    if (installed != published && heldBack.empty()) {
        // The updater by its full path: a file of that name in the current folder never runs.
        if (!env_.shell->StartProgram(FAppDir / env_.updaterName))
            AddLogLine("Cannot start " + Utf8Of(FAppDir / env_.updaterName));
        if (env_.quit) env_.quit();
    }
    FCatalog = xml::LoadXmlText(FetchCatalogue());
    LoadPageSettings();
    // The window takes its fixed size from the background picture's.
    outerSize_ = QSize(FImgWidth + 16, FImgHeight + 38);
    QSize client(std::max(0, outerSize_.width() - kFrameWidth),
                 std::max(0, outerSize_.height() - kFrameHeight));
    setFixedSize(client);
    QPixmap background;
    const auto backgroundFile = FAppDir / "background.jpg";
    if (!background.load(QString::fromStdString(Utf8Of(backgroundFile)), "JPG"))
        throw std::runtime_error("cannot load the picture " + Utf8Of(backgroundFile));
    img->setPixmap(background);
    FillSystemList();
    offered_ = false;
    ApplyMode(WindowMode::Idle);
    lblJD->clear();
    watch_->ShowSpeed("");
    RestoreFromRecord();
}

std::string TfrmMain::FetchCatalogue() {
    const std::string url = env_.server + kCataloguePath;
    std::string bytes = HTTPFiles->Get(url);
    if (env_.cataloguePublicKey.empty()) return bytes;
    // Checked before anything of it is read: no address in a refused catalogue is contacted.
    const SignatureCheck check =
        VerifyFetchedDocument(HttpOptions{.documentClientHeaders = true}, url, "down.xml", bytes,
                              env_.cataloguePublicKey, FAppDir);
    if (!check.detail.empty())
        AddLogLine(std::string(check ? "The catalogue's signature is good, but " : "Refused ") +
                   url + ": " + check.detail);
    if (!check) throw std::runtime_error(CatalogueRefusedText(check.reason));
    signed_ = true;
    return bytes;
}

void TfrmMain::LoadPageSettings() {
    PageSettings s = vorlek::LoadPageSettings(*FCatalog);
    // A catalogue without imgset, or with a size no window can take, gets the designed
    // picture size rather than a window of a few pixels.
    auto usable = [](int32_t v) { return v > 0 && v <= kMaxPictureSide; };
    FImgHeight = s.hasImgset && usable(s.imgHeight) ? s.imgHeight : kDesignedImgHeight;
    FImgWidth = s.hasImgset && usable(s.imgWidth) ? s.imgWidth : kDesignedImgWidth;
    FTutorialUrl = s.memo[1];
    FDriverTutorialUrl = s.memo[2];
    FFeedbackUrl = s.memo[3];
    FHomeUrl = s.memo[4];
    FAdImageUrl = s.memo[5];
    FTotalCount = s.memo[6];
    if (FAdImageUrl.empty()) return;
    try {
        HttpClient client;
        std::string data = client.Get(FAdImageUrl);
        QPixmap picture;
        if (!picture.loadFromData(reinterpret_cast<const uchar*>(data.data()),
                                  static_cast<uint>(data.size()), "JPG"))
            throw std::runtime_error("not a JPEG picture");
        imgGG->setPixmap(picture);
        imgGG->setVisible(true);
    } catch (const std::exception&) {
        env_.dialogs->Information(this, "提示", "广告位对应的网址不存在!");
    }
}

void TfrmMain::FillSystemList() {
    const QSignalBlocker block(cmb_selSys);
    for (TItemEx& item : SystemEntries(*FCatalog)) {
        int64_t length = 0;
        if (signed_ && !Authenticated(item, length)) {
            // A signed list vouches for an image only through its digest and length.
            AddLogLine("Not offered: the signed catalogue gives \"" + item.name +
                       "\" no sha256 and size");
            continue;
        }
        cmb_selSys->addItem(Q(item.name));
        items_.push_back(std::move(item));
    }
    if (cmb_selSys->count() > 0) cmb_selSys->setCurrentIndex(0);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    Guarded([this] { FormClose(); });
    e->accept();  // never vetoed
}

void TfrmMain::FormClose() {
    // A check cut short keeps the image and the record as they were: the transfer is offered
    // again at the next start and checked then.
    checkTimer_->stop();
    imageCheck_.reset();
    if (!FDownloading) return;
    if (btnStop->isEnabled() && !MPHttp->StateFileName.empty()) {
        // Pause returns once the state file is written: the next start can resume from it.
        MPHttp->Pause();
        FreeFileStream();
    }
    WriteRecord(std::nullopt);
}

void TfrmMain::FormDestroy() { FDownIni.reset(); }

bool TfrmMain::event(QEvent* e) {
    if (e->type() == WM_INSTALL_PROMPT) {
        Guarded([this] { WMInstallPrompt(); });
        return true;
    }
    return QWidget::event(e);
}

// ---- auxiliary buttons ----

void TfrmMain::BitBtn1Click() { close(); }

void TfrmMain::Button1Click() {
    if (!env_.shell->StartProgram(FAppDir / "DRVBAK.EXE"))
        AddLogLine("Cannot start " + Utf8Of(FAppDir / "DRVBAK.EXE"));
}

void TfrmMain::Button3Click() { OpenOrReport(Utf8Of(FAppDir / "help.txt")); }

void TfrmMain::Button2Click() { OpenWebPage(FTutorialUrl); }
void TfrmMain::Button4Click() { OpenWebPage(FFeedbackUrl); }
void TfrmMain::Button5Click() { OpenWebPage(FDriverTutorialUrl); }
void TfrmMain::Button6Click() { OpenWebPage(FHomeUrl); }

// Addresses come from the catalogue: only web pages are opened, never a local file or script.
void TfrmMain::OpenWebPage(const std::string& url) {
    if (!IsWebAddress(url)) {
        AddLogLine("Not opened (not a web address): " + url);
        return;
    }
    OpenOrReport(url);
}

// Without a desktop handler to start (xdg-open missing; on Windows, no program for the type)
// a click would otherwise do nothing.
void TfrmMain::OpenOrReport(const std::string& target) {
    if (env_.shell->OpenDocument(target)) return;
    AddLogLine("Cannot open " + target + ": the desktop has no program for it (xdg-open)");
    env_.dialogs->Error(this, "错误", "无法打开：" + target);
}

void TfrmMain::AddLogLine(const std::string& text) {
    DisplayMemo->appendPlainText(Q(LogText(text)));  // the log file's lines, no more
    if (env_.log) env_.log->Append(text);
}

}  // namespace vorlek::app
