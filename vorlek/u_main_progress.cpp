// The progress display and the resume record "down.ini": statistics, the restore at start-up
// and the selection change.
#include <QCoreApplication>
#include <cstdio>

#include "app_setup.h"
#include "u_main.h"
#include "window_texts.h"

namespace vorlek::app {

std::string MegabyteText(int64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1024 / 1024);
    return buf;
}

int WholePercent(double percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3.0f", percent);
    return std::atoi(buf);
}

std::string KilobytesPerSecondText(double speed) {
    return std::to_string(static_cast<int32_t>(speed) / 8);
}

std::string StatsLine(int64_t received, double percent, double speed, double elapsedMs) {
    char pct[32], spd[32], elapsed[32];
    std::snprintf(pct, sizeof pct, "%3.0f", percent);
    std::snprintf(spd, sizeof spd, "%6.2f", speed);
    // "hh:nn:ss": hours of the day, so a run past 24 h wraps as the date-time format does.
    long s = static_cast<long>(elapsedMs / 1000);
    std::snprintf(elapsed, sizeof elapsed, "%02ld:%02ld:%02ld", (s / 3600) % 24, (s / 60) % 60,
                  s % 60);
    return "已下载(MB):" + MegabyteText(received) + " 完成:" + pct + "%" + " 速度(KB/秒):" + spd +
           " 耗时:" + elapsed;
}

void TfrmMain::MPHttpShowStats() {
    const int percent = WholePercent(MPHttp->Percent());
    Gauge->setMaximum(100);
    Gauge->setValue(percent);
    lblTS->setText(Q(StatsLine(MPHttp->ReceivedBytes(), MPHttp->Percent(), MPHttp->Speed(),
                               MPHttp->ElapsedMs())));
    watch_->ShowSpeed(KilobytesPerSecondText(MPHttp->Speed()));
    lblJD->setText(
        Q(MegabyteText(MPHttp->ReceivedBytes()) + "/" + MegabyteText(MPHttp->ContentLength())));
    lblJD->adjustSize();
    WriteRecord(percent);
}

void TfrmMain::WriteRecord(std::optional<int> percent) {
    FDownIni->WriteTransfer(MPHttp->URL, FWorkDir, MPHttp->ReceivedBytes(), MPHttp->ContentLength(),
                            percent);
}

// The download and its completion go on without the record; the user hears of it once per
// download, not with every statistics second.
void TfrmMain::RecordFailed(const std::string& what) {
    if (recordFailureShown_) return;
    recordFailureShown_ = true;
    AddLogLine("Resume record failed: " + what);
    env_.dialogs->Error(this, "错误",
                        FDownIni->LastFailureWasRead() ? RecordReadFailureText(FDownIni->Path())
                                                       : RecordFailureText(FDownIni->Path()));
}

void TfrmMain::ShowRecordedProgress() {
    const ResumeRecord::Transfer t = FDownIni->ReadTransfer();
    Gauge->setMaximum(100);
    Gauge->setValue(FDownIni->Percent());
    lblJD->setText(Q(MegabyteText(t.received) + "/" + MegabyteText(t.length)));
    lblJD->adjustSize();
}

// 续传 is offered only when a resume can start: the state file it resumes from is there.
bool TfrmMain::RecordResumable() const {
    const ResumeRecord::Transfer t = FDownIni->ReadTransfer();
    if (t.url.empty() || t.folder.empty() || t.stateName.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(PathFromUtf8(t.folder) / PathFromUtf8(t.stateName), ec);
}

void TfrmMain::RestoreFromRecord() {
    const std::string url = FDownIni->Url();
    if (!url.empty() && FDownIni->Complete()) {
        // The last run ended between the downloader's success and the completion: finish it
        // now, once the window is up, from the image already on the disk. The completion asks
        // about installing; a second question for the image it may already have recorded
        // could start the installer twice.
        ApplyMode(WindowMode::Checking);
        QMetaObject::invokeMethod(
            this, [this] { Guarded([this] { FinishRecordedTransfer(); }); }, Qt::QueuedConnection);
        return;
    }
    const std::string finish = FDownIni->Finish();
    std::error_code ec;
    if (!finish.empty() && std::filesystem::is_regular_file(PathFromUtf8(finish), ec)) {
        ApplyMode(WindowMode::Finished);
        QCoreApplication::postEvent(this, new QEvent(WM_INSTALL_PROMPT));
    }
    if (url.empty() || !RecordedPlan().Entry() || !RecordResumable()) return;
    ShowRecordedProgress();
    offered_ = true;
    ApplyMode(WindowMode::ResumeOffered);  // the selection stays where it is
}

void TfrmMain::cmb_selSysChange() {
    const std::string url = FDownIni->Url();
    const TItemEx* item = SelectedItem();
    const std::string selected = item ? item->url : std::string();
    offered_ = url == selected && RecordResumable();
    if (offered_) {
        ShowRecordedProgress();
    } else {
        Gauge->setValue(0);
        lblJD->clear();
    }
    ApplyMode(WindowMode::Idle);
}

}  // namespace vorlek::app
