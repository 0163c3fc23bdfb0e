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
    lblSD->setText(Q(KilobytesPerSecondText(MPHttp->Speed())));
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

void TfrmMain::RestoreFromRecord() {
    const std::string finish = FDownIni->Finish();
    std::error_code ec;
    if (!finish.empty() && std::filesystem::is_regular_file(finish, ec)) {
        SetDownCaption("重新下载");
        SetDownLook(false, false);
        btn_setup->setEnabled(true);
        QCoreApplication::postEvent(this, new QEvent(WM_INSTALL_PROMPT));
    }
    const std::string url = FDownIni->Url();
    if (url.empty()) return;
    for (const TItemEx& item : items_) {
        if (item.url != url) continue;
        ShowRecordedProgress();
        SetDownLook(false, false);
        btnContinue->setEnabled(true);
        btnStart->setEnabled(false);
        btnStop->setEnabled(false);
        return;  // the selection stays where it is
    }
}

void TfrmMain::cmb_selSysChange() {
    const std::string url = FDownIni->Url();
    const TItemEx* item = SelectedItem();
    const std::string selected = item ? item->url : std::string();
    if (url != selected) {
        Gauge->setValue(0);
        lblJD->clear();
        SetDownLook(true, true);
        btnContinue->setEnabled(false);
    } else {
        ShowRecordedProgress();
        btnContinue->setEnabled(true);
        SetDownLook(true, true);
    }
    btnStart->setEnabled(false);
    btnStop->setEnabled(false);
}

}  // namespace vorlek::app
