#include "transfer_watch.h"

#include "app_setup.h"
#include "speed_cap.h"
#include "transfer_end.h"

namespace vorlek::app {

// Statistics come every second; a connection that is being made or re-made for a moment is
// no outage worth telling, three seconds without any is.
constexpr int kQuietTicksBeforeTelling = 3;

TransferWatch::TransferWatch(engine::DownloadListener& window, SleepInhibitor* inhibitor,
                             QProgressBar* gauge, QLabel* speed,
                             std::function<engine::DownloadFigures()> figures,
                             TaskbarProgress* taskbar)
    : window_(window),
      inhibitor_(inhibitor),
      gauge_(gauge),
      speed_(speed),
      figures_(std::move(figures)),
      taskbar_(taskbar) {}

TransferWatch::~TransferWatch() {
    if (running_ && inhibitor_) inhibitor_->Release();
}

// Every event but the last of a transfer means bytes are (about to be) flowing.
void TransferWatch::Running() {
    if (running_) return;
    running_ = true;
    quietTicks_ = 0;
    smoother_.Reset();
    if (inhibitor_) inhibitor_->Hold();
}

void TransferWatch::OnDisplay(const std::string& msg) {
    // Diagnostic lines also come before a start fails; they do not mean a transfer runs.
    window_.OnDisplay(msg);
}

void TransferWatch::OnShowStats() {
    Running();
    window_.OnShowStats();
    const engine::DownloadFigures f = figures_();
    if (taskbar_) taskbar_->Running(f.receivedBytes, f.contentLength);
    // The figure is kilobits per second: 8 x bytes / milliseconds.
    smoother_.Add(f.speed * 1000 / 8);
    const bool known = f.contentLength > 0 && f.speed > 0;
    quietTicks_ = f.connected ? 0 : quietTicks_ + 1;
    timeLeft_ = quietTicks_ >= kQuietTicksBeforeTelling ? kReconnectingText
                : known ? TimeLeftText(f.contentLength - f.receivedBytes,
                                       SpeedForTimeLeft(smoother_.Value(), maxSpeed_))
                        : "";
    ShowGaugeText();
}

void TransferWatch::ShowGaugeText() {
    const std::string repair =
        repairing_ > 0 ? "修复 " + std::to_string(repairing_) + " 块  " : std::string();
    gauge_->setFormat(Q(repair + GaugeFormat(timeLeft_)));
}

void TransferWatch::SetMaxSpeed(int64_t bytesPerSecond) {
    maxSpeed_ = bytesPerSecond;
    DrawSpeed();
}

void TransferWatch::ShowSpeed(const std::string& speed) {
    speedText_ = speed;
    DrawSpeed();
}

// The label is drawn whole from the figure and the cap, never edited: its text holds nothing
// the next drawing would have to read back.
void TransferWatch::DrawSpeed() { speed_->setText(Q(SpeedWithCap(speedText_, maxSpeed_))); }

void TransferWatch::OnChunks(const engine::ChunkFigures& figures) {
    repairing_ = figures.repairing;
    ShowGaugeText();
    window_.OnChunks(figures);
}

void TransferWatch::OnProgressAddSegment(int64_t startOffset, int64_t span, int64_t initPos) {
    Running();
    window_.OnProgressAddSegment(startOffset, span, initPos);
}

void TransferWatch::OnProgressSetSpan(int index, int64_t span) {
    window_.OnProgressSetSpan(index, span);
}

void TransferWatch::OnProgressSetPosition(int index, int64_t position) {
    Running();
    window_.OnProgressSetPosition(index, position);
}

void TransferWatch::OnTransferEnd(const engine::TransferEnd& end) {
    running_ = false;
    repairing_ = 0;
    timeLeft_.clear();
    if (inhibitor_) inhibitor_->Release();
    gauge_->setFormat(Q(GaugeFormat("")));
    // A pause or a failure leaves no speed behind; a completion empties the label itself.
    if (end.What() != engine::TransferEnd::Kind::Done) ShowSpeed("0");
    if (taskbar_) ShowOnTaskbar(end);
    window_.OnTransferEnd(end);
}

// A completed transfer still has its check and move ahead, and a pause before any answer has
// nothing to show: the window tells how those end.
void TransferWatch::ShowOnTaskbar(const engine::TransferEnd& end) {
    using Kind = engine::TransferEnd::Kind;
    switch (end.What()) {
        case Kind::Done:
        case Kind::PausedBeforeAnswer:
        case Kind::Aborted:
            return;
        case Kind::Paused:
            return taskbar_->Paused();
        default:
            return taskbar_->Failed(end.Reason());
    }
}

}  // namespace vorlek::app
