/*
 * Keeps a transfer's figures: totals and elapsed time since Start, speed over the interval that
 * NextInterval restarts, and each part's own rate. Start must run first, since every time is
 * measured from the points it sets. MeasureParts samples part positions at most once per period
 * and smooths their rates; Rate and MeasureRequest give a first estimate where no smoothed rate
 * exists yet.
 */
#include "transfer_meter.h"

#include <algorithm>

namespace vorlek::engine {
namespace {
double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
}  // namespace

void TransferMeter::Start() { started_ = intervalStart_ = lastMeasure_ = Clock::now(); }

DownloadFigures TransferMeter::Current(int64_t total, int64_t received) const {
    DownloadFigures f;
    f.contentLength = total;
    f.receivedBytes = received;
    f.elapsedMs = MsSince(started_);
    const double ms = MsSince(intervalStart_);
    // Bytes times 8 per millisecond is kilobits per second: 125000 bytes in 1000 ms gives 1000.
    f.speed = ms > 0 ? 8.0 * intervalBytes_ / ms : 0;
    f.percent = total > 0 ? received * 100.0 / total : 0;
    return f;
}

DownloadFigures TransferMeter::Final(int64_t total, int64_t received) const {
    DownloadFigures f = Current(total, received);
    f.speed = f.elapsedMs > 0 ? 8.0 * f.receivedBytes / f.elapsedMs : 0;
    return f;
}

void TransferMeter::NextInterval() {
    intervalBytes_ = 0;
    intervalStart_ = Clock::now();
}

bool TransferMeter::MeasureParts(const std::vector<std::unique_ptr<Part>>& parts, int periodMs) {
    const double ms = MsSince(lastMeasure_);
    if (ms < periodMs) return false;
    lastMeasure_ = Clock::now();
    for (const auto& p : parts) {
        // A part is measured from its first byte on: the wait for an answer is latency, not
        // speed.
        const bool flowing = p->Running() && p->progressed;
        if (flowing && p->ratePos >= 0) {
            const double r = (p->Pos() - p->ratePos) / (ms / 1000.0);
            // Each sample weighs half, so old 100 and new 300 give 200; the first sample is taken
            // as it is.
            p->rate = p->rate > 0 ? 0.5 * p->rate + 0.5 * r : r;
        }
        // A position of -1 means no baseline, so a part that starts flowing gets its first rate
        // one period later.
        p->ratePos = flowing ? p->Pos() : -1;
    }
    return true;
}

double TransferMeter::Rate(const Part& p) {
    if (p.rate > 0 || !p.Running() || !p.progressed) return p.rate;
    const double seconds = std::chrono::duration<double>(Clock::now() - p.firstByteAt).count();
    // Under a tenth of a second the estimate is 0, since so short a span would give a wild rate.
    return seconds >= 0.1 ? (p.Pos() - p.askedPos) / seconds : 0;
}

void TransferMeter::MeasureRequest(Part& p) {
    if (!p.progressed || p.rate > 0) return;
    // A request over in a blink was fast: a millisecond is the least it is given.
    const double seconds = std::chrono::duration<double>(p.lastByteAt - p.firstByteAt).count();
    // 1000 bytes between first and last byte with no time between them count as 1000 bytes in
    // 0.001 s, or 1000000 bytes per second.
    p.rate = (p.Pos() - p.askedPos) / std::max(seconds, 0.001);
}

}  // namespace vorlek::engine
