#include "chunk_tracker.h"

#include <algorithm>
#include <cerrno>

namespace vorlek::engine {

ChunkTracker::ChunkTracker(std::shared_ptr<const ChunkList> list, std::string source,
                           const PartScheduler& sched, Mediator& loop, TransferSink* sink,
                           const OutputFile* file, std::function<void()> wake)
    : list_(std::move(list)),
      source_(std::move(source)),
      sched_(sched),
      loop_(loop),
      sink_(sink),
      file_(file),
      wake_(std::move(wake)) {}

// The first answer is held to the list's size (the loop's RequiredLength) and a resume to the
// state's, so a list for another size is a fault here: it says the file is another one, and
// nothing of it may pass unchecked.
std::optional<TransferEnd> ChunkTracker::Adopt(int64_t length) {
    if (!marks_.empty()) return std::nullopt;
    if (list_->size != length)
        return TransferEnd::WrongLength("the chunk list " + source_ + " is for " +
                                        std::to_string(list_->size) + " bytes, not the " +
                                        std::to_string(length) + " bytes of the file");
    marks_.assign(static_cast<size_t>(list_->Count()), Mark{});
    figures_.count = list_->Count();
    checker_ = std::make_unique<ChunkChecker>(file_, wake_);
    Report();
    return std::nullopt;
}

bool ChunkTracker::AllGood() const {
    if (marks_.empty()) return false;
    return std::all_of(marks_.begin(), marks_.end(),
                       [](const Mark& m) { return m.state == Mark::State::Good; });
}

// Hands every waiting chunk whose bytes are all on disk to the checker. The ranges not yet
// written and the chunks are both walked in file order.
void ChunkTracker::Scan() {
    std::vector<std::pair<int64_t, int64_t>> missing = sched_.Unwritten();
    std::sort(missing.begin(), missing.end());
    size_t m = 0;
    for (int64_t i = 0; i < list_->Count(); ++i) {
        Mark& mark = marks_[static_cast<size_t>(i)];
        const int64_t first = list_->First(i), last = list_->Last(i);
        while (m < missing.size() && missing[m].second < first) ++m;
        if (mark.state != Mark::State::Waiting) continue;
        if (m < missing.size() && missing[m].first <= last) continue;
        mark.state = Mark::State::Checking;
        checker_->Submit({i, mark.generation, first, last, list_->digests[static_cast<size_t>(i)]});
    }
}

std::optional<TransferEnd> ChunkTracker::Watch(int64_t length) {
    if (auto end = Adopt(length)) return end;
    const bool partsDone = sched_.PartsComplete();
    if (partsDone && !lastByteAt_) lastByteAt_ = Clock::now();
    if (!partsDone) lastByteAt_.reset();
    const auto now = Clock::now();
    if (partsDone || now - lastScan_ >= std::chrono::milliseconds(20)) {
        lastScan_ = now;
        Scan();
    }
    // Runs on every turn of the loop: the figures are counted again only when a check ended.
    const auto results = checker_->Take();
    for (const auto& r : results)
        if (auto end = Checked(r)) return end;
    if (!bad_.empty()) RepairBad();
    if (!results.empty()) Report();
    return std::nullopt;
}

// A bad chunk is fetched again once no request runs over its part: a request still writing
// past it would have to stop, and a server sends on for a while after it is told to (its
// socket buffers), which would cost more than the wait. A whole-file stream never stops.
void ChunkTracker::RepairBad() {
    const std::vector<int64_t> pending = std::move(bad_);
    bad_.clear();
    for (int64_t index : pending) {
        const int64_t first = list_->First(index), last = list_->Last(index);
        if (!loop_.Streaming() && sched_.RunsOver(first, last)) {
            bad_.push_back(index);
            continue;
        }
        Mark& mark = marks_[static_cast<size_t>(index)];
        mark.state = Mark::State::Waiting;
        ++figures_.fetchedAgain;
        if (!loop_.FetchAgain(first, last, mark.pin)) return;  // every chunk comes again
    }
}

void ChunkTracker::FetchAgainLater(int64_t index, Mark& mark, const std::string& from) {
    sink_->Display("The bytes " + std::to_string(list_->First(index)) + "-" +
                   std::to_string(list_->Last(index)) + " of chunk " + std::to_string(index) +
                   " do not match its list; fetching them again" + from);
    ++mark.generation;
    mark.state = Mark::State::Bad;
    bad_.push_back(index);
}

std::optional<TransferEnd> ChunkTracker::Checked(const ChunkChecker::Result& r) {
    Mark& mark = marks_[static_cast<size_t>(r.index)];
    if (r.generation != mark.generation) return std::nullopt;  // its bytes are being rewritten
    const std::string name = "chunk " + std::to_string(r.index);
    if (!r.error.empty())
        return TransferEnd::DiskError(EIO, "Cannot read " + name + " back to check it: " + r.error);
    ++figures_.checked;
    if (r.match) {
        mark.state = Mark::State::Good;
        return std::nullopt;
    }
    ++figures_.bad;
    const uint32_t from = mark.from;
    mark.from = 0;
    mark.pin = -1;
    if (sched_.Mirrored() && from != 0) {
        // Only bytes from one source prove that source wrong; a chunk written by several is
        // fetched again from one of them, and what that shows decides. A source proven wrong
        // goes, and the chunk's failure is not counted against the file.
        const bool single = (from & (from - 1)) == 0;
        int lowest = 0;
        while (!(from & (1u << lowest))) ++lowest;
        if (single && sched_.CanDrop(lowest)) {
            loop_.DropSource(lowest, "its bytes of " + name + " do not match the chunk list");
        } else if (!single) {
            for (int i = 0; i < sched_.SourceCount() && mark.pin < 0; ++i)
                if ((from & (1u << i)) && !sched_.Dropped(i)) mark.pin = i;
        }
        if (!single || sched_.Dropped(lowest)) {
            FetchAgainLater(r.index, mark,
                            mark.pin >= 0 ? " from " + sched_.SourceUrl(mark.pin) : std::string());
            return std::nullopt;
        }
    }
    if (++mark.failures >= kChunkTries)
        return TransferEnd::ChunkMismatch(name + " does not match its list after " +
                                          std::to_string(mark.failures) +
                                          " tries: the server is serving another file");
    FetchAgainLater(r.index, mark, std::string());
    return std::nullopt;
}

// Notes which source wrote into which chunks, so that a bad chunk can be laid at the door of
// the source its bytes came from. Bytes written into a chunk already checked (or being
// checked) replace what the check saw: a whole-file stream that starts over from byte 0 sends
// them again, and nothing says they are the same, so the chunk is checked again.
void ChunkTracker::MarkWritten(int64_t at, int64_t len, int source) {
    if (marks_.empty() || len <= 0) return;
    for (int64_t i = at / list_->chunkSize; i <= (at + len - 1) / list_->chunkSize; ++i) {
        Mark& mark = marks_[static_cast<size_t>(i)];
        if (sched_.Mirrored()) mark.from |= 1u << source;
        if (mark.state == Mark::State::Good || mark.state == Mark::State::Checking) {
            ++mark.generation;
            mark.state = Mark::State::Waiting;
        }
    }
}

void ChunkTracker::RestartAll() {
    bad_.clear();
    for (auto& m : marks_) {
        ++m.generation;
        m.state = Mark::State::Waiting;
        m.from = 0;
    }
}

void ChunkTracker::NoteVerdict() {
    const auto since = Clock::now() - lastByteAt_.value_or(Clock::now());
    figures_.verdictMs = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    Report();
}

void ChunkTracker::Report() {
    int64_t repairing = 0;
    for (const auto& m : marks_) repairing += m.failures > 0 && m.state != Mark::State::Good;
    figures_.repairing = repairing;
    if (figures_ == shown_) return;
    shown_ = figures_;
    sink_->Chunks(figures_);
}

}  // namespace vorlek::engine
