// How the downloader talks to its owner: a listener whose methods are called on the owner's
// thread, through an executor the owner provides.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorlek::engine {

class TransferEnd;

/// Runs a task on the owner's thread, later; must be callable from any thread.
/// In the programs: QMetaObject::invokeMethod(window, task, Qt::QueuedConnection).
using Executor = std::function<void(std::function<void()>)>;

/// How the checks of a chunk list stand.
struct ChunkFigures {
    int64_t count = 0;         ///< chunks in the list
    int64_t checked = 0;       ///< checks done (a chunk fetched again is checked again)
    int64_t bad = 0;           ///< checks that found a chunk not matching its list
    int64_t fetchedAgain = 0;  ///< chunks marked not done and fetched again
    int64_t repairing = 0;     ///< bad chunks not yet fetched again and found good
    /// Milliseconds from the last byte written to the verdict that every chunk matches; -1
    /// until then.
    int64_t verdictMs = -1;
    bool operator==(const ChunkFigures&) const = default;
};
/// Every method runs on the owner's thread, one at a time, in the order the events happened.
class DownloadListener {
  public:
    virtual ~DownloadListener() = default;
    /// A diagnostic line.
    virtual void OnDisplay(const std::string& msg) { (void)msg; }
    /// The figures (ContentLength, ReceivedBytes, Elapsed, Speed, Percent) have new values.
    virtual void OnShowStats() {}
    /// A part was started or resumed: its first byte, its length and its current position.
    virtual void OnProgressAddSegment(int64_t startOffset, int64_t span, int64_t initPos) {
        (void)startOffset, (void)span, (void)initPos;
    }
    /// Segment `index` now spans `span` bytes from its first byte: a part was cut, and its
    /// remaining range went to another segment (or the segment gave way to one stream over the
    /// whole file and spans 0). The segments always cover the file exactly once.
    virtual void OnProgressSetSpan(int index, int64_t span) { (void)index, (void)span; }
    /// Part `index` (in the order of its OnProgressAddSegment since the last start) reached
    /// `position`.
    virtual void OnProgressSetPosition(int index, int64_t position) { (void)index, (void)position; }
    /// The chunk checks under a chunk list moved on (never called without a list).
    virtual void OnChunks(const ChunkFigures& figures) { (void)figures; }
    /// The transfer ended: kDoneCode "OK", kPausedCode "Transfert paused", kAbortedCode
    /// "Transfert aborted", or a failure (the numbers are named in transfer_end.h).
    virtual void OnRequestDone(int errorCode, const std::string& reason) {
        (void)errorCode, (void)reason;
    }
    /// The transfer ended, told with its kind (transfer_end.h), for an owner that words a
    /// network failure otherwise than the server's refusal. The downloader calls this one; by
    /// default it passes the end on as OnRequestDone's number and words.
    virtual void OnTransferEnd(const TransferEnd& end);
};

/// The figures as of the last statistics event.
struct DownloadFigures {
    int64_t contentLength = 0;
    int64_t receivedBytes = 0;
    double elapsedMs = 0;
    double speed = 0;  ///< kilobits per second
    double percent = 0;
    bool connected = true;  ///< some part has a live connection (false during an outage)
    int64_t offlineMs = 0;  ///< how long none has had one (0 while one has)
};

}  // namespace vorlek::engine
