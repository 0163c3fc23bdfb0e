// What follows the life of a transfer beside the window's own handlers: the machine is kept
// awake while bytes flow, the gauge shows the time left, the taskbar button shows the
// progress, and the speed reads 0 once the transfer stops. Sits between the downloader and the
// window and passes every event on.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <functional>
#include <string>

#include "download_events.h"
#include "sleep_inhibitor.h"
#include "taskbar_progress.h"
#include "time_left.h"

namespace vorlek::app {

class TransferWatch : public engine::DownloadListener {
  public:
    /// `window` receives every event after the watch has seen it; `inhibitor` may be null
    /// (nothing is held); `figures` reads the downloader's figures at a statistics event;
    /// `taskbar` (may be null) is told of the progress, a pause and a failed transfer.
    /// Everything runs on the GUI thread.
    TransferWatch(engine::DownloadListener& window, SleepInhibitor* inhibitor, QProgressBar* gauge,
                  QLabel* speed, std::function<engine::DownloadFigures()> figures,
                  TaskbarProgress* taskbar = nullptr);
    /// The window is going: a transfer that still runs no longer keeps the machine awake.
    ~TransferWatch() override;

    void OnDisplay(const std::string& msg) override;
    void OnShowStats() override;
    void OnProgressAddSegment(int64_t startOffset, int64_t span, int64_t initPos) override;
    void OnProgressSetSpan(int index, int64_t span) override;
    void OnProgressSetPosition(int index, int64_t position) override;
    void OnTransferEnd(const engine::TransferEnd& end) override;
    /// Bad chunks fetched again are named on the gauge ("修复 N 块"): its percent goes back by
    /// what they hold, never without a word.
    void OnChunks(const engine::ChunkFigures& figures) override;
    /// The transfer's bandwidth cap (bytes per second, 0 for none): the time left is figured
    /// at no more than it, and the speed label shows it beside the speed at once.
    void SetMaxSpeed(int64_t bytesPerSecond);
    /// The speed label's figure ("" for none); the label shows it with the cap.
    void ShowSpeed(const std::string& speed);

  private:
    void Running();
    void ShowGaugeText();
    void DrawSpeed();
    void ShowOnTaskbar(const engine::TransferEnd& end);

    engine::DownloadListener& window_;
    SleepInhibitor* inhibitor_;
    QProgressBar* gauge_;
    QLabel* speed_;
    std::function<engine::DownloadFigures()> figures_;
    TaskbarProgress* taskbar_;
    SpeedSmoother smoother_;
    bool running_ = false;
    int quietTicks_ = 0;     // statistics events in a row without a live connection
    std::string timeLeft_;   // as of the last statistics
    int64_t repairing_ = 0;  // bad chunks being fetched again
    int64_t maxSpeed_ = 0;   // bytes per second; 0: no cap
    std::string speedText_;  // the speed label's figure, drawn with the cap
};

}  // namespace vorlek::app
