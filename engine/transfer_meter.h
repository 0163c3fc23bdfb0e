// The figures of a running transfer (length, bytes so far, elapsed time, speed, percent) and
// the measured speed of each part, which the re-splitting policy works from.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "download_events.h"
#include "part_request.h"

namespace vorlek::engine {

class TransferMeter {
  public:
    /// Starts the clock of the transfer and of the first interval.
    void Start();
    /// Counts bytes written in the current interval.
    void Add(int64_t bytes) { intervalBytes_ += bytes; }
    /// Figures with the current interval's speed.
    DownloadFigures Current(int64_t total, int64_t received) const;
    /// Figures with the speed over the whole transfer (the final statistics).
    DownloadFigures Final(int64_t total, int64_t received) const;
    /// Ends the interval: the next interval's speed counts from now.
    void NextInterval();
    /// Updates each running part's smoothed rate from what it fetched since the last call;
    /// due every `periodMs`, answers whether it ran.
    bool MeasureParts(const std::vector<std::unique_ptr<Part>>& parts, int periodMs);
    /// When a request ends: a part too quick for the periodic measure still shows what its
    /// connection could do (the policy compares slow parts with it).
    static void MeasureRequest(Part& p);
    /// The part's speed for the policy: the smoothed rate, or before the periodic measure has
    /// one, the average since its answer's first byte (bursty servers leave windows empty);
    /// 0 when nothing is known.
    static double Rate(const Part& p);

  private:
    Clock::time_point started_, intervalStart_, lastMeasure_;
    int64_t intervalBytes_ = 0;
};

}  // namespace vorlek::engine
