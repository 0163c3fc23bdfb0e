// What the transfer loop tells its owner, and the one interface through which the loop's
// sub-jobs (the scheduler among them) speak to the owner: they include this, never the loop.
#pragma once

#include <cstdint>
#include <string>

#include "download_events.h"
#include "transfer_end.h"

namespace vorlek::engine {

/// Where the loop's events go, in the order things happen: from the I/O thread, and from the
/// resuming constructor (its segments) on the owner's thread before the I/O thread starts.
/// The implementation hands them on to the owner's thread.
class TransferSink {
  public:
    virtual ~TransferSink() = default;
    virtual void Display(const std::string& msg) = 0;
    virtual void Stats(const DownloadFigures& f) = 0;
    virtual void AddSegment(int64_t start, int64_t span, int64_t initPos) = 0;
    virtual void SetSpan(int index, int64_t span) = 0;
    virtual void SetPosition(int index, int64_t position) = 0;
    /// The chunk checks moved on (only under a chunk list).
    virtual void Chunks(const ChunkFigures& f) { (void)f; }
    /// The one final event of the transfer.
    virtual void Done(const TransferEnd& end) = 0;
};

}  // namespace vorlek::engine
